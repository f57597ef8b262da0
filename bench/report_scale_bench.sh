#!/usr/bin/env bash
# The report of a comparison at the size of a real dataset: N synthetic videos
# (default 1000) of a few 160 x 90 frames, 3 models and the 3 baselines.
# Prints report.html's size, the whole output's size, compare's peak memory
# and the page's load time in headless Chromium (the time to load the report
# minus the time to load an empty page, both with --dump-dom: each loaded
# three times, the least of each kept, as other work on the machine only adds
# to a time) with the processor time of those loads (which depends less on
# that other work), whether the console stayed silent, and the load average.
#   bench/report_scale_bench.sh BUILD_DIR [VIDEOS] [FRAMES]
set -euo pipefail

build=$(realpath "$1")
videos=${2:-1000}
frames=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tests/compare_demo" "$work/data" "$videos" "$frames" 160x90
(cd "$work/data" && /usr/bin/time -v "$build/vistrel-eval" compare --gt tables --frame-size 160x90 \
  --first-frame 1 --model tracker=models/tracker --model edges=models/edges \
  --model noise=models/noise --baseline centre --baseline prior --baseline humans \
  --out "$work/cmp" >"$work/compare.txt" 2>"$work/time.txt") || {
  tail -n 3 "$work/compare.txt" "$work/time.txt"
  exit 1
}

load() {  # prints the seconds chromium takes to load and dump the page $1, and its processor seconds
  local profile start
  profile=$(mktemp -d "$work/profile.XXXXXX")
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu.txt" \
    timeout 600 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --enable-logging=stderr --v=0 \
    --dump-dom "file://$1" >"$work/dom.html" 2>"$work/log.txt"
  echo "$(echo "$(date +%s.%N) - $start" | bc) $(awk '{print $1 + $2}' "$work/cpu.txt")"
}
echo '<!DOCTYPE html><html><body data-ready="1"></body></html>' >"$work/empty.html"
least() {  # the least wall time and the least processor time of three loads of the page $1
  local a b c
  a=$(load "$1")
  b=$(load "$1")
  c=$(load "$1")
  echo "$(printf '%s\n' "$a" "$b" "$c" | cut -d' ' -f1 | sort -g | head -n 1)" \
    "$(printf '%s\n' "$a" "$b" "$c" | cut -d' ' -f2 | sort -g | head -n 1)"
}
read -r empty emptyCpu <<<"$(least "$work/empty.html")"
read -r page pageCpu <<<"$(least "$work/cmp/report.html")"
console=$(grep -c ':CONSOLE' "$work/log.txt" || true)
ready=$(grep -c '<body data-ready="1"' "$work/dom.html" || true)

echo "videos: $videos of $frames frames at 160x90, 3 models + centre, prior, humans"
echo "compare: $(grep -o 'Elapsed.*' "$work/time.txt"), peak $(grep -o 'Maximum resident.*' "$work/time.txt")"
echo "report.html: $(stat -c %s "$work/cmp/report.html") bytes"
echo "report/ beside it: $(du -sb "$work/cmp/report" | cut -f1) bytes in $(find "$work/cmp/report" -type f | wc -l) files"
echo "whole output: $(du -sb "$work/cmp" | cut -f1) bytes"
echo "load (least of 3): ${page} s, an empty page ${empty} s, the report $(echo "$page - $empty" | bc) s beyond it; script ran: $ready; console lines: $console"
echo "processor time of a load (least of 3, every Chromium process): ${pageCpu} s, an empty page ${emptyCpu} s, the report $(echo "$pageCpu - $emptyCpu" | bc) s beyond it"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
