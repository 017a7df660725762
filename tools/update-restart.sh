#!/usr/bin/env bash
# Measures an update's restart as a user meets it: from the click on "Restart Now" in the ready bar to the new
# version's first window with the KJV library (its "Update: now running <version>-2" line in app.log, written once
# that window is up), in rounds under Xvfb, and prints each round and the median. Run from the project root:
#   tools/update-restart.sh BUILD_DIR SECRET_KEY_FILE [ROUNDS]        (default 5)
# BUILD_DIR is configured with -DVERDANTH_RELEASE_PUBLIC_KEY=<the key's public half> (see tools/update-e2e.sh).
# Each round starts from release 1 again: the install folder restored, the staged release removed, the last
# instance ended and its lock folder private to this run, so no round inherits the one before.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: tools/update-restart.sh BUILD_DIR SECRET_KEY_FILE [ROUNDS]" >&2
    exit 2
fi
build=$(cd "$1" && pwd); key=$2; rounds=${3:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
cleanup() {
    [ -f "$work/server.pid" ] && kill "$(cat "$work/server.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Its variables are read only once it has succeeded: a failed preparation stops here and says so.
setup=$("$here/tools/update-e2e.sh" "$build" "$key" "$work" "$port") \
    || { echo "update-restart.sh: preparing release 1 and the feed failed" >&2; exit 1; }
eval "$(grep '^export' <<< "$setup")"
cp -a "$work/install/verdanth" "$work/release-1"
# The single-instance lock and socket live here, away from any other Verdanth on this machine.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QTWEBENGINE_DISABLE_SANDBOX=1

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    set -u
    work=$1; rounds=$2
    app=$work/install/verdanth/bin/verdanth; log=$VERDANTH_DATA_DIR/logs/app.log
    # 0 also before the first start has written the log.
    count() { local n; n=$(grep -c -- "$1" "$log" 2>/dev/null) || true; echo "${n:-0}"; }
    # Waits until a line matching $1 has been logged more than $2 times; polls at 10 ms for $3 seconds at most.
    await() { local end=$((SECONDS + $3)); while [ "$(count "$1")" -le "$2" ]; do
        [ $SECONDS -ge $end ] && return 1; sleep 0.01; done; }
    # Ends one of our own instances by its id and waits until it has gone.
    finish() { kill "$1" 2>/dev/null || true; for _ in $(seq 500); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.02; done
        kill -9 "$1" 2>/dev/null || true; }
    for i in $(seq "$rounds"); do
        rm -rf "$VERDANTH_DATA_DIR"/updates/*-2 "$work/install/verdanth"
        cp -a "$work/release-1" "$work/install/verdanth"
        staged=$(count "downloaded, verified and staged")
        "$app" >/dev/null 2>&1 & old=$!
        # The first automatic check runs 15 s after the window; it downloads and stages build 2.
        await "downloaded, verified and staged" "$staged" 120 || { echo "round $i: nothing was staged" >&2; exit 1; }
        win=""
        for _ in $(seq 200); do
            win=$(xdotool search --onlyvisible --pid "$old" --class verdanth 2>/dev/null | tail -1) && [ -n "$win" ] && break
            sleep 0.05
        done
        [ -n "$win" ] || { echo "round $i: no window" >&2; exit 1; }
        xdotool windowactivate --sync "$win" 2>/dev/null || true
        sleep 1 # the bar lays itself out after the phase changes
        eval "$(xdotool getwindowgeometry --shell "$win")"
        running=$(count "now running .*-2 (was")
        # "Restart Now" sits right-aligned in the bar, 278 px left of the window'"'"'s right edge, 81 px down.
        start=$(date +%s%N)
        xdotool mousemove --sync $((X + WIDTH - 278)) $((Y + 81)) click 1
        if ! await "now running .*-2 (was" "$running" 60; then
            [ -n "${SHOT:-}" ] && import -window root "$SHOT" 2>/dev/null
            echo "round $i: the new version did not open" >&2; finish "$old"; exit 1
        fi
        end=$(date +%s%N)
        echo "round $i: $(( (end - start) / 1000000 )) ms"
        # The old instance has quit by now; end the new one and let it go before the next round.
        wait "$old" 2>/dev/null || true
        for new in $(pgrep -f "^$app( |$)" || true); do finish "$new"; done
    done' _ "$work" "$rounds" | tee "$work/rounds.txt"

awk '/^round [0-9]+: [0-9]+ ms$/ { print $3 }' "$work/rounds.txt" | sort -n \
    | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; printf "median of %d: %s ms\n", NR, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
