#!/usr/bin/env bash
# Installs a variant build of the package (other compiler flags) into its own library, from a
# copy of the sources so that the working tree's objects stay untouched.
#   tools/install-variant.sh <name> <library> [R CMD INSTALL options]
# Extra flags come from the environment (PKG_CPPFLAGS, R_MAKEVARS_USER).
set -uo pipefail
cd "$(dirname "$0")/.."
name=$1
lib=$2
shift 2
src=build/variant-$name/Quorvantel
rm -rf "$src"
mkdir -p "$src" "$lib"
# NAMESPACE exports the R layer, so the variant carries R/ (and the data sets) too.
cp -r DESCRIPTION NAMESPACE R src "$src"/
[ -d data ] && cp -r data "$src"/
# inst/ carries files the tests read from the installed package (the batchtools template).
[ -d inst ] && cp -r inst "$src"/
rm -f "$src"/src/*.o "$src"/src/*.so
if ! MAKEFLAGS=-j"$(nproc)" R CMD INSTALL --no-docs --no-html "$@" -l "$lib" "$src" \
    > "build/variant-$name.log" 2>&1; then
  tail -n 30 "build/variant-$name.log"
  exit 1
fi
