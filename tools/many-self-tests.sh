#!/usr/bin/env bash
# Runs many headless self-tests on one library, all at once (as several scripts or users of one machine may) or one
# after another, and prints how each ended, every line of theirs that did not pass, each run's worst chapter switch and
# how long runs waited for their turn (self-tests of one library take turns for their page and timed checks). With
# --hog, one busy loop per core runs meanwhile, as on a machine that is hard at work. Run from the project root after a build:
#   tools/many-self-tests.sh [RUNS] [--one-at-a-time] [--hog]        (default 40, all at once)
# Uses $VERDANTH_DATA_DIR when set, else imports ../shared/testdata/epub/ebible/eng-kjv.epub into a fresh root.
set -euo pipefail
runs=40
together=1
hog=0
for argument in "$@"; do
    case $argument in
    --hog) hog=1 ;;
    --one-at-a-time) together=0 ;;
    *) runs=$argument ;;
    esac
done
bin=${VERDANTH_BIN:-build/verdanth}
shared=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared
work=$(mktemp -d)
hogs=()
finish() {
    for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
if [ -z "${VERDANTH_DATA_DIR:-}" ]; then
    export VERDANTH_DATA_DIR=$work/lib
    "$bin" --import "$shared/testdata/epub/ebible/eng-kjv.epub" >/dev/null
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ "$hog" = 1 ]; then
    for _ in $(seq "$(nproc)"); do
        (while :; do :; done) &
        hogs+=($!)
    done
fi

one() {
    local started=$SECONDS
    set +e
    "$bin" --self-test --headless >"$work/out.$1" 2>"$work/err.$1"
    echo "$? $((SECONDS - started))" >"$work/end.$1"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
started=$SECONDS
runners=()
for i in $(seq "$runs"); do
    if [ "$together" = 1 ]; then
        one "$i" &
        runners+=($!)
    else
        one "$i"
    fi
done
[ "${#runners[@]}" -eq 0 ] || wait "${runners[@]}"

echo "$runs runs ($([ "$together" = 1 ] && echo "all at once" || echo "one at a time")$([ "$hog" = 1 ] && echo ", a busy loop on each of $(nproc) cores")) in $((SECONDS - started)) s"
for status in 0 1 2; do
    count=$(cat "$work"/end.* | awk -v s="$status" '$1 == s' | wc -l)
    echo "  exit $status: $count"
done
others=$(cat "$work"/end.* | awk '$1 > 2' | wc -l)
[ "$others" -eq 0 ] || echo "  other exit statuses: $others"
echo "  longest run: $(cat "$work"/end.* | awk '{ print $2 }' | sort -n | tail -1) s"
echo "  load before: $load, after: $(cut -d' ' -f1-3 /proc/loadavg)"
switches=$(cat "$work"/out.* | grep 'Chapter switch' | grep -oE 'worst [0-9.]+' | awk '{ print $2 }' | sort -n)
[ -z "$switches" ] || echo "  chapter switch, each run's worst: $(echo "$switches" | head -1) to $(echo "$switches" | tail -1) ms"
waits=$(cat "$work"/out.* | grep -oE 'waited [0-9.]+ s for another self-test' | awk '{ print $2 }' | sort -n)
echo "  runs that waited for their turn: $(echo -n "$waits" | grep -c . || true)$([ -z "$waits" ] || echo ", longest wait $(echo "$waits" | tail -1) s")"
for i in $(seq "$runs"); do
    read -r status _ <"$work/end.$i"
    [ "$status" = 0 ] && continue
    echo "run $i, exit $status:"
    grep -E '^(FAIL|  FAIL)' "$work/out.$i" | sed 's/^/  /' || true
    grep -oE 'waited [0-9.]+ s for another self-test' "$work/out.$i" | sed 's/^/    (/; s/$/)/' || true
    [ -s "$work/err.$i" ] && tail -3 "$work/err.$i" | sed 's/^/  stderr: /'
done
exit 0
