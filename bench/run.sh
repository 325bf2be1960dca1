#!/usr/bin/env bash
# Benchmarks, printed in one run:
#  1. the component kernel alone, structured form against the dense reference form;
#  2. every cross-validated fit on the medium case (n = 500);
#  3. C_cv_ff_sig and C_cv_mof for n = 250, 1000, 4000 on both kernels (the reference build is
#     a second installation of the package), with the ratio;
#  4. C_cv_ff_sig with n = 20000 on the structured kernel;
#  5. the R layer: fit_ff() beside the direct C_cv_ff_sig call on the same inputs, n = 1000
#     and 20000;
#  6. cv_hd_msof (bench/hd_msof.R: 20 predictors x 8 basis functions, 2 responses, 12 tuning
#     triples, 5 folds) for n = 250 on both forms, n = 1000 and 4000 (with their ratio) and
#     16000 on the structured form (BENCH_FULL=1 adds the dense form at n = 1000, hours;
#     HD_BASELINE=<library> adds, after every structured row, the same fit with the build
#     installed there, e.g. an earlier commit by tools/install-variant.sh, for a side-by-side
#     comparison in one run).
#  7. bands(B = 200) on n = 2000 under multisession with 1 and 4 workers (bench/bench_parallel.R).
#  8. leave-one-out fits at n = 1000 and 3000 (memory must not grow with the number of folds).
#  9. the machine's roofs (bench/roofline: single-core GEMM and triad rates) and the batched
#     kernel's counted rates;
# 10. every component fit against a build of an earlier commit (BENCH_BASE, default main),
#     old and new interleaved in one run, BENCH_REPEAT (default 3) times, medians: at n = 4000
#     and 16000, and C_cv_ff_sig at n = 1000 and 100000 with the ratio of the two times.
# 11. fit_ff's native call with default settings (bench/ff_large.R: one predictor and the response
#     on 50-point curves, 15 tau x 14 lambda x 12 kappa, 5 folds) against the same build of
#     BENCH_BASE: seconds per setting at n = 100000, fit_ff() end to end with its default search
#     at n = 100000, and the peak memory of the R layer's inputs and of the native call, and
#     fit_ff() end to end, at n = 1000000 (BENCH_LARGE=1 only: about half an hour and 7 GB for
#     the earlier build).
# 12. fit_sof_spiky (bench/spiky.R: 128-point spectra, default settings, 5 folds) at n = 20000,
#     80000 and 100000 against the same build of BENCH_BASE, one run each (the earlier build
#     takes about 45 minutes for the three), with the chosen settings and the time ratio
#     n = 80000 / n = 20000.
# Each fit runs in its own R process, so its peak resident memory is its own. The reference
# kernel at n = 4000 takes many minutes; it runs only with BENCH_FULL=1.
set -euo pipefail
cd "$(dirname "$0")/.."

# run_fit <library> <fit> <n> [script]: prints "<seconds> <peak MiB>"
run_fit() {
  local log out
  log=$(mktemp)
  out=$(R_LIBS="$1" /usr/bin/time -v Rscript "${4:-bench/bench_fits.R}" "$2" "$3" 2> "$log") ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  awk -F': ' '/Maximum resident set size/ { rss = $2 } END { printf "%.1f", rss / 1024 }' "$log" > "$log.rss"
  echo "$out" | sed -E 's/.* time +([0-9.]+) s.*/\1/' | tr -d '\n'
  echo " $(cat "$log.rss")"
  rm -f "$log" "$log.rss"
}

# run_hd <library> <n>: prints "<seconds> <peak MiB> <chosen setting and CV error>"
run_hd() {
  local log out
  log=$(mktemp)
  out=$(R_LIBS="$1" /usr/bin/time -v Rscript bench/hd_msof.R "$2" time 2> "$log") ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ { rss = $2 } END { printf "%.1f", rss / 1024 }' "$log")
  rm -f "$log"
  echo "$(echo "$out" | sed -nE 's/^cv_hd_msof: .*: ([0-9.]+) s$/\1/p') $rss $(echo "$out" | sed -n 's/^chosen: //p')"
}

echo "== Component kernel (one extraction of 10 components, d = 30, T = 50)"
bash bench/kernel/run.sh

echo
echo "== Fits on the medium case (n = 500, p = 2, 60 grid points, 7 basis functions,"
echo "   3 tau x 4 lambda x 3 kappa, 5 folds, max_comp 10), structured kernel"
printf '%-22s %10s %12s\n' fit seconds peak_MiB
for fit in setup ff_sig ff_sig_with_scalar mof nonlinear; do
  read -r sec mem < <(run_fit .lib "$fit" 500)
  printf '%-22s %10s %12s\n' "$fit" "$sec" "$mem"
done

echo
echo "== Scaling in n, structured kernel against the reference kernel"
PKG_CPPFLAGS=-DQUORVANTEL_REFERENCE_KERNEL bash tools/install-variant.sh reference .lib-ref
printf '%-10s %6s %10s %10s %10s %10s %8s\n' fit n struct_s struct_MiB ref_s ref_MiB speedup
for fit in ff_sig mof; do
  for n in 250 1000 4000; do
    read -r s_sec s_mem < <(run_fit .lib "$fit" "$n")
    if [ "$n" -le 1000 ] || [ "${BENCH_FULL:-0}" = 1 ]; then
      read -r r_sec r_mem < <(run_fit .lib-ref "$fit" "$n")
      ratio=$(awk -v a="$r_sec" -v b="$s_sec" 'BEGIN { printf "%.1fx", a / b }')
    else
      r_sec=-; r_mem=-; ratio=-
    fi
    printf '%-10s %6s %10s %10s %10s %10s %8s\n' "$fit" "$n" "$s_sec" "$s_mem" "$r_sec" "$r_mem" "$ratio"
  done
done

echo
echo "== Large n, structured kernel"
read -r sec mem < <(run_fit .lib ff_sig 20000)
printf '%-10s %6s %10s s %10s MiB\n' ff_sig 20000 "$sec" "$mem"

echo
echo "== R layer: fit_ff() against the direct C_cv_ff_sig call on the same inputs"
echo "   (medium-case settings; 'setup' is the process with the data only)"
printf '%-8s %6s %10s %12s\n' mode n seconds peak_MiB
for n in 1000 20000; do
  for mode in setup direct fit_ff; do
    read -r sec mem < <(run_fit .lib "$mode" "$n" bench/bench_r_layer.R)
    printf '%-8s %6s %10s %12s\n' "$mode" "$n" "$sec" "$mem"
  done
done

echo
echo "== cv_hd_msof (20 predictors x 8 basis functions, 2 responses, 2 eta x 6 (tau, lambda),"
echo "   5 folds, max_comp 5), structured form against the dense reference form"
printf '%-10s %6s %10s %10s  %s\n' form n seconds peak_MiB chosen
hd_line() { printf '%-10s %6s %10s %10s  %s\n' "$1" "$2" "$3" "$4" "$5"; }
hd_baseline() {
  [ -n "${HD_BASELINE:-}" ] || return 0
  local sec mem chosen
  read -r sec mem chosen < <(run_hd "$HD_BASELINE" "$1")
  hd_line baseline "$1" "$sec" "$mem" "$chosen"
}
read -r s250 m250 c250 < <(run_hd .lib 250)
hd_line structured 250 "$s250" "$m250" "$c250"
hd_baseline 250
read -r r250 rm250 rc250 < <(run_hd .lib-ref 250)
hd_line reference 250 "$r250" "$rm250" "$rc250"
read -r s1000 m1000 c1000 < <(run_hd .lib 1000)
hd_line structured 1000 "$s1000" "$m1000" "$c1000"
hd_baseline 1000
if [ "${BENCH_FULL:-0}" = 1 ]; then
  read -r r1000 rm1000 rc1000 < <(run_hd .lib-ref 1000)
  hd_line reference 1000 "$r1000" "$rm1000" "$rc1000"
fi
read -r s4000 m4000 c4000 < <(run_hd .lib 4000)
hd_line structured 4000 "$s4000" "$m4000" "$c4000"
hd_baseline 4000
read -r s16000 m16000 c16000 < <(run_hd .lib 16000)
hd_line structured 16000 "$s16000" "$m16000" "$c16000"
hd_baseline 16000
awk -v r="$r250" -v s="$s250" -v a="$s1000" -v b="$s4000" \
  'BEGIN { printf "speedup at n = 250: %.1fx; time ratio n = 4000 / n = 1000: %.2f\n", r / s, b / a }'

echo
echo "== Bootstrap bands through the task engine (bands(B = 200), n = 2000, fit_ff)"
Rscript bench/bench_parallel.R

echo
echo "== Leave-one-out memory (n folds of one row, curves on 40 points; bench/loo_memory.R)"
printf '%-10s %6s %10s %12s\n' fit n seconds peak_MiB
for entry in "setup 3000" "ff_sig 1000" "ff_sig 3000" "mof 3000"; do
  set -- $entry
  log=$(mktemp)
  out=$(R_LIBS=.lib /usr/bin/time -v Rscript bench/loo_memory.R "$1" "$2" 40 2> "$log")
  mem=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$log")
  rm -f "$log"
  printf '%-10s %6s %10s %12s\n' "$1" "$2" "$(echo "$out" | sed -E 's/.* time +([0-9.]+) s.*/\1/')" "$mem"
done

echo
echo "== Roofs of this machine (one core, the library's flags) and the batched kernel"
bash bench/roofline/run.sh
for n in 4000 16000 100000; do
  build/bench-kernel/kernel_bench batch "$n" 14 60 3 4 |
    sed -E 's/.*n=([0-9]+).*seconds=([0-9.]+).*iterations=([0-9]+) gflops=([0-9.]+) gbytes=([0-9.]+).*/kernel batch of 4 lambdas n=\1 d=14 T=60 3 components: \2 s, \3 iterations, \4 GFLOP\/s, \5 GB\/s/'
done

base=${BENCH_BASE:-main}
if ! git rev-parse --verify -q "$base^{commit}" > /dev/null; then
  echo
  echo "== (no commit '$base' to compare with; set BENCH_BASE)"
  exit 0
fi
echo
echo "== Against $base ($(git rev-parse --short "$base")): seconds, median of ${BENCH_REPEAT:-3} interleaved runs"
base_src=build/base-src
rm -rf "$base_src" build/lib-base
mkdir -p "$base_src" build/lib-base
git archive "$base" | tar -x -C "$base_src"
MAKEFLAGS=-j"$(nproc)" R CMD INSTALL --no-docs --no-html -l build/lib-base "$base_src" \
  > build/lib-base.log 2>&1 || { tail -n 30 build/lib-base.log; exit 1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# compare <fit> <n>: prints "<base median> <new median>"
compare() {
  local b=() c=() i
  for ((i = 0; i < ${BENCH_REPEAT:-3}; i++)); do
    b+=("$(run_fit build/lib-base "$1" "$2" | cut -d' ' -f1)")
    c+=("$(run_fit .lib "$1" "$2" | cut -d' ' -f1)")
  done
  echo "$(printf '%s\n' "${b[@]}" | median) $(printf '%s\n' "${c[@]}" | median)"
}
printf '%-22s %7s %10s %10s %8s\n' fit n base_s new_s speedup
for n in 4000 16000; do
  for fit in ff_sig ff_sig_with_scalar mof nonlinear fix_effects fix_effects_adaptive stepwise spike; do
    read -r b_sec c_sec < <(compare "$fit" "$n")
    printf '%-22s %7s %10s %10s %8s\n' "$fit" "$n" "$b_sec" "$c_sec" \
      "$(awk -v a="$b_sec" -v b="$c_sec" 'BEGIN { printf "%.2fx", a / b }')"
  done
done
read -r b1 c1 < <(compare ff_sig 1000)
read -r b5 c5 < <(compare ff_sig 100000)
for row in "1000 $b1 $c1" "100000 $b5 $c5"; do
  read -r n b_sec c_sec <<< "$row"
  printf '%-22s %7s %10s %10s %8s\n' ff_sig "$n" "$b_sec" "$c_sec" \
    "$(awk -v a="$b_sec" -v b="$c_sec" 'BEGIN { printf "%.2fx", a / b }')"
done
awk -v b1="$b1" -v c1="$c1" -v b5="$b5" -v c5="$c5" \
  'BEGIN { printf "ff_sig time ratio n = 100000 / n = 1000: base %.0f, new %.0f\n", b5 / b1, c5 / c1 }'

echo
echo "== fit_ff's native call, default settings, 50-point curves (bench/ff_large.R), against $base"
# large_row <library> <mode> <n>: prints "<seconds per setting> <peak MiB>"
large_row() {
  local log out
  log=$(mktemp)
  out=$(R_LIBS="$1" nice /usr/bin/time -v Rscript bench/ff_large.R "$2" "$3" default 2> "$log") ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  echo "$(echo "$out" | sed -E 's/.*per setting +([0-9.]+) s.*/\1/') $(awk -F': ' \
    '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log")"
  rm -f "$log"
}
Rscript bench/ff_large.R data 100000
printf '%-8s %8s %14s %10s %14s %10s %8s\n' mode n base_s/setting base_MiB new_s/setting new_MiB speedup
read -r bs bm < <(large_row build/lib-base direct 100000)
read -r cs cm < <(large_row .lib direct 100000)
printf '%-8s %8s %14s %10s %14s %10s %8s\n' direct 100000 "$bs" "$bm" "$cs" "$cm" \
  "$(awk -v a="$bs" -v b="$cs" 'BEGIN { printf "%.2fx", a / b }')"
# fit_row <library> <n>: fit_ff() end to end with its default (adaptive) search: "<seconds> <peak MiB>"
fit_row() {
  local log out
  log=$(mktemp)
  out=$(R_LIBS="$1" nice /usr/bin/time -v Rscript bench/ff_large.R fit_ff "$2" default 2> "$log") ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  echo "$(echo "$out" | sed -E 's/.* time +([0-9.]+) s.*/\1/') $(awk -F': ' \
    '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log")"
  rm -f "$log"
}
printf '%-8s %8s %14s %10s %14s %10s %8s\n' mode n base_s base_MiB new_s new_MiB speedup
read -r bs bm < <(fit_row build/lib-base 100000)
read -r cs cm < <(fit_row .lib 100000)
printf '%-8s %8s %14s %10s %14s %10s %8s\n' fit_ff 100000 "$bs" "$bm" "$cs" "$cm" \
  "$(awk -v a="$bs" -v b="$cs" 'BEGIN { printf "%.2fx", a / b }')"
if [ "${BENCH_LARGE:-0}" = 1 ]; then
  Rscript bench/ff_large.R data 1000000
  for mode in setup inputs direct; do
    read -r bs bm < <(large_row build/lib-base "$mode" 1000000)
    read -r cs cm < <(large_row .lib "$mode" 1000000)
    printf '%-8s %8s %14s %10s %14s %10s %8s\n' "$mode" 1000000 "$bs" "$bm" "$cs" "$cm" -
  done
  read -r bs bm < <(fit_row build/lib-base 1000000)
  read -r cs cm < <(fit_row .lib 1000000)
  printf '%-8s %8s %14s %10s %14s %10s %8s\n' fit_ff 1000000 "$bs" "$bm" "$cs" "$cm" \
    "$(awk -v a="$bs" -v b="$cs" 'BEGIN { printf "%.2fx", a / b }')"
fi
# run_spiky <library> <n>: prints "<seconds> <peak MiB> <chosen setting and CV error>"
run_spiky() {
  local log out rss
  log=$(mktemp)
  out=$(R_LIBS="$1" /usr/bin/time -v Rscript bench/spiky.R "$2" 2> "$log") ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$log")
  rm -f "$log"
  echo "$(echo "$out" | sed -E 's/.* time +([0-9.]+) s.*/\1/') $rss $(echo "$out" | sed -E 's/.*s; chosen //')"
}
echo
echo "== fit_sof_spiky (128-point spectra, default settings, 5 folds) against $base: seconds, peak MiB"
printf '%-7s %9s %9s %9s %9s %8s  %s\n' n base_s base_MiB new_s new_MiB speedup chosen
declare -A spiky_base spiky_new
for n in 20000 80000 100000; do
  read -r b_sec b_mem b_chosen < <(run_spiky build/lib-base "$n")
  read -r c_sec c_mem c_chosen < <(run_spiky .lib "$n")
  spiky_base[$n]=$b_sec
  spiky_new[$n]=$c_sec
  if [ "$b_chosen" = "$c_chosen" ]; then chosen="same: $c_chosen"; else chosen="base: $b_chosen; new: $c_chosen"; fi
  printf '%-7s %9s %9s %9s %9s %8s  %s\n' "$n" "$b_sec" "$b_mem" "$c_sec" "$c_mem" \
    "$(awk -v a="$b_sec" -v b="$c_sec" 'BEGIN { printf "%.1fx", a / b }')" "$chosen"
done
awk -v b1="${spiky_base[20000]}" -v b4="${spiky_base[80000]}" -v c1="${spiky_new[20000]}" \
  -v c4="${spiky_new[80000]}" \
  'BEGIN { printf "fit_sof_spiky time ratio n = 80000 / n = 20000 (data ratio 4): base %.2f, new %.2f\n", b4 / b1, c4 / c1 }'
