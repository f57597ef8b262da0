#!/usr/bin/env bash
# Whole runs of Vistrel on the 720 x 528 sample (Megamind.avi), one frame at a
# time (--threads 1) against the default (every core), with the start-up
# subtracted: each figure is (run of N frames - run of 5 frames) / (N - 5).
#   default weights, frames 5 to 65 (faces from about frame 50)
#   colour cues only (-w 0.5,0.5,0,0), frames 5 to 125
# Wall and processor time (user + system, every thread) per frame, frames per
# second, and the peak resident memory of the 5-frame and the N-frame run
# (the same when memory stays flat). Then the floor: the library kernels a
# default run cannot avoid, alone (bench/kernel_floor).
#
# Usage: bench/pipeline_bench.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR defaults to build/ (configure with -DVISTREL_BENCH=ON for the
#   floor), DATA_DIR to data/. REPEATS=n runs every measurement n times and
#   keeps the fastest (default 1). Other work on the machine skews every
#   figure: the load average is printed before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$(cd "${2:-$root/data}" && pwd)
clip="$data/Megamind.avi"
repeats=${REPEATS:-1}
for needed in "$build/Vistrel" "$clip" /usr/bin/time; do
  [ -e "$needed" ] || { echo "missing $needed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One run (the fastest of $repeats): "wall processor peak_kb".
measure() {
  local best="" i
  for ((i = 0; i < repeats; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$build/Vistrel" -p "$clip" "$@" >/dev/null
    local line
    line=$(awk '{ printf "%s %.2f %s", $1, $2 + $3, $4 }' time.txt)
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" \
        'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
      best=$line
    fi
  done
  echo "$best"
}

# row LABEL N ARGS...: frames 5 to N.
row() {
  local label=$1 n=$2
  shift 2
  local short long
  short=$(measure --frames 5 "$@")
  long=$(measure --frames "$n" "$@")
  awk -v label="$label" -v n="$n" -v s="$short" -v l="$long" 'BEGIN {
    split(s, a, " "); split(l, b, " ");
    wall = (b[1] - a[1]) / (n - 5); cpu = (b[2] - a[2]) / (n - 5);
    printf "%-44s %9.1f %9.1f %7.1f %7.0f %7.0f\n", label, 1000 * wall, 1000 * cpu,
           (wall > 0 ? 1 / wall : 0), a[3] / 1024, b[3] / 1024 }'
}

echo "cores: $(nproc)   load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-44s %9s %9s %7s %7s %7s\n" "run (per frame, start-up subtracted)" "wall ms" "cpu ms" \
  "fps" "MB@5" "MB@N"
row "default weights, frames 5-65, --threads 1" 65 --threads 1
row "default weights, frames 5-65, default" 65
row "colour only, frames 5-125, --threads 1" 125 -w 0.5,0.5,0,0 --threads 1
row "colour only, frames 5-125, default" 125 -w 0.5,0.5,0,0
if [ -x "$build/bench/kernel_floor" ]; then
  echo
  echo "library kernels alone, frames 5-65 (library's default threads):"
  "$build/bench/kernel_floor" "$clip" 5 65
else
  echo "(no $build/bench/kernel_floor: configure with -DVISTREL_BENCH=ON for the floor)"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
