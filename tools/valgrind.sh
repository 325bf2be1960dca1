#!/usr/bin/env bash
# Runs the R test suite under valgrind memcheck and counts the errors whose stacks pass
# through the library (R itself has known, harmless reports).
set -uo pipefail
cd "$(dirname "$0")/.."
logs=build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
export R_LIBS="$PWD/.lib"
R --vanilla -d "valgrind --tool=memcheck --track-origins=yes --num-callers=30 --log-file=$PWD/$logs/memcheck.%p" \
  --slave -f tests/run-r-tests.R > "$logs/tests.log" 2>&1
status=$?
tail -n 1 "$logs/tests.log"
# An error block starts with "==PID== <kind>" after a blank "==PID==" line; count the blocks
# that mention the library.
errors=$(awk '/^==[0-9]+== [A-Z]/ { if (block ~ /Quorvantel\.so/) n++; block = "" }
              { block = block "\n" $0 }
              END { if (block ~ /Quorvantel\.so/) n++; print n + 0 }' "$logs"/memcheck.*)
echo "memcheck errors involving the library: $errors"
if [ "$errors" -gt 0 ]; then grep -B2 -A25 "Quorvantel.so" "$logs"/memcheck.* | head -n 80; fi
[ "$status" -eq 0 ] && [ "$errors" -eq 0 ]
