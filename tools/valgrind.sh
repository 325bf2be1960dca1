#!/usr/bin/env bash
# Runs the R test suite, then a short fuzz run of every routine, under valgrind memcheck, and
# counts the errors whose stacks (or the origins of their uninitialised values) pass through the
# library; R itself has known, harmless reports.
#   VALGRIND_FUZZ_CALLS=40 bash tools/valgrind.sh
set -uo pipefail
cd "$(dirname "$0")/.."
logs=build/valgrind
rm -rf "$logs"
mkdir -p "$logs/fuzz"
export R_LIBS="$PWD/.lib"
memcheck="valgrind --tool=memcheck --track-origins=yes --num-callers=30"
R --vanilla -d "$memcheck --log-file=$PWD/$logs/memcheck.%p" --slave -f tests/run-r-tests.R \
  > "$logs/tests.log" 2>&1
status=$?
QV_FUZZ_VALGRIND="$memcheck --log-file=$PWD/$logs/fuzz/memcheck.%p" QV_FUZZ_CALL_LIMIT=120 \
  QV_FUZZ_LOG_DIR="$PWD/$logs/fuzz" \
  Rscript tests/fuzz/fuzz.R "${VALGRIND_FUZZ_CALLS:-40}" 1 600 > "$logs/fuzz.log" 2>&1
fuzz_status=$?
tail -n 1 "$logs/tests.log"
cat "$logs/fuzz.log"
# An error block starts with "==PID== <kind>"; count the blocks that involve the library, per
# routine (the first entry wrapper on the stack). With debug information valgrind names a
# frame by its source line, not by its object, so the wrappers' names and the library's source
# units mark its frames as well as its object's name.
export LIBRARY_FRAME='Quorvantel\.so|_Quorvantel_[A-Za-z]|\((binding|common|kernel(_[a-z]+)?|column_kernels|[a-z_]+_fit|sparse_max)\.(cpp|h):[0-9]+\)'
awk '
     /^==[0-9]+== [A-Z]/ { flush() }
     { block = block "\n" $0 }
     END { flush() }
     function flush() {
       if (block ~ ENVIRON["LIBRARY_FRAME"]) {
         routine = "?"
         if (match(block, /_Quorvantel_[A-Za-z0-9_]+/)) routine = substr(block, RSTART + 12, RLENGTH - 12)
         print routine
       }
       block = ""
     }' "$logs"/memcheck.* "$logs"/fuzz/memcheck.* > "$logs/errors.txt"
errors=$(wc -l < "$logs/errors.txt")
all=$(cat "$logs"/memcheck.* "$logs"/fuzz/memcheck.* | awk '/ERROR SUMMARY:/ { s += $4 } END { print s + 0 }')
echo "memcheck errors in all processes: $all"
echo "memcheck errors involving the library: $errors"
if [ "$errors" -gt 0 ]; then
  sort "$logs/errors.txt" | uniq -c | sed 's/^/  /'
  grep -E -B2 -A25 "$LIBRARY_FRAME" "$logs"/memcheck.* "$logs"/fuzz/memcheck.* | head -n 80
fi
[ "$status" -eq 0 ] && [ "$fuzz_status" -eq 0 ] && [ "$errors" -eq 0 ]
