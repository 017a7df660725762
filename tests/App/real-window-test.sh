#!/usr/bin/env bash
# Starts the real program under Xvfb and checks that its main window is mapped at 1200x800 with the application
# icon (set once the launch has settled), once with a good data root and once with a library file that is not a
# database (the "Library Unavailable" screen).
set -euo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/broken" && head -c 8192 /dev/urandom > "$work/broken/library.sqlite"

run_case() {
    local name="$1" root="$2"
    mkdir -p "$work/$name/run" "$work/$name/config" && chmod 700 "$work/$name/run"
    # The window is looked up from inside the X session, then the program is stopped.
    env -u QT_QPA_PLATFORM -u XCTestConfigurationFilePath \
        VERDANTH_DATA_DIR="$root" VERDANTH_TRACE_LAUNCH=1 VERDANTH_NO_ONBOARDING=1 XDG_RUNTIME_DIR="$work/$name/run" \
        XDG_CONFIG_HOME="$work/$name/config" HOME="$work/$name" \
        xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
            "$1" & pid=$!
            for _ in $(seq 300); do
                if xwininfo -root -tree | grep -q "\"Verdanth\".* 1200x800+"; then break; fi
                sleep 0.1
            done
            xwininfo -root -tree > "$2"
            id="$(grep "\"Verdanth\".* 1200x800+" "$2" | head -1 | awk "{print \$1}")"
            # The icon follows once the launch has settled (the first chapter shown, or a few seconds passed).
            for _ in $(seq 100); do
                [[ -n "$id" ]] || break
                xprop -id "$id" -f _NET_WM_ICON 32c " = \$0, \$1\n" _NET_WM_ICON > "$3" 2>&1 || true
                grep -q "^_NET_WM_ICON(CARDINAL) = [1-9]" "$3" && break
                sleep 0.1
            done
            # The log is written from its own thread: let the window'"'"'s first lines reach it.
            for _ in $(seq 50); do
                grep -q "window appeared\|Failed to open library" "$4/logs/app.log" 2>/dev/null && break
                sleep 0.1
            done
            kill "$pid"; wait "$pid" || true' _ "$bin" "$work/$name/tree.txt" "$work/$name/icon.txt" "$root"
    if ! grep -q '"Verdanth".* 1200x800+' "$work/$name/tree.txt"; then
        echo "FAIL $name: no 1200x800 Verdanth window"; cat "$work/$name/tree.txt"; exit 1
    fi
    # The window carries the application icon: its first image's width and height.
    if ! grep -q '^_NET_WM_ICON(CARDINAL) = [1-9][0-9]*, [1-9][0-9]*$' "$work/$name/icon.txt"; then
        echo "FAIL $name: the window has no icon"; head -c 300 "$work/$name/icon.txt"; exit 1
    fi
}

run_case good "$work/lib"
grep -q "\[INFO\] Opened library at $work/lib/library.sqlite" "$work/lib/logs/app.log"
grep -q "launch +[0-9]* ms: window appeared" "$work/lib/logs/app.log"

run_case unavailable "$work/broken"
grep -q "\[ERROR\] Failed to open library database: " "$work/broken/logs/app.log"
if grep -q "window appeared" "$work/broken/logs/app.log"; then echo "FAIL unavailable: main view shown"; exit 1; fi
echo "real windows: 2 passed, 0 failed"
