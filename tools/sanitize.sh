#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer, then runs the R test
# suite and the fuzz driver under them (R started with the sanitizer runtime preloaded).
# Fails on any sanitizer report that involves the library.
set -uo pipefail
cd "$(dirname "$0")/.."
lib=.lib-asan
logs=build/sanitize
rm -rf "$logs"
mkdir -p "$lib" "$logs"
R_MAKEVARS_USER="$PWD/tools/sanitize.mk" bash tools/install-variant.sh sanitize "$lib" --no-test-load ||
  exit 1
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan:$ubsan"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:log_path=$PWD/$logs/asan"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$PWD/$logs/ubsan"
export R_LIBS="$PWD/$lib"
Rscript tests/run-r-tests.R > "$logs/tests.log" 2>&1
tests_status=$?
Rscript tests/fuzz/fuzz.R "${FUZZ_CALLS:-300}" 1 120 > "$logs/fuzz.log" 2>&1
fuzz_status=$?
unset LD_PRELOAD
tail -n 1 "$logs/tests.log"
tail -n 1 "$logs/fuzz.log"
findings=$(cat "$logs"/asan.* "$logs"/ubsan.* 2>/dev/null | grep -c -E "Quorvantel.so|/src/[a-z_]+\.(cpp|h):" || true)
echo "sanitizer findings involving the library: $findings"
if [ "$findings" -gt 0 ]; then
  grep -l -E "Quorvantel.so|/src/[a-z_]+\.(cpp|h):" "$logs"/asan.* "$logs"/ubsan.* | head -n 3 |
    while read -r f; do head -n 40 "$f"; done
fi
[ "$tests_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ] && [ "$findings" -eq 0 ]
