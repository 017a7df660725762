#!/usr/bin/env bash
# Build Verdanth with its tests (installing what it needs) and run every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/setup.sh"
verdanth_install_packages
verdanth_build Release
export QT_QPA_PLATFORM=offscreen
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$here/build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
