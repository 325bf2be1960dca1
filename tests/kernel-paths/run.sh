#!/usr/bin/env bash
# Runs a table of fits on the structured kernel and on the dense reference kernel (a second
# build of the package) and compares their results and selections.
# Prints "kernel paths: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
ref_lib=.lib-ref
ref_src=build/ref-src/Quorvantel
mkdir -p "$ref_lib" build
# Built from a copy, so the objects of the working tree's own build stay untouched.
rm -rf "$ref_src"
mkdir -p "$ref_src"
cp -r DESCRIPTION NAMESPACE src "$ref_src"/
rm -f "$ref_src"/src/*.o "$ref_src"/src/*.so
if ! PKG_CPPFLAGS=-DQUORVANTEL_REFERENCE_KERNEL MAKEFLAGS=-j"$(nproc)" \
    R CMD INSTALL --no-docs --no-html -l "$ref_lib" "$ref_src" > build/ref-install.log 2>&1; then
  tail -n 30 build/ref-install.log
  echo "kernel paths: 0 passed, 1 failed"
  exit 1
fi
R_LIBS=.lib Rscript tests/kernel-paths/fits.R structured build/paths-structured.rds &&
  R_LIBS="$ref_lib" Rscript tests/kernel-paths/fits.R reference build/paths-reference.rds &&
  Rscript tests/kernel-paths/compare.R build/paths-structured.rds build/paths-reference.rds
