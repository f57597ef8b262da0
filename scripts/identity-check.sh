#!/usr/bin/env bash
# Runs Vistrel on the sample clips under every setting that may change which
# code computes a number, and requires every output byte to be the same:
#   normal                  what this machine picks
#   VISTREL_CPU=plain       Vistrel's own plain forms
#   OPENCV_CPU_DISABLE=...  the library's dispatch held to each lower level
#                           (AVX2, AVX, SSE4.2, its SSE2 baseline), and
#                           AVX2 alone
# Each run takes all four cues (-w 0.25,0.25,0.25,0.25), writes every map
# (--maps), scores every frame against a gaze folder made here (--metrics),
# and writes the output video and AUC/. Every byte of every file is compared,
# but for the run's wall-clock time in metrics.json. Prints, per clip, the frames and
# files compared and the bytes that differ; exits 1 when any byte differs.
#
# Usage: scripts/identity-check.sh [--frames N] [--vistrel PATH] [--keep DIR]
#                                  [--settings LIST] [CLIP...]
#   --frames N      only the first N frames of each clip (default: all)
#   --vistrel PATH  the program (default: build/Vistrel)
#   --keep DIR      leave the runs' outputs in DIR (default: a temporary folder)
#   --settings LIST comma-separated names of the settings below (default: all)
#   CLIP            clips to run (default: data/Megamind.avi data/vtest.avi data/tree.avi)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=""
vistrel="$root/build/Vistrel"
keep=""
only=""
clips=()
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    --vistrel) vistrel="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --settings) only="$2"; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) clips+=("$1"); shift ;;
  esac
done
[ ${#clips[@]} -gt 0 ] || clips=("$root/data/Megamind.avi" "$root/data/vtest.avi" "$root/data/tree.avi")
[ -x "$vistrel" ] || { echo "identity-check: no program at $vistrel (build it first)" >&2; exit 2; }
for c in "${clips[@]}"; do
  [ -r "$c" ] || { echo "identity-check: cannot read clip $c" >&2; exit 2; }
done

# name|environment (the first is the reference)
settings=(
  "normal|"
  "plain|VISTREL_CPU=plain"
  "cv-avx2|OPENCV_CPU_DISABLE=AVX512-SKX,AVX512F"
  "cv-avx|OPENCV_CPU_DISABLE=AVX512-SKX,AVX512F,AVX2,FMA3"
  "cv-sse4.2|OPENCV_CPU_DISABLE=AVX512-SKX,AVX512F,AVX2,FMA3,AVX,FP16"
  "cv-sse2|OPENCV_CPU_DISABLE=AVX512-SKX,AVX512F,AVX2,FMA3,AVX,FP16,SSE4.2,POPCNT,SSE4.1,SSSE3,SSE3"
  "cv-no-avx2|OPENCV_CPU_DISABLE=AVX2"
  "plain+cv-sse2|VISTREL_CPU=plain OPENCV_CPU_DISABLE=AVX512-SKX,AVX512F,AVX2,FMA3,AVX,FP16,SSE4.2,POPCNT,SSE4.1,SSSE3,SSE3"
)
if [ -n "$only" ]; then
  kept=()
  for s in "${settings[@]}"; do
    case ",$only," in *",${s%%|*},"*) kept+=("$s") ;; esac
  done
  settings=("${kept[@]}")
fi

if [ -n "$keep" ]; then
  work="$keep"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Three viewers wandering over the frame, a sample every 20 ms for 10
# minutes: every frame of the clips has gaze.
mkdir -p "$work/gaze"
for v in 1 2 3; do
  awk -v v="$v" 'BEGIN {
    for (t = 0; t < 600000; t += 20)
      printf "%d;%d;%d\n", t, 500000 + 350000 * sin(t / (700.0 * v)), 500000 + 350000 * cos(t / (1100.0 * v))
  }' > "$work/gaze/viewer$v.csv"
done

framesArg=()
[ -n "$frames" ] && framesArg=(--frames "$frames")
status=0
for clip in "${clips[@]}"; do
  name=$(basename "$clip" .avi)
  ref=""
  for s in "${settings[@]}"; do
    label=${s%%|*}
    envs=${s#*|}
    out="$work/$name/$label"
    rm -rf "$out"
    mkdir -p "$out"
    # shellcheck disable=SC2086 # envs is a list of NAME=VALUE words
    if ! env $envs "$vistrel" -p "$clip" -c "$work/gaze" -w 0.25,0.25,0.25,0.25 \
        "${framesArg[@]}" --out "$out/run" --maps "$out/maps" > "$out/log.txt" 2>&1; then
      echo "$name $label: Vistrel failed (see $out/log.txt)"
      status=1
      continue
    fi
    if [ -z "$ref" ]; then
      ref="$out"
      continue
    fi
    files=0
    differing=0
    differingFiles=0
    while IFS= read -r f; do
      files=$((files + 1))
      if [ ! -f "$out/$f" ]; then
        echo "  $name $label: $f missing"
        differingFiles=$((differingFiles + 1))
        continue
      fi
      a="$ref/$f" b="$out/$f"
      if [ "${f##*.}" = json ]; then
        # The run's wall-clock time is the one line that is no result.
        grep -v '"wall_seconds"' "$a" > "$work/a.json" || true
        grep -v '"wall_seconds"' "$b" > "$work/b.json" || true
        a="$work/a.json" b="$work/b.json"
      fi
      if ! cmp -s "$a" "$b"; then
        n=$(cmp -l "$a" "$b" 2> /dev/null | wc -l || true)
        a=$(stat -c %s "$a"); b=$(stat -c %s "$b")
        [ "$a" = "$b" ] || n=$((n + (a > b ? a - b : b - a)))
        differing=$((differing + n))
        differingFiles=$((differingFiles + 1))
        [ "$differingFiles" -le 5 ] && echo "  $name $label: $f differs ($n bytes)"
      fi
    done < <(cd "$ref" && find run maps -type f | sort)
    maps=$(find "$ref/maps" -name 'sm_*.png' | wc -l)
    printf '%s %s: %d frames, %d files compared, %d differ, %d bytes differ\n' \
      "$name" "$label" "$maps" "$files" "$differingFiles" "$differing"
    [ "$differingFiles" -eq 0 ] || status=1
  done
done
exit $status
