#!/bin/sh
# Runs a test executable against a private Secret Service: fresh home, data and runtime folders, a private
# session bus, and gnome-keyring's secrets component unlocked with a throwaway password (an empty one would
# ask a graphical prompter). Fails, never skips, when a tool is missing.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (packages.txt lists it)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
unset VERDANTH_DATA_DIR XCTestConfigurationFilePath VERDANTH_OPENROUTER_KEY DISPLAY WAYLAND_DISPLAY || true
dbus-run-session -- sh -c '
    printf "%s" "throwaway-$$" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    "$@"' sh "$@"
