#!/usr/bin/env bash
# Prepares an update as a user meets it: release 1 of a build installed by the release tool into a folder the user
# owns, a library with the KJV, and a loopback feed offering the same build released again as build 2.
#   tools/update-e2e.sh BUILD_DIR SECRET_KEY_FILE WORK_DIR [PORT]
# BUILD_DIR must be configured with -DVERDANTH_RELEASE_PUBLIC_KEY=<the key's public half>. Prints the variables
# to export; the feed server runs until WORK_DIR/server.pid is killed or the script runs again in WORK_DIR.
# FEED_DELAY=<seconds> slows the feed.
# EPUB=<file> names the Bible to import (default: the KJV of ../shared/testdata beside the clone); without one the
# library starts empty.
set -eu
if [ $# -lt 3 ]; then
    echo "usage: tools/update-e2e.sh BUILD_DIR SECRET_KEY_FILE WORK_DIR [PORT]" >&2
    exit 2
fi
build=$(cd "$1" && pwd); key=$2; work=$3; port=${4:-18431}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
epub=${EPUB:-$here/../shared/testdata/epub/ebible/eng-kjv.epub}
stop() { echo "update-e2e.sh: $1" >&2; exit 1; }
[ -x "$build/verdanth" ] && [ -x "$build/verdanth-release" ] \
    || stop "$build has no verdanth and verdanth-release; build them first (cmake --build $1 --target verdanth verdanth-release)"
[ -f "$key" ] || stop "no release key at $key (make one with verdanth-release --new-key FILE)"
mkdir -p "$work"; work=$(cd "$work" && pwd)
# A feed server left by an earlier run in this folder would keep the port and outlive its pid file.
if [ -f "$work/server.pid" ]; then
    old=$(cat "$work/server.pid")
    if [ -n "$old" ] && grep -qF "$work/serve.py" "/proc/$old/cmdline" 2>/dev/null; then
        kill "$old" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$old" 2>/dev/null || break; sleep 0.05; done
    fi
    rm -f "$work/server.pid"
fi
rm -rf "$work/r1" "$work/r2" "$work/install" "$work/data" "$work/feed"
mkdir -p "$work/feed" "$work/install"
printf '# What is new\n\n- The update bar offers this release.\n- **Faster** search.\n' > "$work/notes.md"
"$build/verdanth-release" --build-dir "$build" --build-number 1 --key "$key" --output "$work/r1" >/dev/null \
    || stop "release 1 could not be made"
"$build/verdanth-release" --build-dir "$build" --build-number 2 --key "$key" --output "$work/r2" \
    --notes "$work/notes.md" --feed "$work/feed/feed.json" >/dev/null || stop "release 2 could not be made"
cp "$work"/r2/*.zip "$work/feed/"
tree=$(find "$work/r1" -mindepth 1 -maxdepth 1 -type d | head -1)
cp -a "$tree" "$work/install/verdanth"
export VERDANTH_DATA_DIR="$work/data"
if [ -f "$epub" ]; then
    "$work/install/verdanth/bin/verdanth" --import "$epub" > "$work/import.log" 2>&1 \
        || stop "importing $epub failed; see $work/import.log"
else
    echo "update-e2e.sh: no EPUB at $epub (set EPUB=FILE to import one); the library starts empty" >&2
fi
cat > "$work/serve.py" <<'PY'
import functools, http.server, os, sys, time
delay = float(os.environ.get("FEED_DELAY", "0"))
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/feed.json") and delay:
            time.sleep(delay)
        return super().do_GET()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), functools.partial(Handler, directory=sys.argv[2]))
open(sys.argv[3], "w").close()
server.serve_forever()
PY
rm -f "$work/server.ready"
python3 "$work/serve.py" "$port" "$work/feed" "$work/server.ready" >/dev/null 2>&1 & server=$!
# Only a server that holds the port is announced: one that could not bind it ends at once.
until [ -f "$work/server.ready" ]; do
    kill -0 "$server" 2>/dev/null || stop "the feed server could not listen on 127.0.0.1:$port (is the port in use?)"
    sleep 0.05
done
echo "$server" > "$work/server.pid"
echo "export VERDANTH_DATA_DIR=$work/data VERDANTH_UPDATE_FEED=http://127.0.0.1:$port/feed.json VERDANTH_NO_ONBOARDING=1"
echo "app: $work/install/verdanth/bin/verdanth"
