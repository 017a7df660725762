#!/usr/bin/env bash
# Measures the cold launch ("Cold launch → first chapter rendered in … ms") against its floor under Xvfb, in
# turns within one run, and prints each figure, both medians and their ratio. The floor is build/bench/
# cold_launch_floor: one bare web view loading a static copy of the reader page with the same chapter (Genesis 1)
# already in it, measured the same way. Run from the project root after a build:
#   tools/cold-launch.sh [RUNS]        (default 10)
# Uses $VERDANTH_DATA_DIR when set, else imports ../shared/testdata/epub/ebible/eng-kjv.epub into a fresh root.
set -euo pipefail
runs=${1:-10}
bin=${VERDANTH_BIN:-build/verdanth}
floor=${VERDANTH_FLOOR_BIN:-$(dirname "$bin")/bench/cold_launch_floor}
web=$(dirname "$bin")/web
[ -f "$web/reader.css" ] || web=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/resources/web
shared=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${VERDANTH_DATA_DIR:-}" ]; then
    export VERDANTH_DATA_DIR=$work/lib
    "$bin" --import "$shared/testdata/epub/ebible/eng-kjv.epub" >/dev/null
fi
[ -x "$floor" ] || { echo "no floor program at $floor (build the cold_launch_floor target)" >&2; exit 1; }

# The floor's page: reader.html as the reader shows Genesis 1, without its script, beside a copy of reader.css.
cp "$web/reader.css" "$work/"
python3 - "$VERDANTH_DATA_DIR/library.sqlite" "$work/genesis-1.html" <<'PY'
import html, sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
row = db.execute("SELECT c.html, v.title FROM chapter c JOIN version v ON v.id = c.versionId "
                 "WHERE c.bookId = 'GEN' AND c.chapter = 1 ORDER BY c.versionId LIMIT 1").fetchone()
if row is None:
    sys.exit("the library has no Genesis 1")
with open(sys.argv[2], "w", encoding="utf-8") as page:
    page.write('<!DOCTYPE html>\n<html lang="en" data-theme="light">\n<head>\n<meta charset="utf-8">\n'
               '<link rel="stylesheet" href="reader.css">\n</head>\n<body>\n<main id="page">\n'
               '<header id="heading"><h1 id="title">Genesis 1</h1><p id="subtitle">' + html.escape(row[1]) +
               '</p></header>\n<article id="content">' + row[0] + '</article>\n</main>\n</body>\n</html>\n')
PY

export QTWEBENGINE_DISABLE_SANDBOX=1
log=$VERDANTH_DATA_DIR/logs/app.log
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    bin=$1; log=$2; runs=$3; floor=$4; page=$5; floorLog=$6
    for i in $(seq "$runs"); do
        before=$(grep -c "Cold launch" "$log" 2>/dev/null || true)
        "$bin" >/dev/null 2>&1 & p=$!
        for _ in $(seq 600); do
            [ "$(grep -c "Cold launch" "$log" 2>/dev/null || true)" -gt "${before:-0}" ] && break
            sleep 0.1
        done
        kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true
        # The login shell that looks for Claude Code starts once the chapter is shown and outlives a killed run;
        # the next launch should not share the processors with it.
        sleep 2
        timeout 60 "$floor" "$page" >>"$floorLog" 2>/dev/null || true
        sleep 1
    done' _ "$bin" "$log" "$runs" "$floor" "$work/genesis-1.html" "$work/floor.log"

figures() { grep -o 'Cold launch → first chapter rendered in [0-9]* ms' | grep -o '[0-9]* ms' | cut -d' ' -f1; }
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
launch=$(grep -a 'Cold launch' "$log" | tail -n "$runs" | figures)
floorRuns=$(figures <"$work/floor.log" || true)
echo "$launch" | awk 'NF { printf "run: %d ms\n", $1 }'
echo "$floorRuns" | awk 'NF { printf "floor run: %d ms\n", $1 }'
launchMedian=$(echo "$launch" | grep . | median) || { echo "no cold launch measured"; exit 1; }
floorMedian=$(echo "$floorRuns" | grep . | median) || { echo "no floor measured"; exit 1; }
printf 'median cold launch over %d runs: %.0f ms\n' "$(echo "$launch" | grep -c .)" "$launchMedian"
printf 'median floor over %d runs: %.0f ms\n' "$(echo "$floorRuns" | grep -c .)" "$floorMedian"
awk -v l="$launchMedian" -v f="$floorMedian" 'BEGIN { printf "ratio cold launch / floor: %.2f\n", l / f }'
