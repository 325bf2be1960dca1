#!/usr/bin/env bash
# Builds and runs bench/roofline: the machine's single-core GEMM (GFLOP/s) and triad (GB/s) rates.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/roofline
mkdir -p build
cmake -S bench/roofline -B "$build" \
  -DRCPPEIGEN_INCLUDE="$(Rscript -e 'cat(system.file("include", package = "RcppEigen"))')" > "$build.cmake.log"
cmake --build "$build" -j "$(nproc)" > "$build.build.log"
"$build/roofline" "$@"
