#!/usr/bin/env bash
# Loads the drawn comparison's report in headless Chromium from a file, with no
# network: the page must run its script (data-ready), log nothing on the
# console (no error, no blocked fetch: the report logs nothing at all), and
# hold its figures in the DOM.
#   report_browser_test.sh REPORT_DEMO [SCREENSHOT.png]
# With SCREENSHOT, also writes a 1200-pixel-wide screenshot of the page there.
# Exit 77 (skipped) when chromium is not installed.
set -euo pipefail

demo=$1
screenshot=${2-}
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

# load PAGE: its DOM into $work/dom.html, the browser's log into $work/log.txt.
load() {
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 180 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --enable-logging=stderr --v=0 \
    --dump-dom "file://$1" >"$work/dom.html" 2>"$work/log.txt" ||
    fail "chromium could not load $1: $(tail -n 3 "$work/log.txt")"
}

# The check itself must see a failing page fail: an uncaught error, a console
# error and a blocked fetch each leave a console line.
cat >"$work/broken.html" <<'EOF'
<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy"
content="default-src 'none'; img-src data:; script-src 'unsafe-inline'"></head>
<body><img src="https://example.invalid/x.png"><script>undefinedFunction();</script></body></html>
EOF
load "$work/broken.html"
grep -q 'CONSOLE.*Uncaught ReferenceError' "$work/log.txt" ||
  fail "the console check does not see an uncaught error"
grep -q 'CONSOLE.*violates the following Content Security Policy' "$work/log.txt" ||
  fail "the console check does not see a blocked fetch"

"$demo" "$work/report" >/dev/null || fail "report_demo failed"
load "$work/report/report.html"
if grep -q ':CONSOLE' "$work/log.txt"; then
  grep ':CONSOLE' "$work/log.txt" >&2
  fail "the report wrote to the console"
fi
dom=$work/dom.html
grep -q '<body data-ready="1"' "$dom" || fail "the page's script did not run to its end"

# count PATTERN: the number of matches in the DOM.
count() { grep -o "$1" "$dom" | wc -l; }
expect_at_least() {
  local n
  n=$(count "$1")
  [ "$n" -ge "$2" ] || fail "$3: $n in the DOM, expected at least $2"
}
for id in summary-table tests-table roc strip-0 strip-1 strip-2; do
  grep -q "id=\"$id\"" "$dom" || fail "no element with id $id"
done
for metric in auc_judd auc_borji sauc nss cc sim kld; do
  grep -q "id=\"video-means-$metric\"" "$dom" || fail "no per-video chart of $metric"
  for v in 0 1 2; do
    grep -q "id=\"frame-curves-$v-$metric\"" "$dom" || fail "no per-frame curves of $metric, video $v"
  done
done
# 6 rows of models and baselines; 5 compared with the first, 7 metrics each.
expect_at_least '<tr><th><span class="key"' 6 "summary rows"
expect_at_least '<tr><th class="pair">' 5 "rows of tests"
expect_at_least ', Holm ' 35 "tests"
# 3 strips and 3 x 7 per-frame charts, each a file beside the page.
expect_at_least '<img data-src="report/strips/' 3 "strips"
for file in $(grep -o 'data-src="[^"]*"' "$dom" | sed 's/data-src="//; s/"$//'); do
  [ -s "$work/report/$file" ] || fail "the page shows $file, which is not beside it"
done
# Per-frame curves: the picked metric (NSS) shown, the others hidden.
shown=$(grep -o '<img class="frame-curves"[^>]*>' "$dom" | grep -vc 'display: none' || true)
[ "$shown" -eq 3 ] || fail "$shown per-frame charts shown, expected the 3 of NSS"
grep -o '<img class="frame-curves"[^>]*data-metric="3"[^>]*>' "$dom" | grep -q 'display: none' &&
  fail "the NSS curves are hidden"
# Every video opened: its images fetched from the folder, nothing refused.
sed 's/<details /<details open /g' "$work/report/report.html" >"$work/report/open.html"
load "$work/report/open.html"
if grep -q ':CONSOLE' "$work/log.txt"; then
  grep ':CONSOLE' "$work/log.txt" >&2
  fail "the opened report wrote to the console"
fi
grep -q 'data-src=' "$work/dom.html" && fail "an opened video's image was not fetched"
expect_at_least ' src="report/strips/' 3 "fetched strips"
# The ROC chart: 5 curves (the humans have none), the diagonal, the areas.
roc=$(sed -n 's/.*\(<svg id="roc".*\)/\1/p' "$dom" | sed 's|</svg>.*||')
[ "$(grep -o '<polyline' <<<"$roc" | wc -l)" -eq 5 ] || fail "the ROC chart does not hold 5 curves"
grep -q 'stroke-dasharray' <<<"$roc" || fail "the ROC chart has no diagonal"
grep -q 'object-tracker (AUC 0\.[0-9][0-9][0-9])' <<<"$roc" || fail "the ROC legend has no area"

if [ -n "$screenshot" ]; then
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 180 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=1200,2200 \
    --screenshot="$screenshot" "file://$work/report/report.html" >/dev/null 2>&1 ||
    fail "chromium could not take the screenshot"
  echo "Wrote $screenshot"
fi
echo "PASS: the report loads without console output and holds its figures"
