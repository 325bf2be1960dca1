#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; quiet and quick
# when everything is already there.
set -euo pipefail
packages=(r-base-dev r-cran-rcpp r-cran-rcppeigen r-cran-testthat
          g++ make cmake libgtest-dev libbenchmark-dev time
          # The R layer's documents and its suggested packages (baselines, data, parallel runs).
          r-cran-roxygen2 r-cran-knitr r-cran-rmarkdown pandoc r-cran-pkgdown
          r-cran-future r-cran-future.apply r-cran-future.batchtools r-cran-progressr
          r-cran-wavethresh r-cran-glmnet r-cran-pls
          # Headless browser for looking at the built documentation site.
          chromium)
# A local Slurm cluster for the cluster test suite (tools/cluster-up.sh), and batchtools'
# templates: only as root with apt-get, since the daemons need root; without them the suite
# says that it skips and why.
cluster_packages=(slurmctld slurmd slurm-client munge r-cran-batchtools r-cran-brew)
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  packages+=("${cluster_packages[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
# The packages' service start is refused where there is no service manager; the daemons are
# started by hand (tools/cluster-up.sh).
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
