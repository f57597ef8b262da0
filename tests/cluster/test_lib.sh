# shellcheck shell=bash
# Shared by the tests of scripts/cluster: checks and the three-clip fixture. Sourced.

failures=0
# check WHAT COMMAND...: runs the command, prints ok or FAILED, counts the failures.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# must WHAT COMMAND...: as check, but a failure ends the test at once (what
# follows would only repeat it).
must() {
  local what=$1
  shift
  "$@" || {
    echo "FAILED: $what"
    exit 1
  }
}

# Ends the test with the count of failed checks.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
  fi
  echo "all checks passed"
}

# make_fixture DIR DATA_DIR: DIR/clips/ with two sample clips and one file that
# is not a video (broken.avi), DIR/gaze/ with one viewer's recording for the
# first clip, and DIR/manifest naming the three (relative paths, a comment, a
# blank line).
make_fixture() {
  mkdir -p "$1/clips" "$1/gaze"
  ln -s "$2/Megamind.avi" "$1/clips/Megamind.avi"
  ln -s "$2/vtest.avi" "$1/clips/vtest.avi"
  echo "not a video" >"$1/clips/broken.avi"
  # ms;x;y, positions in millionths of the frame.
  printf '%s\n' '0;400000;450000' '40;420000;460000' '80;600000;300000' '120;610000;320000' \
    '160;0;0' '400;500000;500000' >"$1/gaze/viewer1.csv"
  printf 'clips/Megamind.avi\tgaze\n# a comment\n\nclips/vtest.avi\nclips/broken.avi\n' >"$1/manifest"
}

# has_results ROOT NAME: the video's folder holds every result of a finished run.
has_results() {
  local d=$1/$2
  [ -s "$d/metrics.json" ] && [ -s "$d/metrics.csv" ] && [ -s "$d/$2_output.avi" ] &&
    [ -s "$d/AUC/globalAUCvalue.txt" ] && [ -s "$d/AUC/globalAUC.jpg" ] &&
    [ "$(cat "$1/batch/status/$2")" = 0 ]
}

# only_broken_failed ROOT FIXTURE_DIR: failed.tsv lists broken.avi alone, with
# its exit status, its log and the log's closing lines.
only_broken_failed() {
  local rows video status log last
  rows=$(tail -n +2 "$1/failed.tsv")
  [ "$(wc -l <<<"$rows")" -eq 1 ] || return 1
  IFS=$'\t' read -r video status log last <<<"$rows"
  [ "$video" = "$2/clips/broken.avi" ] &&
    [ "$status" = "$(cat "$1/batch/status/broken")" ] &&
    [[ $status =~ ^[1-9][0-9]*$ ]] &&
    [ "$log" = batch/logs/broken.log ] &&
    [ -s "$1/$log" ] && [[ $last == *"$(tail -n 1 "$1/$log")" ]]
}

# The inode and time of the finished videos' summaries and logs under ROOT.
finished_stamp() {
  stat -c '%i %Y' "$1/Megamind/metrics.json" "$1/vtest/metrics.json" "$1/batch/logs/vtest.log"
}

# kill_session SID: SIGKILL to every process of the session SID (one that the
# test made with setsid, whose id is that of its first process). GNU parallel
# gives each job a process group of its own, so killing one group is not enough.
kill_session() {
  local stat fields pid
  local -a f
  for stat in /proc/[0-9]*/stat; do
    fields=$(cat "$stat" 2>/dev/null) || continue
    pid=${fields%% *}
    # After the command name in parentheses: state, parent, group, session.
    read -r -a f <<<"${fields##*) }"
    [ "${f[3]-}" != "$1" ] || kill -KILL "$pid" 2>/dev/null || true
  done
}
