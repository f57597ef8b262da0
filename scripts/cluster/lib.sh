# shellcheck shell=bash disable=SC2034,SC2154
# (The variables below are shared with the scripts that source this file.)
#
# Shared by submit, run-local and task.sh: the manifest, the batch folder, the
# resume rule, the resource estimate and the merge. Sourced, never run; the
# sourcing script sets `prog` (its name in messages) first.
#
# One output root holds:
#   ROOT/<name>/                 one video's results (Vistrel --out); <name> is the
#                                name Vistrel gives them (Vistrel --output-name: the
#                                video's file name up to its last ".")
#   ROOT/dataset.json            the pooled summary of the finished videos
#   ROOT/failed.tsv              the videos that did not finish: video, status, log, last lines
#   ROOT/ended_early.tsv         the videos whose stream ended before its announced frames:
#                                video, frames processed, frames announced, log
#   ROOT/batch/tasks.tsv         every video of the manifest: name, video, gaze folder (TAB)
#   ROOT/batch/todo.tsv          the videos the latest submission runs, same columns
#   ROOT/batch/options           the Vistrel options, one word a line
#   ROOT/batch/programs          the Vistrel and vistrel-eval paths, one a line
#   ROOT/batch/with_maps         present when each run writes its maps to ROOT/<name>/maps/
#   ROOT/batch/jobs              the Slurm jobs of the latest submission, one a line as
#                                soon as sbatch has queued it: job id, TAB, what it runs
#                                ("array of videos 1-2 of 3": lines of todo.tsv; "merge job")
#   ROOT/batch/lock              flock'ed by run-local for its whole run and by submit
#                                while it submits; submit's queued jobs count through
#                                batch/jobs and squeue
#   ROOT/batch/ended_early/<name>  "PROCESSED ANNOUNCED" of a run whose stream ended early
#   ROOT/batch/logs/<name>.log   a task's console output
#   ROOT/batch/status/<name>     a task's exit status, written when Vistrel returns
#   ROOT/batch/slurm/            Slurm's own output of the array and merge jobs
#
# A video is done when ROOT/<name>/metrics.json exists, its status is 0 and its
# stream did not end early; done videos are never run again. A root whose videos
# have run takes no other options (resume rule: check_resume_options).

# Names that would land on the root's own files.
readonly kReservedNames=(batch dataset.json failed.tsv ended_early.tsv)
# How many closing lines of a task's log failed.tsv shows: enough to reach the
# line naming the failure past the run's closing summary.
readonly kLogLines=6
# How many videos one call of Vistrel --probe or --output-name takes: the
# command line stays short.
readonly kVideosPerCall=100
# The frame the per-frame cost was measured on (720 x 528, about 1 s a frame).
readonly kReferencePixels=$((720 * 528))

# Prints "PROG: MESSAGE" on standard error and ends with status 2 (bad input).
fail() {
  printf '%s: %s\n' "$prog" "$*" >&2
  exit 2
}

say() {
  printf '%s: %s\n' "$prog" "$*"
}

# A bad command line: the message, the script's usage (its function `usage`), status 2.
usage_error() {
  printf '%s: %s\n' "$prog" "$1" >&2
  usage >&2
  exit 2
}

# Refuses a word holding a line break: every list the batch writes is one item a line.
# reject_newline WHAT WORD
reject_newline() {
  if [[ $2 == *$'\n'* ]]; then
    fail "$1 contains a line break: $(printf '%q' "$2")"
  fi
}

# Prints the words as one shell command line that gives them back unchanged.
print_command() {
  printf '%q' "$1"
  shift
  [ $# -eq 0 ] || printf ' %q' "$@"
  printf '\n'
}

# Fails unless the option $1 has a value after it. value_of "$@"
value_of() {
  [ $# -ge 2 ] || fail "missing value after $1"
}

is_count() {
  [[ $1 =~ ^[0-9]+$ ]] && [ "$((10#$1))" -gt 0 ]
}

# The defaults of the options both commands share.
init_common_args() {
  bin_dir=$(cd "$here/../.." && pwd)/build
  dry_run=0
  with_maps=0
  positional=()
  vistrel_options=()
}

# Reads the options both commands share. Sets `used` to the number of words it
# took: 0 for a word it does not know. Fills bin_dir, dry_run, with_maps,
# positional, vistrel_options.
common_arg() {
  used=1
  case $1 in
    --bin)
      value_of "$@"
      bin_dir=$2
      used=2
      ;;
    --dry-run) dry_run=1 ;;
    --maps) with_maps=1 ;;
    --)
      shift
      vistrel_options=("$@")
      used=$(($# + 1))
      ;;
    -?*) used=0 ;;
    *) positional+=("$1") ;;
  esac
}

# Checks the two positional words and the shared options; sets manifest, root
# (absolute; not created) and the program paths vistrel and vistrel_eval.
check_common_args() {
  [ "${#positional[@]}" -eq 2 ] || usage_error "expected MANIFEST and OUTROOT, got ${#positional[@]} words"
  manifest=${positional[0]}
  root=${positional[1]}
  [ -n "$root" ] || fail "the output root is empty"
  root=$(absolute_path "$root")
  while [[ $root == */ && $root != / ]]; do root=${root%/}; done
  reject_newline "the manifest path" "$manifest"
  reject_newline "the output root" "$root"
  reject_newline "the --bin folder" "$(absolute_path "$bin_dir")"
  local w
  for w in "${vistrel_options[@]}"; do reject_newline "a Vistrel option" "$w"; done
  vistrel=$(absolute_path "$bin_dir/Vistrel")
  vistrel_eval=$(absolute_path "$bin_dir/vistrel-eval")
  local p
  for p in "$vistrel" "$vistrel_eval"; do
    if [ ! -f "$p" ] || [ ! -x "$p" ]; then
      fail "no program $p (build it, or name its folder with --bin)"
    fi
  done
  check_vistrel_options "${vistrel_options[@]}"
}

# The path made absolute against the working directory, without resolving links.
absolute_path() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$PWD" "$1" ;;
  esac
}

# Has Vistrel read the options (--check-options: it opens nothing) and refuses
# those that would break the batch: -p, -c and --out come from the manifest;
# --metrics would move the summary away from where the resume and the merge
# look; --maps DIR would put every video's maps in one folder (the batch's own
# --maps gives each video its own); --help, --version, --probe and
# --check-options would run nothing. Sets threads to the value of --threads
# (empty when not given).
check_vistrel_options() {
  local line
  line=$("$vistrel" --check-options "$@" 2>&1) || fail "Vistrel refuses the options after --: $line"
  threads=""
  local -a given
  read -r -a given <<<"$line"
  local w
  for w in "${given[@]}"; do
    case $w in
      -p | -c | --out)
        fail "give no $w among the Vistrel options: each task sets it from the manifest"
        ;;
      --metrics)
        fail "give no --metrics among the Vistrel options: each video's metrics go to OUTROOT/<video>/"
        ;;
      --maps)
        fail "give no --maps DIR among the Vistrel options: every video would write into DIR; the batch's own --maps writes OUTROOT/<video>/maps/"
        ;;
      --help | --version | --probe | --check-options)
        fail "give no $w among the Vistrel options: the tasks would run nothing"
        ;;
      --threads=*) threads=${w#--threads=} ;;
    esac
  done
}

# Has Vistrel read a whole task command line as the tasks give it (the batch
# adds -p, -c and --out to the options): that of a video with a gaze folder
# when there is one. Call after read_manifest.
check_task_command() {
  local i=0 k
  for k in "${!task_gazes[@]}"; do
    if [ -n "${task_gazes[k]}" ]; then
      i=$k
      break
    fi
  done
  vistrel_args "${task_names[i]}" "${task_videos[i]}" "${task_gazes[i]}"
  local line
  line=$("$vistrel" --check-options "${args[@]}" 2>&1) ||
    fail "Vistrel refuses the command line of the task of ${task_names[i]}: $line"
}

# Runs every video with THREADS threads unless the Vistrel options set --threads:
# a run's default of every core would crowd the others on the node.
settle_threads() {
  if [ -z "$threads" ]; then
    threads=$1
    vistrel_options+=(--threads "$threads")
  fi
}

# Sets task_names to the names Vistrel gives the results of task_videos (its
# --output-name, which opens nothing): each video's folder under the root.
result_names() {
  task_names=()
  local from k line
  local -a chunk words lines
  for ((from = 0; from < ${#task_videos[@]}; from += kVideosPerCall)); do
    chunk=("${task_videos[@]:from:kVideosPerCall}")
    words=()
    for k in "${!chunk[@]}"; do words+=(--output-name "${chunk[k]}"); done
    mapfile -t lines < <("$vistrel" "${words[@]}" 2>&1 </dev/null)
    for k in "${!chunk[@]}"; do
      line=${lines[k]-}
      [[ $line == name=*" video=${chunk[k]}" ]] ||
        fail "Vistrel --output-name did not name ${chunk[k]}: ${line:-no answer}"
      line=${line#name=}
      task_names+=("${line%" video=${chunk[k]}"}")
    done
  done
}

# Reads the manifest into task_names, task_videos and task_gazes (paths made
# absolute against the manifest's folder). Each line is a video, optionally a
# TAB and its gaze folder; blank lines and lines starting with # are skipped.
# The first wrong line ends the command with one message naming it: first the
# lines whose files are wrong, then those whose result names are (Vistrel names
# them all at once).
read_manifest() {
  local file=$1
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then fail "cannot read the manifest $file"; fi
  local dir
  dir=$(cd -- "$(dirname -- "$file")" && pwd) || fail "cannot enter the folder of the manifest $file"
  reject_newline "the manifest's folder" "$dir"
  task_names=()
  task_videos=()
  task_gazes=()
  local -a line_numbers=()
  local line video gaze n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    line=${line%$'\r'}
    local where="$file:$n"
    [[ $line =~ ^[[:space:]]*$ ]] && continue
    if [[ $line =~ ^[[:space:]]*# ]]; then
      # A comment, unless it names a file: a video whose name starts with #
      # is not skipped without a word.
      video=${line%%$'\t'*}
      [[ $video == /* ]] || video=$dir/$video
      [ ! -f "$video" ] || fail "$where: this comment names the file $video: write ./${line%%$'\t'*} to run it, or reword the comment"
      continue
    fi
    video=${line%%$'\t'*}
    gaze=""
    if [[ $line == *$'\t'* ]]; then
      gaze=${line#*$'\t'}
      [[ $gaze != *$'\t'* ]] || fail "$where: more than one tab (a video, then a tab and its gaze folder)"
      [ -n "$gaze" ] || fail "$where: a tab but no gaze folder after it"
      [ -n "$video" ] || fail "$where: a gaze folder but no video before it"
    fi
    [[ $video == /* ]] || video=$dir/$video
    [ -e "$video" ] || fail "$where: no such video: $video"
    [ -f "$video" ] || fail "$where: not a file: $video"
    [ -r "$video" ] || fail "$where: cannot read the video $video"
    if [ -n "$gaze" ]; then
      [[ $gaze == /* ]] || gaze=$dir/$gaze
      [ -d "$gaze" ] || fail "$where: no such gaze folder: $gaze"
    fi
    task_videos+=("$video")
    task_gazes+=("$gaze")
    line_numbers+=("$n")
  done <"$file"
  [ "${#task_videos[@]}" -gt 0 ] || fail "$file: no videos in the manifest"

  result_names
  local -A line_of_name=()
  local i name reserved
  for i in "${!task_videos[@]}"; do
    name=${task_names[i]}
    video=${task_videos[i]}
    n=${line_numbers[i]}
    local where="$file:$n"
    case $name in
      "" | . | .. | */*) fail "$where: the video $video leaves no name for its result folder" ;;
    esac
    for reserved in "${kReservedNames[@]}"; do
      [ "$name" != "$reserved" ] || fail "$where: the video $video would take the result folder $name, which the batch itself uses; rename the video"
    done
    if [ -n "${line_of_name[$name]+set}" ]; then
      fail "$where: the video $video has the name $name, like the video on line ${line_of_name[$name]}: both would write to the result folder $name; rename one"
    fi
    line_of_name[$name]=$n
  done
}

# task_done ROOT NAME VIDEO GAZE: true when the video's summary exists, its run
# ended with 0, its stream did not end before the frames it announced, and it
# read the video and gaze folder the manifest names now (batch/inputs/NAME, as
# the task recorded them; a run recorded before there were such records is
# taken as it is).
task_done() {
  [ -f "$1/$2/metrics.json" ] && [ "$(cat -- "$1/batch/status/$2" 2>/dev/null)" = 0 ] &&
    [ ! -e "$1/batch/ended_early/$2" ] &&
    { [ ! -e "$1/batch/inputs/$2" ] || [ "$(cat -- "$1/batch/inputs/$2" 2>/dev/null)" = "$3"$'\t'"$4" ]; }
}

# The option words that decide a run's results: all but --threads and its value
# (a run's results do not depend on its threads). Prints them one a line.
result_options() {
  local skip=0 w
  for w; do
    if [ "$skip" -eq 1 ]; then
      skip=0
      continue
    fi
    case $w in
      --threads) skip=1 ;;
      --threads=*) ;;
      *) printf '%s\n' "$w" ;;
    esac
  done
}

# The resume rule: once a video of ROOT has a summary, every later run or
# submission into ROOT takes the options it was made with (the Vistrel options
# word for word but for --threads, and --maps or not), so that what batch/
# records is what every summary was made with. Refuses others in one line.
check_resume_options() {
  [ -f "$root/batch/options" ] && [ -f "$root/batch/tasks.tsv" ] || return 0
  local name video gaze ran=""
  while IFS=$'\t' read -r name video gaze; do
    if [ -f "$root/$name/metrics.json" ]; then
      ran=$name
      break
    fi
  done <"$root/batch/tasks.tsv"
  [ -n "$ran" ] || return 0
  local -a before
  mapfile -t before <"$root/batch/options"
  local was_maps=0
  [ ! -e "$root/batch/with_maps" ] || was_maps=1
  local old new
  old=$(result_options "${before[@]}")
  new=$(result_options "${vistrel_options[@]}")
  if [ "$old" != "$new" ] || [ "$was_maps" -ne "$with_maps" ]; then
    local -a old_words new_words
    mapfile -t old_words <<<"$old"
    mapfile -t new_words <<<"$new"
    [ "$was_maps" -eq 0 ] || old_words=(--maps -- "${old_words[@]}")
    [ "$with_maps" -eq 0 ] || new_words=(--maps -- "${new_words[@]}")
    fail "$root holds results made with other options (${old_words[*]:-none}; now ${new_words[*]:-none}, --threads aside): resume with the same options, or give a new output root"
  fi
}

# Takes ROOT/batch/lock for as long as this script runs (file descriptor 9), then
# refuses a root whose latest submission still has jobs in Slurm's queue: a run
# or a submission would rewrite the task list under a queued array. run-local
# holds the lock for its whole run, submit while it submits.
lock_root() {
  command -v flock >/dev/null || fail "flock not found (util-linux): the batch needs it to lock $root"
  mkdir -p -- "$root/batch" || fail "cannot create $root/batch"
  exec 9>>"$root/batch/lock" || fail "cannot open $root/batch/lock"
  flock -n 9 || fail "another run-local or submit is working in $root"
  [ -s "$root/batch/jobs" ] || return 0
  local -a ids=()
  local line
  # The job id is the first field (a record of before there was a second one holds the id alone).
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] || ids+=("${line%%$'\t'*}")
  done <"$root/batch/jobs" || fail "cannot read $root/batch/jobs"
  [ "${#ids[@]}" -gt 0 ] || return 0
  local listed=${ids[*]}
  command -v squeue >/dev/null ||
    fail "jobs ${listed// /,} were submitted into $root and squeue is not here to tell whether they have ended; run where squeue works, or remove $root/batch/jobs once they have"
  local queue
  # The whole queue, array tasks under their array's id: an id Slurm has
  # forgotten is no error, a controller that does not answer is.
  queue=$(squeue -h -o %F 2>&1) ||
    fail "squeue cannot tell whether jobs ${listed// /,} of a submission into $root have ended: $(head -n 1 <<<"$queue")"
  local id q
  local -a queued=()
  for id in "${ids[@]}"; do
    while read -r q; do
      if [ "$q" = "$id" ]; then
        queued+=("$id")
        break
      fi
    done <<<"$queue"
  done
  if [ "${#queued[@]}" -gt 0 ]; then
    listed=${queued[*]}
    fail "jobs ${listed// /,} of a submission into $root are still queued or running; wait for them (squeue -j ${listed// /,}) or cancel them (scancel $listed) first"
  fi
}

# Sets pending to the indices of the manifest's videos that are not done.
find_pending() {
  pending=()
  local i
  for i in "${!task_names[@]}"; do
    task_done "$root" "${task_names[i]}" "${task_videos[i]}" "${task_gazes[i]}" || pending+=("$i")
  done
}

# Writes standard input to FILE under a temporary name, then renames it into place.
write_file() {
  local tmp
  tmp=$(mktemp "$1.XXXXXX") || exit 1
  if ! cat >"$tmp" || ! mv -f -- "$tmp" "$1"; then
    rm -f -- "$tmp"
    fail "cannot write $1"
  fi
}

# The task list lines (name TAB video TAB gaze) of the given manifest indices.
task_lines() {
  local i
  for i; do printf '%s\t%s\t%s\n' "${task_names[i]}" "${task_videos[i]}" "${task_gazes[i]}"; done
}

# Sets args to the Vistrel arguments of one video: vistrel_args NAME VIDEO GAZE.
vistrel_args() {
  args=(-p "$2")
  [ -z "$3" ] || args+=(-c "$3")
  args+=("${vistrel_options[@]}")
  [ "$with_maps" -eq 0 ] || args+=(--maps "$root/$1/maps")
  args+=(--out "$root/$1")
}

# Prints the Vistrel command line of the first video to run (a dry run's sample).
print_first_task() {
  [ "${#pending[@]}" -gt 0 ] || return 0
  local i=${pending[0]}
  vistrel_args "${task_names[i]}" "${task_videos[i]}" "${task_gazes[i]}"
  say "the first task runs:"
  print_command "$vistrel" "${args[@]}"
}

# Creates ROOT/batch and writes what the tasks and the merge read.
write_batch() {
  mkdir -p -- "$root/batch/logs" "$root/batch/status" "$root/batch/slurm" "$root/batch/ended_early" \
    "$root/batch/inputs" ||
    fail "cannot create $root/batch"
  task_lines "${!task_names[@]}" | write_file "$root/batch/tasks.tsv"
  task_lines "${pending[@]}" | write_file "$root/batch/todo.tsv"
  if [ "${#vistrel_options[@]}" -gt 0 ]; then
    printf '%s\n' "${vistrel_options[@]}" | write_file "$root/batch/options"
  else
    write_file "$root/batch/options" </dev/null
  fi
  printf '%s\n' "$vistrel" "$vistrel_eval" | write_file "$root/batch/programs"
  if [ "$with_maps" -eq 1 ]; then
    write_file "$root/batch/with_maps" </dev/null
  else
    rm -f -- "$root/batch/with_maps"
  fi
}

# Reads what write_batch wrote: vistrel_options, vistrel, vistrel_eval, with_maps.
read_batch() {
  [ -f "$root/batch/programs" ] || fail "no batch in $root (start it with submit or run-local)"
  mapfile -t vistrel_options <"$root/batch/options"
  local -a programs
  mapfile -t programs <"$root/batch/programs"
  vistrel=${programs[0]}
  vistrel_eval=${programs[1]}
  with_maps=0
  [ ! -e "$root/batch/with_maps" ] || with_maps=1
}

# Seconds as Slurm's D-HH:MM:SS.
slurm_time() {
  local s=$1
  printf '%d-%02d:%02d:%02d' $((s / 86400)) $((s % 86400 / 3600)) $((s % 3600 / 60)) $((s % 60))
}

# Probes the given manifest indices and sets est_seconds and est_mb, the time
# and memory of the costliest of them (all tasks of an array share one
# request), and est_from, a line saying which videos decided. A video that
# cannot be probed counts as empty: its task fails at once anyway. Vistrel
# --probe, given the batch's Vistrel options, prints for each video the frames
# a run would process (0 when unknown), its frame size and the memory a task
# asks for, as its thread plan has it (see memoryEstimateMb of Vistrel):
#   frames=N width=W height=H ... memory_mb=M video=PATH
# The time is the batch's own rule, from the frames and the pixels:
#   time = 2 x 1.2 s x frames x (width x height) / (720 x 528) + 300 s, in whole minutes
estimate_resources() {
  local -a indices=("$@") chunk lines
  local i k from line frames width height mb work pixels max_work=-1 max_pixels=-1
  local max_mb=0 longest largest
  local -a unknown=()
  for ((from = 0; from < ${#indices[@]}; from += kVideosPerCall)); do
    chunk=("${indices[@]:from:kVideosPerCall}")
    local -a probe_args=()
    for i in "${chunk[@]}"; do probe_args+=(--probe "${task_videos[i]}"); done
    # A video that cannot be opened ends the probe with 1; its line says so.
    mapfile -t lines < <("$vistrel" "${probe_args[@]}" "${vistrel_options[@]}" 2>/dev/null </dev/null)
    k=0
    for i in "${chunk[@]}"; do
      line=${lines[k]-}
      k=$((k + 1))
      [[ $line == *" video=${task_videos[i]}" ]] || continue
      [[ $line =~ ^frames=([0-9]{1,9})\ width=([0-9]{1,6})\ height=([0-9]{1,6})\ .*\ memory_mb=([0-9]{1,9})\ video= ]] || continue
      frames=$((10#${BASH_REMATCH[1]}))
      width=$((10#${BASH_REMATCH[2]}))
      height=$((10#${BASH_REMATCH[3]}))
      mb=$((10#${BASH_REMATCH[4]}))
      [ "$frames" -gt 0 ] || unknown+=("${task_names[i]}")
      work=$((frames * width * height))
      pixels=$((width * height))
      if [ "$work" -gt "$max_work" ]; then
        max_work=$work
        longest="${task_names[i]}, $frames frames of ${width}x$height"
      fi
      if [ "$pixels" -gt "$max_pixels" ]; then
        max_pixels=$pixels
        largest="${width}x$height"
      fi
      if [ "$mb" -gt "$max_mb" ]; then max_mb=$mb; fi
    done
  done
  if [ "$max_work" -lt 0 ]; then
    est_from="none of the videos could be probed: the minimum"
    max_work=0
    # What a run asks for beside its frames (Vistrel's fixed part).
    max_mb=300
  else
    est_from="the longest video: $longest; the largest frames: $largest"
  fi
  if [ "${#unknown[@]}" -gt 0 ]; then
    est_from+="; frame count unknown, counted as 0, for ${unknown[*]}: give --time"
  fi
  est_seconds=$(((24 * max_work + 10 * kReferencePixels - 1) / (10 * kReferencePixels) + 300))
  # Slurm keeps time limits in whole minutes.
  est_seconds=$(((est_seconds + 59) / 60 * 60))
  est_mb=$max_mb
}

# Pools the finished videos of ROOT into ROOT/dataset.json with vistrel-eval
# merge, writes ROOT/failed.tsv (the others, in manifest order) and prints it.
# Returns 0 when every video is done and the merge succeeded, else 1.
merge_results() {
  read_batch
  local -a summaries=()
  local name video gaze status log last failed=0 early=0 total=0 processed announced
  local report="video"$'\t'"status"$'\t'"log"$'\t'"last lines of the log"$'\n'
  local early_report="video"$'\t'"frames processed"$'\t'"frames announced"$'\t'"log"$'\n'
  while IFS=$'\t' read -r name video gaze; do
    total=$((total + 1))
    if task_done "$root" "$name" "$video" "$gaze"; then
      summaries+=("$root/$name/metrics.json")
      continue
    fi
    # A stream that ended before its announced frames: the run completed, its
    # summary covers part of the video; listed apart and not pooled.
    if [ -f "$root/$name/metrics.json" ] && [ "$(cat -- "$root/batch/status/$name" 2>/dev/null)" = 0 ] &&
      read -r processed announced 2>/dev/null <"$root/batch/ended_early/$name"; then
      early=$((early + 1))
      early_report+="$video"$'\t'"$processed"$'\t'"$announced"$'\t'"batch/logs/$name.log"$'\n'
      continue
    fi
    failed=$((failed + 1))
    status=$(cat -- "$root/batch/status/$name" 2>/dev/null) || status="not run"
    [ -f "$root/$name/metrics.json" ] || [ "$status" != 0 ] || status="0 without a summary"
    log=batch/logs/$name.log
    last=$(tail -n "$kLogLines" -- "$root/$log" 2>/dev/null |
      awk '{ gsub(/[\t\r]/, " ") } NR > 1 { printf " | " } { printf "%s", $0 }')
    report+="$video"$'\t'"$status"$'\t'"$log"$'\t'"$last"$'\n'
  done <"$root/batch/tasks.tsv"
  printf '%s' "$report" | write_file "$root/failed.tsv"
  printf '%s' "$early_report" | write_file "$root/ended_early.tsv"

  local result=0
  if [ "$failed" -eq 0 ] && [ "$early" -eq 0 ]; then
    say "all $total videos done"
  fi
  if [ "$failed" -gt 0 ]; then
    say "$failed of $total videos not done ($root/failed.tsv):"
    printf '%s' "$report"
    result=1
  fi
  if [ "$early" -gt 0 ]; then
    say "$early of $total videos ended before the frames they announce, not pooled ($root/ended_early.tsv):"
    printf '%s' "$early_report"
    result=1
  fi
  # A summary of other videos must not outlive a merge that fails or has nothing to pool.
  rm -f -- "$root/dataset.json"
  if [ "${#summaries[@]}" -eq 0 ]; then
    say "no video finished: no dataset.json"
    return 1
  fi
  if "$vistrel_eval" merge "${summaries[@]}" --out "$root/dataset.json"; then
    say "${#summaries[@]} summaries pooled into $root/dataset.json"
  else
    say "vistrel-eval merge failed; the summaries are in $root/<video>/metrics.json"
    result=1
  fi
  return "$result"
}
