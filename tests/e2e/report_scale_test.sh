#!/usr/bin/env bash
# The report of a comparison of many videos (200 of 2 small frames, 3 models
# and 3 baselines) stays small: report.html holds no image, no per-frame
# chart and no element a video in its per-video means, at most 2 MB here
# (10 MB at 1,000 videos, the scale bench/report_scale_bench.sh measures with
# its load time); every video's strip and curves are files beside it, each
# named by the page.
#   report_scale_test.sh COMPARE_DEMO VISTREL_EVAL
set -euo pipefail

demo=$(realpath "$1")
eval_bin=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
videos=200

"$demo" "$work/data" $videos 2 32x18 || fail "compare_demo failed"
(cd "$work/data" && "$eval_bin" compare --gt tables --frame-size 32x18 --first-frame 1 \
  --model tracker=models/tracker --model edges=models/edges --model noise=models/noise \
  --baseline centre --baseline prior --baseline humans --out "$work/cmp" >"$work/compare.txt") ||
  fail "compare failed: $(tail -n 3 "$work/compare.txt")"

page=$work/cmp/report.html
size=$(stat -c %s "$page")
[ "$size" -le $((2 * 1024 * 1024)) ] || fail "report.html is $size bytes for $videos videos"
grep -q 'data:image' "$page" && fail "report.html embeds an image"
grep -q '<polyline' <(grep -o 'frame-curves-[^>]*>' "$page") && fail "report.html embeds curves"
grep -q '<circle' "$page" && fail "report.html draws an element a video in its per-video means"
for ((v = 0; v < videos; ++v)); do
  grep -q "<img data-src=\"report/strips/$v.png\"" "$page" || fail "the page shows no strip of video $v"
done
for file in $(grep -o 'data-src="[^"]*"' "$page" | sed 's/data-src="//; s/"$//'); do
  [ -s "$work/cmp/$file" ] || fail "the page shows $file, which compare did not write"
done
[ "$(find "$work/cmp/report/strips" -type f | wc -l)" -eq $videos ] || fail "not one strip a video"
[ "$(find "$work/cmp/report/curves" -type f | wc -l)" -eq $((videos * 7)) ] ||
  fail "not 7 per-frame charts a video"
echo "PASS: report.html is $size bytes for $videos videos; every strip and chart beside it"
