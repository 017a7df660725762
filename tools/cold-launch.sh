#!/usr/bin/env bash
# Measures the cold launch ("Cold launch → first chapter rendered in … ms") over several runs under Xvfb and
# prints each figure and the median. Run from the project root after a build:
#   tools/cold-launch.sh [RUNS]        (default 10)
# Uses $VERDANTH_DATA_DIR when set, else imports ../shared/testdata/epub/ebible/eng-kjv.epub into a fresh root.
set -euo pipefail
runs=${1:-10}
bin=${VERDANTH_BIN:-build/verdanth}
shared=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared
if [ -z "${VERDANTH_DATA_DIR:-}" ]; then
    export VERDANTH_DATA_DIR=$(mktemp -d)/lib
    "$bin" --import "$shared/testdata/epub/ebible/eng-kjv.epub" >/dev/null
fi
export QTWEBENGINE_DISABLE_SANDBOX=1
log=$VERDANTH_DATA_DIR/logs/app.log
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    bin=$1; log=$2; runs=$3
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
    done' _ "$bin" "$log" "$runs"
grep -o 'Cold launch → first chapter rendered in [0-9]* ms' "$log" | tail -n "$runs" | grep -o '[0-9]* ms' | cut -d' ' -f1 \
    | sort -n | awk '{ v[NR] = $1; printf "run: %d ms\n", $1 }
        END { if (NR == 0) { print "no cold launch measured"; exit 1 }
              m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "median cold launch over %d runs: %.0f ms\n", NR, m }'
