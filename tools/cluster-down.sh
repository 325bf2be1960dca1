#!/usr/bin/env bash
# Stops the local Slurm cluster that tools/cluster-up.sh started: cancels the jobs still queued
# or running, then stops the daemons whose PIDs it recorded in build/cluster/pids/, each only
# after checking that the PID still belongs to that program (a PID reused by another process
# is left alone). Bounded: SIGTERM, then SIGKILL after 10 s. Safe to run when nothing runs.
set -uo pipefail
cd "$(dirname "$0")/.."
DIR="$(pwd)/build/cluster"

say() { echo "cluster: $*"; }

alive() {
  local pidfile="$DIR/pids/$1.pid" pid
  [ -s "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = "$1" ]
}

if alive slurmctld && command -v squeue >/dev/null; then
  jobs=$(timeout 10 squeue -h -o %i 2>/dev/null)
  if [ -n "$jobs" ]; then
    say "cancelling jobs: $(echo $jobs)"
    timeout 10 scancel $jobs 2>/dev/null
    end=$((SECONDS + 10))
    while [ -n "$(timeout 5 squeue -h -o %i 2>/dev/null)" ] && [ $SECONDS -lt $end ]; do sleep 0.2; done
  fi
fi

# The node daemon first, munged last: the other two authenticate through it while they stop.
for name in slurmd slurmctld munged; do
  pidfile="$DIR/pids/$name.pid"
  [ -e "$pidfile" ] || continue
  if ! alive "$name"; then
    say "$name (pid $(cat "$pidfile" 2>/dev/null)) is not running"
    rm -f "$pidfile"
    continue
  fi
  pid=$(cat "$pidfile")
  kill -TERM "$pid"
  end=$((SECONDS + 10))
  while alive "$name" && [ $SECONDS -lt $end ]; do sleep 0.1; done
  if alive "$name"; then
    kill -KILL "$pid"
    say "$name (pid $pid) killed after 10 s"
  else
    say "$name (pid $pid) stopped"
  fi
  rm -f "$pidfile"
done
