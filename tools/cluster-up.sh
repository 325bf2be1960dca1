#!/usr/bin/env bash
# Brings up a single-node Slurm cluster on this machine (munged, slurmctld, slurmd as plain
# background processes: there is no service manager here), for running the studies through
# future.batchtools' Slurm backend. Idempotent: daemons already running from an earlier call are
# kept. Every wait is bounded. Everything lives in build/cluster/: slurm.conf, pids/ (one file
# per daemon), logs/, state/ and spool/. Ends with a smoke job through sbatch.
#   bash tools/cluster-up.sh        (as root; tools/cluster-down.sh stops it)
# QV_CLUSTER_WAIT (default 60) bounds each wait, in seconds.
# Exit status 0: the cluster runs a job; 2: it cannot run here (not root, packages missing), the
# reason on stderr; 1: it failed to come up (see the logs named in the message).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
DIR="$ROOT/build/cluster"
CONF=/etc/slurm/slurm.conf
MARK="# Written by Quorvantel's tools/cluster-up.sh"
WAIT=${QV_CLUSTER_WAIT:-60}

say() { echo "cluster: $*"; }
cannot() { echo "cluster: cannot start here: $*" >&2; exit 2; }
fail() { echo "cluster: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || cannot "the daemons need root (running as $(id -un))"
for prog in munged munge slurmctld slurmd sbatch squeue scontrol sinfo setpriv; do
  command -v "$prog" >/dev/null || cannot "'$prog' is not installed (tools/install-deps.sh installs it)"
done

mkdir -p "$DIR"/pids "$DIR"/logs "$DIR"/state "$DIR"/spool
HOST=$(hostname -s)

# True when the PID file names a live process of that program.
running() {
  local pidfile="$DIR/pids/$1.pid" pid
  [ -s "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  [ -r "/proc/$pid/comm" ] && [ "$(cat "/proc/$pid/comm")" = "$1" ]
}

# Polls `cmd` every 0.2 s for at most WAIT seconds.
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + WAIT))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
  return 0
}

# ---- munge ------------------------------------------------------------------------------------
install -d -o munge -g munge -m 0755 /run/munge
if [ ! -s /etc/munge/munge.key ]; then
  install -d -o munge -g munge -m 0700 /etc/munge
  dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
  chown munge:munge /etc/munge/munge.key
  chmod 0400 /etc/munge/munge.key
fi
if running munged; then
  say "munged already running (pid $(cat "$DIR/pids/munged.pid"))"
else
  # munged refuses a log in a directory others may write, so its log is a file it owns.
  touch "$DIR/logs/munged.log"
  chown munge:munge "$DIR/logs/munged.log"
  # setpriv execs, so $! is munged's own PID.
  setsid setpriv --reuid=munge --regid=munge --init-groups \
    /usr/sbin/munged --foreground --log-file="$DIR/logs/munged.log" \
    > "$DIR/logs/munged.out" 2>&1 < /dev/null &
  echo $! > "$DIR/pids/munged.pid"
  wait_for munge sh -c 'munge -n | unmunge' ||
    fail "munged did not answer within ${WAIT}s; see $DIR/logs/munged.log and munged.out"
  say "munged started (pid $(cat "$DIR/pids/munged.pid"))"
fi

# ---- slurm.conf -------------------------------------------------------------------------------
if [ -e "$CONF" ] && ! grep -qF "$MARK" "$CONF"; then
  fail "$CONF exists and was not written by this script; move it away to use the local cluster"
fi
# The node as slurmd sees it (CPUs, sockets, memory), so that jobs' requests fit.
NODE=$(slurmd -C | head -n 1)
case "$NODE" in NodeName=*) ;; *) fail "slurmd -C did not describe the node: $NODE" ;; esac
NEW_CONF=$(cat <<EOF
$MARK for a local single-node cluster.
ClusterName=quorvantel
SlurmctldHost=$HOST
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MailProg=/bin/true
ReturnToService=2
SchedulerType=sched/backfill
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/state/slurmctld.pid
SlurmdPidFile=$DIR/spool/slurmd.pid
SlurmctldLogFile=$DIR/logs/slurmctld.log
SlurmdLogFile=$DIR/logs/slurmd.log
SlurmctldTimeout=30
SlurmdTimeout=30
$NODE State=UNKNOWN
PartitionName=local Nodes=$HOST Default=YES MaxTime=INFINITE State=UP
EOF
)
if [ ! -e "$CONF" ] || [ "$(cat "$CONF")" != "$NEW_CONF" ]; then
  mkdir -p "$(dirname "$CONF")"
  printf '%s\n' "$NEW_CONF" > "$CONF"
fi
cp "$CONF" "$DIR/slurm.conf"

# ---- slurmctld and slurmd ---------------------------------------------------------------------
start_daemon() {
  local name=$1; shift
  if running "$name"; then
    say "$name already running (pid $(cat "$DIR/pids/$name.pid"))"
    return 0
  fi
  setsid "/usr/sbin/$name" -D "$@" > "$DIR/logs/$name.out" 2>&1 < /dev/null &
  echo $! > "$DIR/pids/$name.pid"
  say "$name started (pid $!)"
}
start_daemon slurmctld -i
wait_for slurmctld scontrol ping ||
  fail "slurmctld did not answer within ${WAIT}s; see $DIR/logs/slurmctld.log and slurmctld.out"
start_daemon slurmd
node_idle() { sinfo -h -n "$HOST" -o %T | grep -qE '^(idle|mixed|allocated)'; }
if ! wait_for node node_idle; then
  # A node left down by an earlier run comes back once its slurmd answers.
  scontrol update nodename="$HOST" state=resume >/dev/null 2>&1
  wait_for node node_idle ||
    fail "node $HOST not up within ${WAIT}s ($(sinfo -h -o %T)); see $DIR/logs/slurmd.log"
fi

# ---- smoke job --------------------------------------------------------------------------------
rm -f "$DIR/logs/smoke.out"
t0=$(date +%s%N)
timeout "$WAIT" sbatch --wait --quiet --job-name=qv-smoke --time=1 \
  --output="$DIR/logs/smoke.out" --wrap 'echo "smoke job ran on $(hostname -s)"' ||
  fail "the smoke job did not finish within ${WAIT}s; see $DIR/logs/slurmctld.log, slurmd.log"
grep -q "smoke job ran" "$DIR/logs/smoke.out" || fail "the smoke job wrote no output"
say "up: $(cat "$DIR/logs/smoke.out") in $(awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }') s; logs in $DIR/logs"
