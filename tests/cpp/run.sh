#!/usr/bin/env bash
# Builds the C++ unit tests of the numerical core (Eigen assertions on, no -DNDEBUG) and runs
# them; prints "C++: N passed, N failed". Only Eigen is needed, not R.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=build/cpp
mkdir -p build
eigen_inc=$(bash tools/eigen-include.sh) || { echo "C++: 0 passed, 1 failed"; exit 1; }
cmake -S tests/cpp -B "$build" -DCMAKE_BUILD_TYPE=Debug -DEIGEN_INCLUDE="$eigen_inc" \
  > "$build.cmake.log" 2>&1 \
  || { mkdir -p build; cat "$build.cmake.log"; echo "C++: 0 passed, 1 failed"; exit 1; }
if ! cmake --build "$build" -j "$(nproc)" > "$build.build.log" 2>&1; then
  grep -E "error|Error" "$build.build.log" | head -n 40
  echo "C++: 0 passed, 1 failed"
  exit 1
fi
"$build/quorvantel_tests" --gtest_brief=1 > "$build.run.log" 2>&1
status=$?
grep -E "FAILED|Failure|error" "$build.run.log" | head -n 60
passed=$(grep -Eo '\[  PASSED  \] [0-9]+' "$build.run.log" | grep -Eo '[0-9]+$' || echo 0)
failed=$(grep -Eo '\[  FAILED  \] [0-9]+ test' "$build.run.log" | grep -Eo '[0-9]+' || echo 0)
[ -z "$passed" ] && passed=0
[ -z "$failed" ] && failed=0
[ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "C++: ${passed} passed, ${failed} failed"
exit "$status"
