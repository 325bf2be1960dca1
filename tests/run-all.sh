#!/usr/bin/env bash
# Runs every test suite (C++ core, R suite, help pages, identity of recorded outcomes, fit
# comparison of the two kernel builds, a short fuzz run of every routine, the studies on a local
# Slurm cluster) and ends with "N passed, N failed". Each suite prints its own
# "<name>: N passed, N failed" line.
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build

suites=("C++|bash tests/cpp/run.sh"
        "R|Rscript tests/run-r-tests.R"
        # every help page rendered to text: no text lost to an Rd comment, no raw LaTeX
        "help pages|Rscript tools/check-rd.R"
        # every routine's outcomes on a fixed set of calls, identical to the recorded ones
        "identity|Rscript tests/identity/compare.R"
        "kernel paths|bash tests/kernel-paths/run.sh"
        # A small budget, so that regressions show up; `make fuzz`, `make sanitize` and
        # `make valgrind` run the full ones.
        "fuzz|Rscript tests/fuzz/fuzz.R 40 1 60"
        # the studies on a local Slurm cluster, started and stopped by the suite (or skipped,
        # with the reason, where it cannot run)
        "cluster|bash tests/cluster/run.sh")
passed=0
failed=0
for entry in "${suites[@]}"; do
  name=${entry%%|*}
  cmd=${entry#*|}
  log="build/suite-${name// /-}.log"
  bash -c "$cmd" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  line=$(grep -E "^${name//+/\\+}: [0-9]+ passed, [0-9]+ failed" "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "${name}: no result line"
    failed=$((failed + 1))
    continue
  fi
  p=$(echo "$line" | sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed.*/\1/')
  f=$(echo "$line" | sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed.*/\2/')
  [ "$status" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  passed=$((passed + p))
  failed=$((failed + f))
done
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
