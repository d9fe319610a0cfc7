#!/usr/bin/env bash
# The what-if on a real Slurm cluster: a one-node cluster on localhost (munged,
# slurmctld and slurmd, each with its own configuration, key, socket, ports and spool
# in a folder of its own), a grid of 48 combinations over two nights run by
# nightbeacon-whatif-slurm as 4 array tasks and a dependent merge job, and the merged
# table compared byte for byte with the single machine's. Every daemon it started and
# every file it made is gone when it ends, whichever way it ends.
# Usage: slurm_test.sh NIGHTBEACON-WHATIF NIGHTBEACON-WHATIF-SLURM SCORED_NIGHT
# Exit 77 (skipped) when this machine cannot run the cluster: not root, or Slurm and
# munge not installed (make deps installs them).
set -uo pipefail
Whatif=$(realpath "$1")
Submit=$(realpath "$2")
Scored_Night=$(realpath "$3")

skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || skip "the cluster's daemons run as root here, and this is not root"
for Program in munged slurmctld slurmd sbatch squeue scontrol; do
    command -v "$Program" >/dev/null || skip "$Program is not installed (Debian: slurm-wlm, munge)"
done

Work=$(mktemp -d /tmp/nightbeacon-slurm-XXXXXX)
chmod 755 "$Work"
Pids=()
cleanup() {
    # The daemons we started, by their own pids only, then their files.
    local Pid
    for Pid in "${Pids[@]}"; do
        kill "$Pid" 2>/dev/null
    done
    for Pid in "${Pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$Pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$Pid" 2>/dev/null
    done
    rm -rf "$Work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for Log in "$Work"/log/*.log "$Work"/out/*.log; do
        [ -f "$Log" ] && { echo "---- $Log" >&2; tail -20 "$Log" >&2; }
    done
    exit 1
}
# A pid from a daemon's pid file, once the daemon has written it.
pid_of() {
    for _ in $(seq 100); do
        [ -s "$1" ] && { cat "$1"; return 0; }
        sleep 0.1
    done
    return 1
}
# A TCP port on localhost that nothing listens on.
free_port() {
    local Port
    for _ in $(seq 100); do
        Port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$Port") 2>/dev/null || { echo "$Port"; return 0; }
    done
    return 1
}

mkdir -p "$Work/munge" "$Work/state" "$Work/spool" "$Work/log" "$Work/out"
chmod 700 "$Work/munge"
head -c 1024 /dev/urandom >"$Work/munge/munge.key"
chmod 400 "$Work/munge/munge.key"
munged --force --socket="$Work/munge/socket" --key-file="$Work/munge/munge.key" --pid-file="$Work/munge/munged.pid" \
    --log-file="$Work/log/munged.log" --seed-file="$Work/munge/seed" || fail "munged did not start"
Pid=$(pid_of "$Work/munge/munged.pid") || fail "munged wrote no pid"
Pids+=("$Pid")
# slurmd reaches the socket as the job's user: root here, but the folder must be open.
chmod 755 "$Work/munge"

Ctld_Port=$(free_port) || fail "no free port"
Node_Port=$(free_port) || fail "no free port"
cat >"$Work/slurm.conf" <<EOF
ClusterName=nightbeacon-test
SlurmctldHost=localhost
SlurmctldPort=$Ctld_Port
SlurmdPort=$Node_Port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$Work/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$Work/state
SlurmdSpoolDir=$Work/spool
SlurmctldPidFile=$Work/slurmctld.pid
SlurmdPidFile=$Work/slurmd.pid
SlurmctldLogFile=$Work/log/slurmctld.log
SlurmdLogFile=$Work/log/slurmd.log
PlugStackConfig=$Work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
NodeName=nightbeacon-node NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=nightbeacon-node Default=YES MaxTime=INFINITE State=UP
EOF
: >"$Work/plugstack.conf"
export SLURM_CONF="$Work/slurm.conf"
slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
Pid=$(pid_of "$Work/slurmctld.pid") || fail "slurmctld wrote no pid"
Pids+=("$Pid")
slurmd -f "$SLURM_CONF" -N nightbeacon-node || fail "slurmd did not start"
Pid=$(pid_of "$Work/slurmd.pid") || fail "slurmd wrote no pid"
Pids+=("$Pid")
for _ in $(seq 100); do
    sinfo -h -N -o %t 2>/dev/null | grep -q idle && break
    sleep 0.2
done
sinfo -h -N -o %t | grep -q idle || fail "the node did not come up: $(sinfo -N 2>&1)"

# Two nights of two hours at 32 samples a second; 48 combinations of which some the
# dialog refuses.
cd "$Work" || fail "no work folder"
"$Scored_Night" night1.edf night1.txt 1 2 32 || fail "cannot make night 1"
"$Scored_Night" night2.edf night2.txt 2 2 32 || fail "cannot make night 2"
printf '# two nights\nnight1.edf night1.txt\nnight2.edf night2.txt\n' >nights.txt
Study=(--nights nights.txt --set rem-threshold=3..6 --set min-rem-gap=200,300,600 --set led-delay=10,30,60,120)
"$Whatif" --csv --per-night "${Study[@]}" >single.csv || fail "the single run failed"
"$Whatif" "${Study[@]}" >single.txt || fail "the single run failed"
# The head, 48 rows and a line on each night's pace.
[ "$(wc -l <single.txt)" -eq 51 ] || fail "the grid is not 48 rows: $(cat single.txt)"

timeout 300 "$Submit" --tasks 4 --output out --whatif "$Whatif" --wait -- --csv --per-night "${Study[@]}" \
    >submit.txt 2>&1 || fail "the jobs did not end well: $(cat submit.txt)"
for Part in 1 2 3 4; do
    grep -q "^part $Part of 4 " "out/shard-$Part.out" || fail "shard $Part is not part $Part of 4"
done
cmp single.csv out/whatif.out || fail "the merged CSV differs from the single run's"
"$Whatif" --merge out/shard-*.out >merged.txt || fail "merging the shards again failed"
cmp single.txt merged.txt || fail "the merged table differs from the single run's"
Runs=$(grep -c '^result ' out/shard-*.out | awk -F: '{ Sum += $2 } END { print Sum }')
echo "slurm: 4 array tasks ran $Runs runs; the merged table and CSV are the single run's"
