#!/usr/bin/env bash
# Runs tools/update-e2e.sh twice in one folder, as a publisher trying again does: the second run needs the port the
# first run's feed server holds, so that server must end and the pid file must name the one now serving.
#   update-e2e-test.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
source_dir=$1; binary_dir=$2
work=$(mktemp -d)
first=""
cleanup() {
    [ -f "$work/try/server.pid" ] && kill "$(cat "$work/try/server.pid")" 2>/dev/null || true
    [ -n "$first" ] && kill "$first" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A small build folder: the real tools beside a one-file project configured with a fresh key's public half.
mkdir -p "$work/src" "$work/build"
public=$("$binary_dir/verdanth-release" --new-key "$work/release.key" 2>/dev/null)
printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(tiny NONE)' \
    'set(VERDANTH_RELEASE_PUBLIC_KEY "" CACHE STRING "release key")' 'install(FILES a.txt DESTINATION share/tiny)' \
    > "$work/src/CMakeLists.txt"
echo a > "$work/src/a.txt"
cmake -S "$work/src" -B "$work/build" -DVERDANTH_RELEASE_PUBLIC_KEY="$public" > /dev/null
ln -s "$binary_dir/verdanth" "$binary_dir/verdanth-release" "$work/build/"
port=$((20000 + RANDOM % 20000))
try() { EPUB=/nonexistent "$source_dir/tools/update-e2e.sh" "$work/build" "$work/release.key" "$work/try" "$port" \
    > "$work/out.txt" 2>&1 || { cat "$work/out.txt"; exit 1; }; }
try
first=$(cat "$work/try/server.pid")
try
second=$(cat "$work/try/server.pid")
if kill -0 "$first" 2>/dev/null; then
    echo "FAIL: the first run's feed server (pid $first) still runs after the second run"; exit 1
fi
kill -0 "$second" 2>/dev/null || { echo "FAIL: server.pid names no running server ($second)"; exit 1; }
curl -sf "http://127.0.0.1:$port/feed.json" | grep -q '"build": 2' || { echo "FAIL: the feed is not served"; exit 1; }
echo "PASS"
