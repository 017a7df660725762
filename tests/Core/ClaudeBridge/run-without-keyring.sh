#!/bin/sh
# Runs a test executable with no session bus and no display, in a fresh home, so no keyring can be reached.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY VERDANTH_DATA_DIR XCTestConfigurationFilePath \
    VERDANTH_OPENROUTER_KEY || true
"$@"
