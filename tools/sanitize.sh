#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer, then runs the R test
# suite and the fuzz driver under them (R started with the sanitizer runtime preloaded; leaks of
# R itself suppressed, the library's own kept). Fails on any sanitizer report that involves
# the library, and counts those reports per routine.
#   FUZZ_CALLS=300 FUZZ_SECONDS=240 bash tools/sanitize.sh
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
# An allocation the allocator cannot serve is reported to the caller (as std::bad_alloc), as in
# a normal build, instead of ending the process.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:allocator_may_return_null=1:log_path=$PWD/$logs/asan"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$PWD/$logs/ubsan"
export R_LIBS="$PWD/$lib"
export QV_FUZZ_LOG_DIR="$PWD/$logs/fuzz"
# Instrumented calls are several times slower.
export QV_FUZZ_CALL_LIMIT="${QV_FUZZ_CALL_LIMIT:-60}"
export QV_TEST_TIME_SCALE="${QV_TEST_TIME_SCALE:-5}"
Rscript tests/run-r-tests.R > "$logs/tests.log" 2>&1
tests_status=$?
Rscript tests/fuzz/fuzz.R "${FUZZ_CALLS:-300}" "${FUZZ_SEED:-1}" "${FUZZ_SECONDS:-240}" \
  > "$logs/fuzz.log" 2>&1
fuzz_status=$?
unset LD_PRELOAD
cat "$logs/fuzz.log"
tail -n 1 "$logs/tests.log"

# One report starts at an ASan error, a leak record or a UBSan runtime error; it involves the
# library when a frame lies in its shared object or its sources. The routine is the first
# entry wrapper on the report's stack.
export LIBRARY_FRAME='Quorvantel\.so|_Quorvantel_[A-Za-z]|/Quorvantel/src/[A-Za-z_]+\.(cpp|h):'
reports="$logs/reports.txt"
: > "$reports"
# UndefinedBehaviorSanitizer writes to standard error when the address sanitizer is loaded too,
# so the test log and the fuzz workers' error streams are read as well.
for f in "$logs"/asan.* "$logs"/ubsan.* "$logs"/tests.log "$logs"/fuzz/*.stderr.*; do
  [ -e "$f" ] || continue
  awk -v file="$f" '
    function flush() {
      if (block != "" && block ~ ENVIRON["LIBRARY_FRAME"]) {
        routine = "?"
        if (match(block, /_Quorvantel_[A-Za-z0-9_]+/)) routine = substr(block, RSTART + 12, RLENGTH - 12)
        print routine "\t" file "\t" first
      }
      block = ""
    }
    /ERROR: (Address|Leak)Sanitizer|^(Direct|Indirect) leak|runtime error:/ { flush(); first = $0 }
    { block = block "\n" $0 }
    END { flush() }' "$f" >> "$reports"
done
findings=$(wc -l < "$reports")
echo "sanitizer findings involving the library: $findings"
if [ "$findings" -gt 0 ]; then
  cut -f1 "$reports" | sort | uniq -c | sed 's/^/  /'
  cut -f2 "$reports" | sort -u | head -n 3 | while read -r f; do head -n 40 "$f"; done
fi
[ "$tests_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ] && [ "$findings" -eq 0 ]
