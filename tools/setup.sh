#!/usr/bin/env bash
# Shared by run.sh and test.sh: install missing Debian packages, then configure and build. Everything the
# installation prints goes to standard error, so that run.sh's standard output is the program's own.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

verdanth_install_packages() {
    local missing=()
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$here/packages.txt"
    if ((${#missing[@]})); then
        local sudo=()
        [[ $(id -u) -ne 0 ]] && sudo=(sudo)
        echo "Installing Debian packages: ${missing[*]}" >&2
        "${sudo[@]}" apt-get update >&2
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2
    fi
    # The build installs the web pages' libraries with npm. Debian's npm conflicts with a Node.js that came
    # from elsewhere, so Debian's packages are installed only when no npm exists at all.
    if ! command -v npm >/dev/null 2>&1; then
        local sudo=()
        [[ $(id -u) -ne 0 ]] && sudo=(sudo)
        echo "Installing Debian packages: nodejs npm" >&2
        "${sudo[@]}" apt-get update >&2
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends nodejs npm >&2
    fi
}

verdanth_build() {
    local type="${1:-Release}"
    cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
    cmake --build "$here/build" --parallel "$(nproc)"
}
