#!/usr/bin/env bash
# Build one libFuzzer target in build-fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and run it.
#   tools/fuzz.sh TARGET SECONDS [libFuzzer options…]
# Targets: epub_package epub_parse companion search_query reference update_feed update_unpack.
# New inputs go to build-fuzz/corpus/TARGET (seeded from tests/fixtures/fuzz/TARGET); a crash is written to
# build-fuzz/crashes/TARGET/ and should be added to tests/fixtures/fuzz/TARGET/ once it is fixed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: tools/fuzz.sh TARGET SECONDS [libFuzzer options]}"
seconds="${2:?usage: tools/fuzz.sh TARGET SECONDS [libFuzzer options]}"
shift 2

case "$target" in
    epub_package | epub_parse | companion) max_len=131072 ;;
    search_query) max_len=512 ;;
    reference) max_len=256 ;;
    update_feed) max_len=8192 ;;
    update_unpack) max_len=65536 ;;
    *) echo "Unknown fuzz target: $target" >&2; exit 2 ;;
esac

build="$here/build-fuzz"
mkdir -p "$build"
# Two runs started together build one after the other.
exec 9>"$build/.build-lock"
flock 9
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDANTH_FUZZ=ON \
        -DVERDANTH_BUILD_TESTS=OFF -DVERDANTH_BUILD_BENCHMARKS=OFF \
        -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
fi
cmake --build "$build" --target "fuzz_$target" --parallel "${VERDANTH_FUZZ_JOBS:-3}"
flock -u 9

corpus="$build/corpus/$target"
crashes="$build/crashes/$target"
mkdir -p "$corpus" "$crashes"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/fuzz/fuzz_$target" "$corpus" "$here/tests/fixtures/fuzz/$target" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=25 -rss_limit_mb=2560 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "$@"
