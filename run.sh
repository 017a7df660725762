#!/usr/bin/env bash
# Build Verdanth (installing what it needs) and start it with the given arguments.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/setup.sh"
verdanth_install_packages
verdanth_build Release >&2
exec "$here/build/verdanth" "$@"
