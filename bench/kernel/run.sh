#!/usr/bin/env bash
# Kernel benchmark: one extraction of 10 components (d = 30, T = 50) in the structured form
# and in the dense reference form, for n in 250, 1000, 4000; prints time, peak memory and the
# ratio. The reference at n = 4000 takes minutes; it runs only with BENCH_FULL=1.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench-kernel
mkdir -p build
cmake -S bench/kernel -B "$build" -DEIGEN_INCLUDE="$(bash tools/eigen-include.sh)" > "$build.cmake.log"
cmake --build "$build" -j "$(nproc)" > "$build.build.log"
printf '%-8s %12s %12s %12s %12s %8s\n' n struct_s struct_MiB ref_s ref_MiB speedup
for n in 250 1000 4000; do
  s=$("$build/kernel_bench" structured "$n")
  s_sec=$(echo "$s" | sed -E 's/.*seconds=([0-9.]+).*/\1/')
  s_mem=$(echo "$s" | sed -E 's/.*peak_mib=([0-9.]+).*/\1/')
  if [ "$n" -le 1000 ] || [ "${BENCH_FULL:-0}" = 1 ]; then
    r=$("$build/kernel_bench" reference "$n")
    r_sec=$(echo "$r" | sed -E 's/.*seconds=([0-9.]+).*/\1/')
    r_mem=$(echo "$r" | sed -E 's/.*peak_mib=([0-9.]+).*/\1/')
    ratio=$(awk -v a="$r_sec" -v b="$s_sec" 'BEGIN { printf "%.1fx", a / b }')
  else
    r_sec=-; r_mem=-; ratio=-
  fi
  printf '%-8s %12s %12s %12s %12s %8s\n' "$n" "$s_sec" "$s_mem" "$r_sec" "$r_mem" "$ratio"
done
