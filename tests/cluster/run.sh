#!/usr/bin/env bash
# The studies on a local Slurm cluster: brings it up (tools/cluster-up.sh), runs the cluster
# tests against the installed package and stops the cluster again, also when a test fails or
# the run is interrupted (a cluster that was already up before is left running). Where the
# cluster cannot run (not root, packages missing), says why and counts nothing as failed.
# Prints "cluster: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
# The installed package, as `make test` sets it.
export R_LIBS=${R_LIBS:-$(pwd)/.lib}

skip() {
  echo "cluster: skipped: $*"
  echo "cluster: 0 passed, 0 failed"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "the local Slurm daemons need root"
for prog in munged slurmctld slurmd sbatch; do
  command -v "$prog" >/dev/null ||
    skip "'$prog' is not installed (tools/install-deps.sh installs Slurm and munge as root where apt-get works)"
done
for pkg in future.batchtools batchtools brew; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1 ||
    skip "R package '$pkg' is not installed (tools/install-deps.sh installs it as root)"
done

already_up=1
for name in munged slurmctld slurmd; do
  pidfile="build/cluster/pids/$name.pid"
  if ! { [ -s "$pidfile" ] && [ "$(cat "/proc/$(cat "$pidfile")/comm" 2>/dev/null)" = "$name" ]; }; then
    already_up=0
  fi
done
if [ "$already_up" -eq 0 ]; then
  trap 'bash tools/cluster-down.sh' EXIT
fi
trap 'exit 130' INT TERM

bash tools/cluster-up.sh
status=$?
[ "$status" -eq 2 ] && skip "tools/cluster-up.sh says it cannot run here (see above)"
if [ "$status" -ne 0 ]; then
  echo "cluster: the local cluster did not come up (logs in build/cluster/logs)"
  echo "cluster: 0 passed, 1 failed"
  exit 1
fi

# In the background and waited for, so that a signal to this script is handled at once: the
# tests are stopped, then the cluster (the EXIT trap).
QV_TEST_CLUSTER=slurm QV_TEST_SUITE=cluster Rscript tests/run-r-tests.R cluster &
tests=$!
trap 'kill -TERM "$tests" 2>/dev/null; exit 130' INT TERM
wait "$tests"
