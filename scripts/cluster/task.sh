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
  local early_file=$root/batch/ended_early/$name
  local number total
  number=$((offset + index + 1))
  total=$(wc -l <"$root/batch/todo.tsv")
  # A run that is killed must not leave the signs of an earlier finished one.
  local inputs_file=$root/batch/inputs/$name
  rm -f -- "$status_file" "$out/metrics.json" "$early_file" "$inputs_file"
  mkdir -p -- "$out" "$root/batch/ended_early" "$root/batch/inputs" || fail "cannot create $out"
  local -a args
  vistrel_args "$name" "$video" "$gaze"
  local started=$SECONDS
  {
    printf 'task %s on %s, %s\n' "$name" "$HOSTNAME" "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
    print_command "$vistrel" "${args[@]}"
  } >"$log"
  # The frames the run should process, as the stream announces them (0 when unknown).
  local announced=0 probe
  probe=$("$vistrel" --probe "$video" "${vistrel_options[@]}" 2>/dev/null </dev/null) || true
  [[ $probe =~ ^frames=([0-9]{1,9})\  ]] && announced=$((10#${BASH_REMATCH[1]}))
  "$vistrel" "${args[@]}" >>"$log" 2>&1 </dev/null
  local status=$?
  local processed=""
  if [ "$status" -eq 0 ] && [ -f "$out/metrics.json" ]; then
    note_ended_early "$out/metrics.json" "$announced" "$early_file"
  fi
  # What this run read: a later manifest that names other inputs for the
  # video makes it a task to run again.
  printf '%s\t%s\n' "$video" "$gaze" | write_file "$inputs_file"
  printf '%s\n' "$status" | write_file "$status_file"
  local took=$((SECONDS - started))
  if task_done "$root" "$name" "$video" "$gaze"; then
    say "$name ($number of $total): done in $took s"
  elif [ -n "$processed" ]; then
    say "$name ($number of $total): ended early, $processed of $announced frames, in $took s (log: $log)"
  else
    say "$name ($number of $total): failed with exit status $status in $took s (log: $log)"
  fi
  return "$status"
}

# note_ended_early SUMMARY ANNOUNCED FILE: when the summary says its stream ended
# early (or, from a Vistrel that does not say, it processed fewer frames than
# the probe announced for this run), writes "PROCESSED ANNOUNCED" to FILE and
# sets processed and announced (the count the stream's header announces).
note_ended_early() {
  local summary=$1 file=$3 n said early=0
  n=$(sed -n 's/^ *"frames_processed": *\([0-9]*\).*/\1/p' -- "$summary" | head -n 1)
  [ -n "$n" ] || return 0
  n=$((10#$n))
  if grep -q '^ *"ended_early": ' -- "$summary"; then
    # The run knows the frames it was to take (--frames included).
    grep -q '^ *"ended_early": *true' -- "$summary" && early=1
  else
    [ "$announced" -gt 0 ] && [ "$n" -lt "$announced" ] && early=1
  fi
  said=$(sed -n 's/^ *"frames_announced": *\([0-9]*\).*/\1/p' -- "$summary" | head -n 1)
  [ -z "$said" ] || announced=$((10#$said))
  [ "$early" -eq 1 ] || return 0
  processed=$n
  printf '%s %s\n' "$processed" "$announced" | write_file "$file"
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
