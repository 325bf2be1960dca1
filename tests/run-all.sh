#!/usr/bin/env bash
# Runs every test (C++ kernel tests, the R suite, then a short fuzz run of every routine) and
# ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
cpp_log=build/cpp-tests.log
r_log=build/r-tests.log
fuzz_log=build/fuzz.log

bash tests/cpp/run.sh 2>&1 | tee "$cpp_log"
cpp_status=${PIPESTATUS[0]}
Rscript tests/run-r-tests.R 2>&1 | tee "$r_log"
r_status=${PIPESTATUS[0]}
# A small budget, so that regressions show up; `make fuzz`, `make sanitize` and `make valgrind`
# run the full ones.
Rscript tests/fuzz/fuzz.R 40 1 60 2>&1 | tee "$fuzz_log"
fuzz_status=${PIPESTATUS[0]}

count() { grep -Eo "^$1: [0-9]+ passed, [0-9]+ failed" "$2" | tail -n 1; }
cpp_line=$(count "C\+\+" "$cpp_log")
r_line=$(count R "$r_log")
fuzz_line=$(count fuzz "$fuzz_log")
num() { echo "$1" | sed -E "s/.*: ([0-9]+) passed, ([0-9]+) failed.*/\\$2/"; }
passed=0
failed=0
for line in "$cpp_line" "$r_line" "$fuzz_line"; do
  if [ -z "$line" ]; then failed=$((failed + 1)); continue; fi
  passed=$((passed + $(num "$line" 1)))
  failed=$((failed + $(num "$line" 2)))
done
[ "$cpp_status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
[ "$r_status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
[ "$fuzz_status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
