#!/usr/bin/env bash
# The report that vistrel-eval compare writes, loaded in headless Chromium from
# a file with no network: its script runs to its end (data-ready), nothing is
# logged on the console, and its figures are in the DOM.
#   compare_browser_test.sh COMPARE_DEMO VISTREL_EVAL [SCREENSHOT.png]
# Exit 77 (skipped) when chromium is not installed.
set -euo pipefail

demo=$(realpath "$1")
eval_bin=$(realpath "$2")
screenshot=${3:+$(realpath -m "$3")}
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "SKIP: chromium is not installed (scripts/setup.sh installs it)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$demo" "$work/data" || fail "compare_demo failed"
(cd "$work/data" && "$eval_bin" compare --gt tables --frame-size 48x32 --first-frame 1 --model tracker=models/tracker \
  --model edges=models/edges --model noise=models/noise --baseline centre --baseline prior \
  --baseline humans --out "$work/cmp" >"$work/compare.txt") || fail "compare failed: $(cat "$work/compare.txt")"

profile=$(mktemp -d "$work/profile.XXXXXX")
timeout 180 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --enable-logging=stderr --v=0 \
  --dump-dom "file://$work/cmp/report.html" >"$work/dom.html" 2>"$work/log.txt" ||
  fail "chromium could not load the report: $(tail -n 3 "$work/log.txt")"
if grep -q ':CONSOLE' "$work/log.txt"; then
  grep ':CONSOLE' "$work/log.txt" >&2
  fail "the report wrote to the console"
fi
dom=$work/dom.html
grep -q '<body data-ready="1"' "$dom" || fail "the page's script did not run to its end"
for id in summary-table tests-table roc strip-0 strip-1 strip-2; do
  grep -q "id=\"$id\"" "$dom" || fail "no element with id $id"
done
for metric in auc_judd auc_borji sauc nss cc sim kld; do
  grep -q "id=\"video-means-$metric\"" "$dom" || fail "no per-video chart of $metric"
  for v in 0 1 2; do
    grep -q "id=\"frame-curves-$v-$metric\"" "$dom" || fail "no per-frame curves of $metric, video $v"
  done
done
# 6 rows; 5 compared with the tracker, 7 metrics each.
[ "$(grep -o '<tr><th><span class="key"' "$dom" | wc -l)" -ge 6 ] || fail "summary rows missing"
[ "$(grep -o ', Holm ' "$dom" | wc -l)" -ge 35 ] || fail "tests missing"
# A strip and 7 per-frame charts a video, each a file beside the page.
[ "$(grep -o '<img data-src="report/strips/' "$dom" | wc -l)" -eq 3 ] || fail "strips missing"
for file in $(grep -o 'data-src="[^"]*"' "$dom" | sed 's/data-src="//; s/"$//'); do
  [ -s "$work/cmp/$file" ] || fail "the page shows $file, which compare did not write"
done
roc=$(sed -n 's/.*\(<svg id="roc".*\)/\1/p' "$dom" | sed 's|</svg>.*||')
[ "$(grep -o '<polyline' <<<"$roc" | wc -l)" -eq 5 ] || fail "the ROC chart does not hold 5 curves"
grep -q 'tracker (AUC 0\.[0-9][0-9][0-9])' <<<"$roc" || fail "the ROC legend has no area"

if [ -n "$screenshot" ]; then
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 180 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=1200,2200 \
    --screenshot="$screenshot" "file://$work/cmp/report.html" >/dev/null 2>&1 ||
    fail "chromium could not take the screenshot"
  echo "Wrote $screenshot"
fi
echo "PASS: the compare report loads without console output and holds its figures"
