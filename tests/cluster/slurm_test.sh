#!/usr/bin/env bash
# Runs a manifest of three short clips (one of them not a video) through a real
# single-node Slurm started here on 127.0.0.1: munged, slurmctld and slurmd with a
# slurm.conf of their own in a temporary folder, no accounting, no systemd.
# Checks the per-video folders, failed.tsv, the pooled dataset.json, the resume on
# a second submission, and that the pooled summary equals that of run-local over
# the same manifest. Stops the daemons it started by their process ids.
#
#   slurm_test.sh BIN_DIR DATA_DIR
# BIN_DIR holds Vistrel and vistrel-eval; DATA_DIR the sample clips.
# Exits 77 (skipped) where Slurm, munge or GNU parallel are not installed.
set -euo pipefail

bin=$1
data=$2
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts/cluster" && pwd)
# shellcheck source-path=SCRIPTDIR source=test_lib.sh
source "$here/test_lib.sh"
PATH=$PATH:/usr/sbin:/sbin

for p in munged slurmctld slurmd sbatch squeue scontrol parallel; do
  if ! command -v "$p" >/dev/null; then
    echo "SKIP: $p is not installed (bash scripts/setup.sh --cluster installs Slurm, munge and GNU parallel)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: slurmd runs jobs as their users only when started as root"
  exit 77
fi

tmp=$(mktemp -d /tmp/vistrel-slurm.XXXXXX)
chmod 755 "$tmp"
pids=()
ok=0
stop_daemons() {
  # Jobs still queued when a check failed would keep slurmd's job steps alive.
  if [ -n "${SLURM_CONF-}" ] && [ "${#pids[@]}" -gt 0 ]; then
    scancel --quiet --name=vistrel,vistrel-merge 2>/dev/null || true
  fi
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$ok" -eq 1 ]; then
    rm -rf "$tmp"
  else
    for f in slurmctld.log slurmd.log munged.log; do
      echo "--- last lines of $tmp/$f"
      tail -n 20 "$tmp/$f" 2>/dev/null || true
    done
    echo "(the test's files are kept in $tmp)"
  fi
}
trap stop_daemons EXIT

# --- A port pair that nothing listens on yet.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ctld_port=""
for base in 16817 26817 36817 46817; do
  if port_free "$base" && port_free "$((base + 1))"; then
    ctld_port=$base
    break
  fi
done
must "a free pair of ports for slurmctld and slurmd" test -n "$ctld_port"

# --- munged with a key of its own.
if command -v mungekey >/dev/null; then
  mungekey --create --keyfile="$tmp/munge.key"
else
  dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
fi
chmod 600 "$tmp/munge.key"
munged --foreground --force --socket="$tmp/munge.socket" --key-file="$tmp/munge.key" \
  --pid-file="$tmp/munged.pid" --seed-file="$tmp/munge.seed" --log-file="$tmp/munged.log" \
  >"$tmp/munged.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  [ -S "$tmp/munge.socket" ] && break
  sleep 0.2
done
must "munged serves its socket" test -S "$tmp/munge.socket"

# --- slurmctld and slurmd on 127.0.0.1.
mem_mb=$(awk '$1 == "MemTotal:" { print int($2 / 1024) - 512 }' /proc/meminfo)
mkdir -p "$tmp/state" "$tmp/spool"
cat >"$tmp/slurm.conf" <<EOF
ClusterName=vistreltest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$((ctld_port + 1))
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge.socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
ReturnToService=2
# Small, so that the three videos take two arrays.
MaxArraySize=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$mem_mb State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$tmp/slurm.conf
slurmctld -D -i >"$tmp/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -N localhost >"$tmp/slurmd.log" 2>&1 &
pids+=($!)
node_ready() {
  [[ $(sinfo -h -n localhost -o %T 2>/dev/null) =~ ^(idle|mixed|allocated)$ ]]
}
for _ in $(seq 120); do
  node_ready && break
  sleep 0.5
done
must "the node is up in Slurm" node_ready
if command -v ss >/dev/null; then
  only_loopback() {
    local addrs
    addrs=$(ss -ltnH "( sport = :$ctld_port or sport = :$((ctld_port + 1)) )" | awk '{ print $4 }')
    [ -n "$addrs" ] && ! grep -qv '^127\.0\.0\.1:' <<<"$addrs"
  }
  check "slurmctld and slurmd listen on 127.0.0.1 only" only_loopback
fi

# --- Three clips, one of them not a video, and a gaze folder for the first.
make_fixture "$tmp" "$data"
options=(--frames 3)

# Waits until none of the jobs of the latest submission to ROOT is in the queue.
wait_jobs() {
  local ids
  ids=$(cut -f 1 "$1/batch/jobs" | paste -sd, -)
  for _ in $(seq 600); do
    [ -n "$(squeue -h -o %i -j "$ids" 2>/dev/null)" ] || return 0
    sleep 0.5
  done
  echo "jobs $ids still queued after 300 s:"
  squeue
  return 1
}

root=$tmp/slurm
must "submit accepts the manifest" "$scripts/submit" "$tmp/manifest" "$root" --bin "$bin" \
  --max-concurrent 2 -- "${options[@]}" >"$tmp/submit1.out"
cat "$tmp/submit1.out"
check "submit names the jobs to watch" grep -q "watch them with: squeue -j " "$tmp/submit1.out"

# While the arrays are queued, run-local over the same root is refused: it would
# rewrite the task list under them.
queued=$(squeue -h -o %F | sort -u | paste -sd, -)
status=0
out=$("$scripts/run-local" "$tmp/manifest" "$root" --bin "$bin" -- "${options[@]}" 2>&1) || status=$?
if [ -n "$queued" ]; then
  check "run-local is refused while the submission's jobs are queued" \
    grep -Eq "^run-local: jobs [0-9,]+ of a submission into $root are still queued or running" <<<"$out"
  check "the refused run-local ends with 2" test "$status" -eq 2
fi

# A root Slurm cannot name is refused before anything is submitted.
status=0
out=$("$scripts/submit" "$tmp/manifest" "$tmp/back\\slash" --bin "$bin" -- "${options[@]}" 2>&1) || status=$?
check "submit refuses a root with a backslash" test "$status" -eq 2 -a "$out" = \
  "submit: the output root holds a backslash, which Slurm cannot take in its output paths: $tmp/back\\slash"
check "and submits nothing" test ! -e "$tmp/back\\slash" -a "$(squeue -h -o %F | sort -u | wc -l)" -le 3
check "the record names the two arrays and the merge" test "$(cut -f 2 "$root/batch/jobs")" = \
  "$(printf '%s\n' "array of videos 1-2 of 3" "array of video 3 of 3" "merge job")"

# The request submit printed is the one Slurm holds.
first_array=$(head -n 1 "$root/batch/jobs" | cut -f 1)
job_info=$(scontrol show job "$first_array")
request=$(sed -n 's/.*per task: time \([^,]*\), memory \([0-9]*\) MB.*/\1 \2/p' "$tmp/submit1.out")
read -r want_time want_mb <<<"$request"
check "the array's time limit is the estimate ($want_time)" \
  grep -Eq "TimeLimit=(0-)?${want_time#0-} " <<<"$job_info"
check "the array's memory is the estimate ($want_mb MB)" \
  grep -Eq "MinMemory(Node|CPU)=${want_mb}M" <<<"$job_info"

must "the arrays and the merge end" wait_jobs "$root"
cat "$root"/batch/slurm/merge_*.out

for v in Megamind vtest; do
  check "$v has its results in its own folder" has_results "$root" "$v"
done
check "every task ran under Slurm" test "$(find "$root/batch/slurm" -name 'array_*.out' | wc -l)" -eq 3
check "the broken clip ended with a failure status" \
  grep -Eq '^[1-9][0-9]*$' "$root/batch/status/broken"

check "failed.tsv lists the broken clip alone, with its status and log tail" only_broken_failed "$root" "$tmp"
check "the merge job printed the failure list" grep -q "$tmp/clips/broken.avi" "$root"/batch/slurm/merge_*.out
check "the finished videos are pooled into dataset.json" test -s "$root/dataset.json"
names_both() { grep -q Megamind "$root/dataset.json" && grep -q vtest "$root/dataset.json"; }
check "dataset.json names both finished videos" names_both

# --- Resume: only the broken clip runs again; then a manifest with nothing left to run.
before=$(finished_stamp "$root")
must "a second submission is accepted" "$scripts/submit" "$tmp/manifest" "$root" --bin "$bin" \
  -- "${options[@]}" >"$tmp/submit2.out"
cat "$tmp/submit2.out"
check "the second submission runs only the unfinished clip" grep -q "2 done before, 1 to run" "$tmp/submit2.out"
must "the second submission's jobs end" wait_jobs "$root"
check "the finished videos were not run again" test "$(finished_stamp "$root")" = "$before"
check "the broken clip is still listed" only_broken_failed "$root" "$tmp"

grep -v broken "$tmp/manifest" >"$tmp/manifest_done"
must "a submission with nothing to run is accepted" "$scripts/submit" "$tmp/manifest_done" "$root" \
  --bin "$bin" -- "${options[@]}" >"$tmp/submit3.out"
cat "$tmp/submit3.out"
check "with nothing to run only the merge is submitted" grep -q "nothing to run; merge job" "$tmp/submit3.out"
must "the lone merge job ends" wait_jobs "$root"
check "the lone merge lists no failure" test "$(wc -l <"$root/failed.tsv")" -eq 1
check "the finished videos are still untouched" test "$(finished_stamp "$root")" = "$before"

# --- The same manifest on this machine, one video after another.
local_root=$tmp/local
"$scripts/run-local" "$tmp/manifest" "$local_root" --bin "$bin" --jobs 1 -- "${options[@]}" \
  >"$tmp/local.out" 2>&1 || true
cat "$tmp/local.out"
# Every number but the time the runs took, and the paths but for their root.
comparable() { grep -Ev '^ *"[a-z_]*seconds": ' "$2" | sed "s|$1|ROOT|g"; }
same_summary() {
  diff <(comparable "$root" "$root/dataset.json") <(comparable "$local_root" "$local_root/dataset.json")
}
check "the pooled summary equals that of run-local" same_summary

finish
ok=1
