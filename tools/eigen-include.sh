#!/usr/bin/env bash
# Prints the Eigen include directory for the C++ tests and benchmarks: the copy bundled with
# RcppEigen (the one the package compiles against) when R is there, else the system's Eigen.
if command -v Rscript > /dev/null 2>&1; then
  dir=$(Rscript -e 'cat(system.file("include", package = "RcppEigen"))' 2> /dev/null)
  if [ -n "$dir" ] && [ -d "$dir/Eigen" ]; then
    echo "$dir"
    exit 0
  fi
fi
if [ -d /usr/include/eigen3/Eigen ]; then
  echo /usr/include/eigen3
  exit 0
fi
echo "no Eigen headers found (install RcppEigen or libeigen3-dev)" >&2
exit 1
