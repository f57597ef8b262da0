#!/usr/bin/env bash
# Tests of scripts/cluster that need no Slurm.
#
#   run_local_test.sh checks BIN_DIR DATA_DIR
#       wrong manifests and options are refused with one line naming what is
#       wrong; the dry runs show the requests and the resolved paths; submit
#       through a stand-in sbatch and squeue records every queued job at once.
#   run_local_test.sh run BIN_DIR DATA_DIR
#       run-local over three short clips (one of them not a video): results,
#       failed.tsv, dataset.json, the resume, a task that never ended.
#       Exits 77 (skipped) where GNU parallel is not installed.
# BIN_DIR holds Vistrel and vistrel-eval; DATA_DIR the sample clips.
set -euo pipefail

mode=$1
bin=$2
data=$3
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts/cluster" && pwd)
# shellcheck source-path=SCRIPTDIR source=test_lib.sh
source "$here/test_lib.sh"

tmp=$(mktemp -d /tmp/vistrel-cluster.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Files the manifests of the refusal cases name.
c=$tmp/case
mkdir -p "$c/sub" "$c/gaze" "$c/nobin"
for f in a.avi b.avi batch.avi .avi sub/a.mp4 '#c.avi'; do echo "not read" >"$c/$f"; done

# refused WHAT MANIFEST_TEXT EXPECTED_LINE [SUBMIT ARGS...]: submit --dry-run
# over a manifest of that text ends with status 2, its first line on standard
# error is the expected one, and it writes nothing.
refused() {
  local what=$1 text=$2 want=$3
  shift 3
  printf '%b' "$text" >"$c/m"
  local err status=0
  err=$("$scripts/submit" "$c/m" "$c/out" --bin "$bin" --dry-run "$@" 2>&1 >/dev/null) || status=$?
  check "$what" test "$status" -eq 2 -a "$(head -n 1 <<<"$err")" = "submit: $want" -a ! -e "$c/out"
}

check_refusals() {
  refused "a missing video is named with its line" 'a.avi\nmissing.avi\n' \
    "$c/m:2: no such video: $c/missing.avi"
  refused "lines are counted through comments, blank lines and CR LF endings" \
    '# clips\r\n\r\na.avi\r\nmissing.avi\r\n' "$c/m:4: no such video: $c/missing.avi"
  refused "two videos of one name are refused" 'a.avi\nb.avi\nsub/a.mp4\n' \
    "$c/m:3: the video $c/sub/a.mp4 has the name a, like the video on line 1: both would write to the result folder a; rename one"
  refused "a tab needs a gaze folder after it" 'a.avi\t\n' "$c/m:1: a tab but no gaze folder after it"
  refused "a line holds at most one tab" 'a.avi\tgaze\tgaze\n' \
    "$c/m:1: more than one tab (a video, then a tab and its gaze folder)"
  refused "a gaze folder needs a video before it" '\tgaze\n' "$c/m:1: a gaze folder but no video before it"
  refused "a missing gaze folder is named" 'a.avi\tgone\n' "$c/m:1: no such gaze folder: $c/gone"
  refused "a folder is not a video" 'sub\n' "$c/m:1: not a file: $c/sub"
  refused "a manifest of comments only is refused" '# nothing yet\n\n   \n' "$c/m: no videos in the manifest"
  refused "a comment that names a video is refused, not skipped" '# clips\na.avi\n#c.avi\tgaze\n' \
    "$c/m:3: this comment names the file $c/#c.avi: write ./#c.avi to run it, or reword the comment"
  refused "./ runs a video whose name starts with #" './#c.avi\nmissing.avi\n' \
    "$c/m:2: no such video: $c/missing.avi"
  refused "a video may not take the batch's own folder" 'batch.avi\n' \
    "$c/m:1: the video $c/batch.avi would take the result folder batch, which the batch itself uses; rename the video"
  refused "a video needs a name before its extension" '.avi\n' \
    "$c/m:1: the video $c/.avi leaves no name for its result folder"
  refused "the tasks set -p themselves" 'a.avi\n' \
    "give no -p among the Vistrel options: each task sets it from the manifest" -- -p a.avi
  refused "the tasks set --out themselves" 'a.avi\n' \
    "give no --out among the Vistrel options: each task sets it from the manifest" -- --frames 3 --out x
  refused "the summary stays where the resume looks" 'a.avi\n' \
    "give no --metrics among the Vistrel options: each video's metrics go to OUTROOT/<video>/" -- --metrics m
  refused "the maps of all videos may not share one folder" 'a.avi\n' \
    "give no --maps DIR among the Vistrel options: every video would write into DIR; the batch's own --maps writes OUTROOT/<video>/maps/" -- --maps m
  refused "a value Vistrel refuses is named as Vistrel names it" 'a.avi\n' \
    "Vistrel refuses the options after --: --gt-sigma takes a number of pixels above 0 and at most 1000, not \"0x10\"" \
    -- --gt-sigma 0x10
  refused "a long option's value may not be the next option" 'a.avi\n' \
    "Vistrel refuses the options after --: --frames needs a value" -- --frames --threads 2
  refused "options that make Vistrel run nothing are refused" 'a.avi\n' \
    "give no --probe among the Vistrel options: the tasks would run nothing" -- --probe a.avi
  refused "a task's whole command line is checked, with the -p and -c the batch adds" 'a.avi\tgaze\n' \
    "Vistrel refuses the command line of the task of a: Nine or more words of short options and values: at most four pairs" \
    -- -o 1 -w 0.2 -o 2
  refused "the concurrency is a count" 'a.avi\n' \
    "--max-concurrent needs a whole number above 0, not '0'" --max-concurrent 0
  refused "the time is in Slurm's format" 'a.avi\n' \
    "--time takes Slurm's format (MINUTES, HH:MM:SS or D-HH:MM:SS), not '5h'" --time 5h
  refused "the memory is in megabytes" 'a.avi\n' \
    "--mem takes megabytes (or a number with K, M, G or T), not '1.5G'" --mem 1.5G
  refused "an option needs its value" 'a.avi\n' "missing value after --partition" --partition
  refused "an unknown option is named" 'a.avi\n' "unknown option --frobnicate" --frobnicate
  refused "the programs must exist" 'a.avi\n' \
    "no program $c/nobin/Vistrel (build it, or name its folder with --bin)" --bin "$c/nobin"

  local err status=0
  printf 'a.avi\n' >"$c/m"
  err=$("$scripts/submit" "$c/m" "$c/out\\x" --bin "$bin" --dry-run 2>&1) || status=$?
  check "submit refuses an output root Slurm cannot name" test "$status" -eq 2 -a "$err" = \
    "submit: the output root holds a backslash, which Slurm cannot take in its output paths: $c/out\\x"
  status=0
  err=$("$scripts/submit" "$c/none" "$c/out" --bin "$bin" --dry-run 2>&1) || status=$?
  check "a missing manifest is named" test "$status" -eq 2 -a "$err" = "submit: cannot read the manifest $c/none"
  status=0
  err=$("$scripts/submit" "$c/m" "$c/out"$'\n'"x" --bin "$bin" --dry-run 2>&1) || status=$?
  check "an output root with a line break is refused" \
    test "$status" -eq 2 -a "$err" = "submit: the output root contains a line break: $(printf '%q' "$c/out"$'\n'x)"
  status=0
  err=$("$scripts/run-local" "$c/m" "$c/out" --bin "$bin" --jobs x 2>&1) || status=$?
  check "run-local's job count is a count" \
    test "$status" -eq 2 -a "$err" = "run-local: --jobs needs a whole number above 0, not 'x'"
}

check_dry_runs() {
  make_fixture "$tmp" "$data"
  local out
  # From another folder: relative manifest lines are read from the manifest's folder.
  out=$(cd "$c" && "$scripts/run-local" "$tmp/manifest" "$tmp/local" --bin "$bin" --dry-run --jobs 3)
  check "run-local's dry run lists the resolved videos" test "$(tail -n +2 <<<"$out" | tail -n 3)" = \
    "$(printf '%s\n' "$tmp/clips/Megamind.avi" "$tmp/clips/vtest.avi" "$tmp/clips/broken.avi")"

  out=$("$scripts/submit" "$tmp/manifest" "$tmp/out" --bin "$bin" --dry-run -- --frames 3)
  # vtest.avi decides both: 3 frames of 768 x 576 take 300 s + 2.4 x 3 x 768 x 576 / (720 x 528)
  # = 309 s, six minutes; 300 MB + 150 bytes x 768 x 576 = 364 MB, one frame at a time.
  check "the request follows the longest video and the largest frame" \
    grep -q -- "--array=0-2%32 --time=0-00:06:00 --mem=364 " <<<"$out"
  check "the merge waits for the arrays" grep -q -- "--dependency=afterany:ARRAY_JOB_IDS " <<<"$out"
  check "a run uses one thread by default" grep -q -- " --cpus-per-task=1 " <<<"$out"
  local first
  first=$(printf '%q' "$bin/Vistrel"
    printf ' %q' -p "$tmp/clips/Megamind.avi" -c "$tmp/gaze" --frames 3 --threads 1 --out "$tmp/out/Megamind")
  check "the dry run shows the first task's command" grep -qxF -- "$first" <<<"$out"
  out=$("$scripts/submit" "$tmp/manifest" "$tmp/out" --bin "$bin" --dry-run --cpus 3 --maps)
  check "--cpus asks for the CPUs and gives the run as many threads" grep -q -- " --cpus-per-task=3 " <<<"$out"
  # Three frames at once: 300 MB + 3 x 150 bytes x 768 x 576 = 490 MB.
  check "the memory grows with the frames processed at once" grep -q -- " --mem=490 " <<<"$out"
  check "--maps gives each run its own maps folder" \
    grep -qF -- " --threads 3 --maps $tmp/out/Megamind/maps --out " <<<"$out"
  out=$("$scripts/submit" "$tmp/manifest" "$tmp/out" --bin "$bin" --dry-run -- --threads 02)
  # Vistrel reads 02 as 2: two frames at once, 300 MB + 2 x 150 bytes x 768 x 576 = 427 MB.
  check "the options' --threads sets the CPUs and the memory" \
    grep -q -- " --mem=427 --cpus-per-task=2 " <<<"$out"
  check "the options' --threads goes to the runs as given" \
    grep -qF -- " --threads 02 --out $tmp/out/Megamind" <<<"$out"
  out=$("$scripts/submit" "$tmp/manifest" "$tmp/out" --bin "$bin" --dry-run --time 2:00:00 --mem 4G)
  check "--time and --mem override the estimate" grep -q -- "--time=2:00:00 --mem=4G " <<<"$out"
  check "a dry run writes nothing" test ! -e "$tmp/out" -a ! -e "$tmp/local"
}

# submit through a stand-in Slurm: sbatch answers ids from 4242 up and refuses the
# call whose number is in $fake/refuse; squeue lists the ids in $fake/queue, or
# fails when $fake/down exists; MaxArraySize is 2, so the three clips take two
# arrays before the merge. Every job sbatch queued is in batch/jobs before the
# next call, and a later submit waits for them.
check_queued_jobs() {
  local q=$tmp/queued fake=$tmp/queued/slurm
  make_fixture "$q" "$data"
  mkdir -p "$fake"
  cat >"$fake/sbatch" <<'EOF'
#!/bin/sh
d=$(dirname "$0")
n=$(($(cat "$d/calls" 2>/dev/null || echo 0) + 1))
echo "$n" >"$d/calls"
if [ "$n" = "$(cat "$d/refuse" 2>/dev/null)" ]; then
  echo "sbatch: error: Batch job submission failed: Job violates accounting/QOS policy" >&2
  exit 1
fi
echo "$((4241 + n));vistreltest"
EOF
  cat >"$fake/squeue" <<'EOF'
#!/bin/sh
d=$(dirname "$0")
if [ -e "$d/down" ]; then
  echo "slurm_load_jobs error: Unable to contact slurm controller" >&2
  exit 1
fi
echo 17
[ ! -e "$d/queue" ] || cat "$d/queue"
EOF
  printf '#!/bin/sh\necho "MaxArraySize            = 2"\n' >"$fake/scontrol"
  chmod +x "$fake/sbatch" "$fake/squeue" "$fake/scontrol"
  local root=$q/out out status
  submit_here() {
    status=0
    out=$(PATH=$fake:$PATH "$scripts/submit" "$q/manifest" "$root" --bin "$bin" --time 10 --mem 100 \
      -- --frames 3 2>&1) || status=$?
  }
  recorded() { [ -f "$root/batch/jobs" ] && test "$(cat "$root/batch/jobs")" = "$(printf "%b" "$1")"; }
  calls() { test "$(cat "$fake/calls")" -eq "$1"; }
  # ended STATUS CALLS RECORD: submit ended with STATUS after CALLS sbatch calls in all, RECORD in batch/jobs.
  ended() { test "$status" -eq "$1" && calls "$2" && recorded "$3"; }

  echo 2 >"$fake/refuse"
  submit_here
  check "a refused second sbatch ends the submission with 1" test "$status" -eq 1
  check "and queues nothing after it" calls 2
  check "the array queued before the refusal is recorded" recorded '4242\tarray of videos 1-2 of 3'
  check "one line says which jobs are queued and which are not" test "$(tail -n 1 <<<"$out")" = \
    "submit: sbatch refused the array of video 3 of 3; queued and recorded in $root/batch/jobs: 4242 (array of videos 1-2 of 3); not queued: array of video 3 of 3, merge job; once jobs 4242 have ended, submit again to run the rest (watch: squeue -j 4242; cancel: scancel 4242)"

  rm "$fake/refuse"
  printf '4242\n' >"$fake/queue"
  submit_here
  check "a submit while the recorded array is queued is refused in one line naming it" \
    test "$status" -eq 2 -a "$out" = \
    "submit: jobs 4242 of a submission into $root are still queued or running; wait for them (squeue -j 4242) or cancel them (scancel 4242) first"
  touch "$fake/down"
  submit_here
  check "a submit is refused while squeue cannot tell" test "$status" -eq 2 -a "$out" = \
    "submit: squeue cannot tell whether jobs 4242 of a submission into $root have ended: slurm_load_jobs error: Unable to contact slurm controller"
  check "the refused submits queue nothing and keep the record" ended 2 2 '4242\tarray of videos 1-2 of 3'

  rm "$fake/down" "$fake/queue"
  submit_here
  check "once the array has left the queue, submit queues the videos again" \
    test "$status" -eq 0 -a -n "$(grep -x "submit: array jobs 4244 4245 (3 tasks, at most 32 at once), merge job 4246 after it" <<<"$out")"
  check "the record holds this submission's arrays and merge" recorded "4244\tarray of videos 1-2 of 3\n4245\tarray of video 3 of 3\n4246\tmerge job"

  # The merge refused, then the first array refused.
  echo 8 >"$fake/refuse"
  submit_here
  check "a refused merge ends the submission with 1, its arrays recorded" \
    ended 1 8 '4247\tarray of videos 1-2 of 3\n4248\tarray of video 3 of 3'
  check "the line on a refused merge names the queued arrays and the merge to run" \
    test "$(tail -n 1 <<<"$out")" = "submit: sbatch refused the merge job; queued and recorded in $root/batch/jobs: 4247 (array of videos 1-2 of 3), 4248 (array of video 3 of 3); not queued: merge job; once jobs 4247,4248 have ended, merge with: $(printf '%q' "$scripts/task.sh") $(printf '%q' "$scripts") merge $(printf '%q' "$root") (watch: squeue -j 4247,4248; cancel: scancel 4247 4248)"
  echo 9 >"$fake/refuse"
  submit_here
  check "a refused first sbatch queues nothing and records nothing" \
    ended 1 9 ""
  check "and says so in one line" test "$(tail -n 1 <<<"$out")" = \
    "submit: sbatch refused the array of videos 1-2 of 3; nothing was queued"
}

run_local() {
  if ! command -v parallel >/dev/null; then
    echo "SKIP: GNU parallel is not installed (bash scripts/setup.sh --cluster installs it)"
    exit 77
  fi
  # Quotes and spaces in every path the scripts hand on; and in the root and the
  # scripts' own folder what GNU parallel would read in a command template:
  # {}, Perl code in {= =}, %, a backslash.
  local dir="$tmp/it's a dataset"
  make_fixture "$dir" "$data"
  # A stream cut short: its file still announces 444 frames, 2 remain.
  head -c 40000 "$data/tree.avi" >"$dir/clips/cut.avi"
  printf 'clips/cut.avi\n' >>"$dir/manifest"
  local odd=" {} {= system(\"touch $dir/perl_ran\") =} 100% a\\b \$HOME"
  local root="$dir/results$odd"
  local run_local="$dir/scripts$odd/run-local"
  mkdir -p "${run_local%/*}"
  cp "$scripts"/* "${run_local%/*}/"
  local out status=0
  out=$("$run_local" "$dir/manifest" "$root" --bin "$bin" --jobs 2 --maps -- --frames 3 2>&1) ||
    status=$?
  echo "$out"
  check "run-local ends with 1 when a video failed" test "$status" -eq 1
  for v in Megamind vtest; do
    check "$v has its results in its own folder" has_results "$root" "$v"
  done
  check "no code of the root's {= =} ran" test ! -e "$dir/perl_ran"
  check "failed.tsv lists the broken clip alone, with its status and log tail" \
    only_broken_failed "$root" "$dir"
  check "--maps gives every video its own maps folder" \
    test -s "$root/Megamind/maps/sm_00002.png" -a -s "$root/vtest/maps/sm_00002.png"
  check "the finished videos are pooled into dataset.json" test -s "$root/dataset.json"
  check "a video is named as it finishes, with its wall time" \
    grep -Eq "^run: vtest \([1-4] of 4\): done in [0-9]+ s$" <<<"$out"
  check "a failed video is named as it finishes" \
    grep -Eq "^run: broken \([1-4] of 4\): failed with exit status [1-9][0-9]* in [0-9]+ s " <<<"$out"
  check "the run ends with its count" grep -qx "run-local: ran 4 videos: 2 done, 1 ended early, 1 failed" <<<"$out"
  # Listed with the count its header announces, as its summary records it.
  ended_early_listed() {
    local announced
    announced=$(sed -n 's/^ *"frames_announced": *\([0-9]*\),$/\1/p' "$root/cut/metrics.json")
    [ -n "$announced" ] && [ "$announced" -gt 3 ] &&
      [ "$(tail -n +2 "$root/ended_early.tsv")" = "$dir/clips/cut.avi"$'\t'2$'\t'"$announced"$'\t'batch/logs/cut.log ]
  }
  check "a stream that ended early is listed with its frames" ended_early_listed
  check "a stream that ended early is not pooled" \
    test "$(grep -c '"frames_processed": 6,' "$root/dataset.json")" -eq 1 -a -n "$(grep -L cut.avi "$root/dataset.json")"

  # The README's batch-then-score recipe on the batch's own maps, against an
  # annotation numbered from 1 made of Megamind's fixation and density maps.
  local ann="$dir/annotation/Megamind"
  mkdir -p "$ann/fixation" "$ann/maps"
  for k in 0 1 2; do
    cp "$root/Megamind/maps/fixations_0000$k.png" "$ann/fixation/000$((k + 1)).png"
    cp "$root/Megamind/maps/density_0000$k.png" "$ann/maps/000$((k + 1)).png"
  done
  out=$("$bin/vistrel-eval" --pred "$root" --gt "$dir/annotation" --out "$dir/scores" 2>&1) || true
  check "dataset mode refuses a folder of several kinds of map, naming them" \
    grep -qF "holds 8 kinds of map, by the start of their names: contrast_, density_, distribution_, faces_, fixations_, gazemask_, motion_, sm_; name the one to score: --pred $root:sm_" <<<"$out"
  out=$("$bin/vistrel-eval" --pred "$root:sm_" --gt "$dir/annotation" --pred-offset 1 \
    --out "$dir/scores" 2>&1) || true
  echo "$out"
  # Its rows carry the annotation's frame numbers (from 1), Vistrel's its frames' (from 0).
  check "the recipe scores the saliency maps as Vistrel scored them" \
    test "$(cut -d, -f1-9 "$dir/scores/Megamind.csv" | awk -F, -v OFS=, 'NR > 1 { $1 = $1 - 1 } 1')" \
    = "$(cat "$root/Megamind/metrics.csv")"

  refused_resume() {
    [ "$1" -eq 2 ] && [ "$(wc -l <<<"$2")" -eq 1 ] &&
      [[ $2 == "run-local: $root holds results made with other options ("*"): resume with the same options, or give a new output root" ]]
  }
  local before options_before
  before=$(finished_stamp "$root")
  options_before=$(cat "$root/batch/options" "$root/batch/with_maps")
  # A resume takes the options the summaries were made with, --threads aside.
  local -a changes=("--maps -- --frames 3 -w 0.5,0.5,0,0" "-- --frames 3" "--maps -- --frames 2")
  local change
  for change in "${changes[@]}"; do
    local -a words
    read -r -a words <<<"$change"
    status=0
    out=$("$run_local" "$dir/manifest" "$root" --bin "$bin" "${words[@]}" 2>&1) || status=$?
    check "a resume with other options ($change) is refused in one line" refused_resume "$status" "$out"
  done
  check "the refused resumes changed nothing" \
    test "$(finished_stamp "$root")" = "$before" -a "$(cat "$root/batch/options" "$root/batch/with_maps")" = "$options_before"

  # One lock for both ways of running a root: a run-local or submit at work, and
  # jobs of a submission still in Slurm's queue (a stand-in squeue here).
  local fake=$tmp/fake_slurm
  mkdir -p "$fake"
  printf '#!/bin/sh\nexit 1\n' >"$fake/sbatch"
  chmod +x "$fake/sbatch"
  # (submit takes no backslash in a root: another root.)
  local locked=$dir/locked
  mkdir -p "$locked/batch"
  status=0
  out=$(PATH=$fake:$PATH flock "$locked/batch/lock" "$scripts/submit" "$dir/manifest" "$locked" --bin "$bin" -- --frames 3 2>&1) ||
    status=$?
  check "submit is refused while the root is locked" \
    test "$status" -eq 2 -a "$out" = "submit: another run-local or submit is working in $locked"
  status=0
  out=$(flock "$root/batch/lock" "$run_local" "$dir/manifest" "$root" --bin "$bin" --maps -- --frames 3 2>&1) ||
    status=$?
  check "run-local is refused while the root is locked" \
    test "$status" -eq 2 -a "$out" = "run-local: another run-local or submit is working in $root"
  printf '#!/bin/sh\nprintf "%%s\\n" 17 4242\n' >"$fake/squeue"
  chmod +x "$fake/squeue"
  printf '4242\n4243\n' >"$root/batch/jobs"
  status=0
  out=$(PATH=$fake:$PATH "$run_local" "$dir/manifest" "$root" --bin "$bin" --maps -- --frames 3 2>&1) || status=$?
  check "run-local is refused while jobs of a submission are queued" test "$status" -eq 2 -a "$out" = \
    "run-local: jobs 4242 of a submission into $root are still queued or running; wait for them (squeue -j 4242) or cancel them (scancel 4242) first"
  printf '#!/bin/sh\necho "slurm_load_jobs error: Unable to contact slurm controller" >&2\nexit 1\n' >"$fake/squeue"
  status=0
  out=$(PATH=$fake:$PATH "$run_local" "$dir/manifest" "$root" --bin "$bin" --maps -- --frames 3 2>&1) || status=$?
  check "run-local is refused while squeue cannot tell" test "$status" -eq 2 -a "$out" = \
    "run-local: squeue cannot tell whether jobs 4242,4243 of a submission into $root have ended: slurm_load_jobs error: Unable to contact slurm controller"
  rm -f "$root/batch/jobs"
  check "the refused runs changed nothing" test "$(finished_stamp "$root")" = "$before"

  out=$("$run_local" "$dir/manifest" "$root" --bin "$bin" --maps -- --threads 2 --frames 3 2>&1) || true
  echo "$out"
  check "a second run runs only the unfinished clips" grep -q "2 done before, 2 to run" <<<"$out"
  check "the finished videos were not run again" test "$(finished_stamp "$root")" = "$before"

  # A run killed halfway, as a time limit kills it, leaves no status and no summary:
  # the video is listed as not run and runs again next time.
  local killed="$dir/killed"
  printf 'clips/vtest.avi\n' >"$dir/manifest_vtest"
  local session
  session=$(setsid "$scripts/run-local" "$dir/manifest_vtest" "$killed" --bin "$bin" \
    -- --frames 200 >/dev/null 2>&1 & echo $!)
  for _ in $(seq 600); do
    grep -q '^Processing' "$killed/batch/logs/vtest.log" 2>/dev/null && break
    sleep 0.1
  done
  sleep 1
  kill_session "$session"
  for _ in $(seq 50); do
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
  done
  check "a killed run leaves no status" test ! -e "$killed/batch/status/vtest"
  check "a killed run leaves no summary" test ! -e "$killed/vtest/metrics.json"
  status=0
  "$scripts/task.sh" "$scripts" merge "$killed" >/dev/null || status=$?
  not_run_listed() {
    tail -n +2 "$killed/failed.tsv" | awk -F '\t' -v v="$dir/clips/vtest.avi" \
      '$1 == v && $2 == "not run" { n++ } END { exit !(NR == 1 && n == 1) }'
  }
  check "a killed run is listed as not run" not_run_listed
  check "the merge ends with 1 while a video is missing" test "$status" -eq 1
  check "nothing pooled, no dataset.json" test ! -e "$killed/dataset.json"
  out=$("$scripts/run-local" "$dir/manifest_vtest" "$killed" --bin "$bin" -- --frames 3 2>&1) || true
  check "the next run runs it again" grep -q "0 done before, 1 to run" <<<"$out"
  check "and finishes it" has_results "$killed" vtest

  # A corrected manifest (the video's gaze folder, then its path) runs the
  # video again with the inputs it now names; the same manifest again does not.
  printf 'clips/vtest.avi\tgaze\n' >"$dir/manifest_vtest"
  out=$("$scripts/run-local" "$dir/manifest_vtest" "$killed" --bin "$bin" -- --frames 3 2>&1) || true
  check "a video given another gaze folder runs again" grep -q "0 done before, 1 to run" <<<"$out"
  check "its summary is of the gaze folder now named" grep -q '"gaze": ' "$killed/vtest/metrics.json"
  mkdir -p "$dir/moved"
  ln -s "$data/vtest.avi" "$dir/moved/vtest.avi"
  printf 'moved/vtest.avi\tgaze\n' >"$dir/manifest_vtest"
  out=$("$scripts/run-local" "$dir/manifest_vtest" "$killed" --bin "$bin" -- --frames 3 2>&1) || true
  check "a video given another path runs again" grep -q "0 done before, 1 to run" <<<"$out"
  out=$("$scripts/run-local" "$dir/manifest_vtest" "$killed" --bin "$bin" -- --frames 3 2>&1) || true
  check "the same manifest again runs nothing" grep -q "1 done before, 0 to run" <<<"$out"
}

case $mode in
  checks)
    check_refusals
    check_dry_runs
    check_queued_jobs
    ;;
  run) run_local ;;
  *)
    echo "usage: run_local_test.sh checks|run BIN_DIR DATA_DIR" >&2
    exit 2
    ;;
esac
finish
