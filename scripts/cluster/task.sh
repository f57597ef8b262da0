#!/usr/bin/env bash
# One step of a batch, the same under Slurm (sbatch) and GNU parallel:
#
#   task.sh SCRIPTS_DIR run ROOT OFFSET [INDEX]
#       runs Vistrel on line OFFSET + INDEX (from 0) of ROOT/batch/todo.tsv, into
#       ROOT/<name>/, its console output into ROOT/batch/logs/<name>.log and its exit
#       status into ROOT/batch/status/<name>; INDEX defaults to SLURM_ARRAY_TASK_ID.
#       Exits with Vistrel's status.
#   task.sh SCRIPTS_DIR merge ROOT
#       pools the finished videos into ROOT/dataset.json and lists the others in
#       ROOT/failed.tsv; exits 0 when every video is done and pooled, else 1.
#
# Slurm runs a copy of this file from its spool folder, so the folder holding
# lib.sh comes as the first argument. submit and run-local write ROOT/batch first.
set -uo pipefail

prog=${2-task}
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$1/lib.sh" || exit 2
mode=${2-}
root=${3-}
[ -n "$root" ] || fail "usage: task.sh SCRIPTS_DIR run ROOT OFFSET [INDEX] | merge ROOT"

run_task() {
  local offset=$1 index=$2
  read_batch
  local line
  line=$(sed -n "$((offset + index + 1))p" -- "$root/batch/todo.tsv")
  [ -n "$line" ] || fail "no task $((offset + index)) in $root/batch/todo.tsv"
  local name video gaze
  IFS=$'\t' read -r name video gaze <<<"$line"

  local out=$root/$name status_file=$root/batch/status/$name log=$root/batch/logs/$name.log
  # A run that is killed must not leave the signs of an earlier finished one.
  rm -f -- "$status_file" "$out/metrics.json"
  mkdir -p -- "$out" || fail "cannot create $out"
  local -a args
  vistrel_args "$name" "$video" "$gaze"
  {
    printf 'task %s on %s, %s\n' "$name" "$HOSTNAME" "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
    print_command "$vistrel" "${args[@]}"
  } >"$log"
  "$vistrel" "${args[@]}" >>"$log" 2>&1 </dev/null
  local status=$?
  printf '%s\n' "$status" | write_file "$status_file"
  if task_done "$root" "$name"; then
    say "$name: done"
  else
    say "$name: failed with exit status $status (log: $log)"
  fi
  return "$status"
}

case $mode in
  run)
    [[ ${4-} =~ ^[0-9]+$ ]] || fail "run needs the offset of the task list"
    index=${5-${SLURM_ARRAY_TASK_ID-}}
    [[ $index =~ ^[0-9]+$ ]] || fail "run needs a task index (or SLURM_ARRAY_TASK_ID)"
    run_task "$((10#$4))" "$((10#$index))"
    ;;
  merge) merge_results ;;
  *) fail "unknown step ${mode@Q} (run or merge)" ;;
esac
