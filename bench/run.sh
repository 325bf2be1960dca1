#!/usr/bin/env bash
# Times every cross-validated fit on the medium case (see bench/bench_fits.R), one R process per
# fit so that each process's peak resident memory belongs to one fit; "setup" is the baseline
# of loading the package and building the data.
set -euo pipefail
cd "$(dirname "$0")/.."
fits=(setup ff_sig ff_sig_with_scalar mof nonlinear)
[ $# -gt 0 ] && fits=("$@")
for fit in "${fits[@]}"; do
  if [ -x /usr/bin/time ]; then
    log=$(mktemp)
    /usr/bin/time -v Rscript bench/bench_fits.R "$fit" 2> "$log" || { cat "$log"; rm -f "$log"; exit 1; }
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    rm -f "$log"
    awk -v f="$fit" -v r="$rss" 'BEGIN { printf "%-20s peak resident memory %8.1f Mb\n", f, r / 1024 }'
  else
    Rscript bench/bench_fits.R "$fit"
  fi
done
