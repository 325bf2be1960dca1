#!/usr/bin/env bash
# R CMD build (the vignette included) and R CMD check --no-manual; fails on any ERROR or
# WARNING.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/check
rm -rf "$out"
mkdir -p "$out"
(cd "$out" && MAKEFLAGS=-j"$(nproc)" R CMD build ../.. > build.log 2>&1) || { cat "$out/build.log"; exit 1; }
tarball=$(ls "$out"/Quorvantel_*.tar.gz)
(cd "$out" && MAKEFLAGS=-j"$(nproc)" _R_CHECK_FORCE_SUGGESTS_=false \
  R CMD check --no-manual "$(basename "$tarball")" > check.log 2>&1) || true
grep -E "^Status:|WARNING|ERROR|NOTE" "$out/check.log" || true
if grep -qE "^\* .*(ERROR|WARNING)$|^Status: .*(ERROR|WARNING)" "$out/check.log"; then
  echo "R CMD check reported an ERROR or WARNING; see $out/check.log"
  sed -n '/WARNING\|ERROR/,+15p' "$out/check.log" | head -n 60
  exit 1
fi
echo "R CMD check: no ERROR, no WARNING"
