#!/usr/bin/env bash
# How the program and its window module are linked:
#   window-module-link-test.sh <verdanth> <verdanth-window.so> <core archive>…
# - the program needs no window library (widgets, GUI, web engine, Quick, X, NSS), so the headless import
#   never loads them; the module does;
# - the module defines no symbol the core defines: the core's statics (log, canon, paths, launch trace) exist once,
#   in the program, which exports them and which the module uses.
set -euo pipefail
bin="$1" module="$2"
shift 2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

needed() { readelf -d "$1" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $5); print $5 }'; }
window_libraries='WebEngine|Widgets|Gui|Quick|Qml|OpenGL|libEGL|libGL|libX|libxcb|libxkb|nss3|libfontconfig|libfreetype'
program_needs=$(needed "$bin")
[[ -n "$program_needs" ]] || fail "no NEEDED entries read from $bin"
if grep -E "$window_libraries" <<<"$program_needs"; then
    fail "$bin needs the window libraries above"
fi
grep -q 'libQt6WebEngineWidgets' <<<"$(needed "$module")" || fail "$module does not need Qt WebEngine Widgets"

# Strong definitions only (text, data, read-only data, bss): inline functions and templates are weak and are bound
# to the program's copy at load time.
strong() { awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u; }
core=$(for archive in "$@"; do nm -g --defined-only "$archive" 2>/dev/null; done | strong)
# A core function every part uses: the list is real, the program exports it, the module takes it from there.
log_error=_ZN6AppLog5errorERK7QString
grep -qx "$log_error" <<<"$core" || fail "the core archives do not define AppLog::error"
program_exports=$(nm -D --defined-only "$bin")
module_takes=$(nm -D --undefined-only "$module")
grep -q " T $log_error\$" <<<"$program_exports" || fail "$bin does not export AppLog::error"
grep -q " $log_error\$" <<<"$module_takes" || fail "$module does not take AppLog::error from the program"
twice=$(comm -12 <(echo "$core") <(nm -D --defined-only "$module" | strong))
if [[ -n "$twice" ]]; then
    echo "$twice" | head -20 | c++filt
    fail "$module defines $(wc -l <<<"$twice") core symbols itself (the first above)"
fi
exit "$failed"
