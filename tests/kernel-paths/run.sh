#!/usr/bin/env bash
# Runs a table of fits on the structured kernel and on the dense reference kernel (a second
# build of the package) and compares their results and selections.
# Prints "kernel paths: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
ref_lib=.lib-ref
if ! PKG_CPPFLAGS=-DQUORVANTEL_REFERENCE_KERNEL bash tools/install-variant.sh reference "$ref_lib"; then
  echo "kernel paths: 0 passed, 1 failed"
  exit 1
fi
R_LIBS=.lib Rscript tests/kernel-paths/fits.R structured build/paths-structured.rds &&
  R_LIBS="$ref_lib" Rscript tests/kernel-paths/fits.R reference build/paths-reference.rds &&
  Rscript tests/kernel-paths/compare.R build/paths-structured.rds build/paths-reference.rds
