#!/usr/bin/env bash
# Screenshots of the main window at several widths under Xvfb: window-shots.sh OUT_PREFIX WAIT_SECONDS [WIDTH…]
# Run from the project root after a build, with VERDANTH_DATA_DIR naming a library. The window is resized
# to each width in turn (full screen height) and shot as <prefix>-<width>.png.
set -u
prefix=$1; secs=$2; shift 2
widths=("${@:-1500}")
# Chromium draws nothing through Xvfb's GL; software compositing shows the page.
export QTWEBENGINE_DISABLE_SANDBOX=1 VERDANTH_TRACE_LAUNCH=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QT_QUICK_BACKEND=software
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  prefix=$1; secs=$2; shift 2
  build/verdanth & p=$!; sleep "$secs"
  windows=$(xdotool search --onlyvisible --name "Verdanth|—" 2>/dev/null)
  for width in "$@"; do
    for w in $windows; do xdotool windowmove "$w" 0 0 windowsize "$w" "$width" 900 2>/dev/null; done; sleep 4
    import -window root -crop "${width}x930+0+0" "$prefix-$width.png"
  done
  kill $p; wait $p 2>/dev/null' _ "$prefix" "$secs" "${widths[@]}"
