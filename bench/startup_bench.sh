#!/usr/bin/env bash
# What a short job pays before and around its work, per process:
#   Vistrel on the first 5 frames of the 720 x 528 sample (Megamind.avi),
#     default weights and colour cues only (-w 0.5,0.5,0,0), and on 1 frame
#   vistrel-eval --help, and vistrel-eval scoring one 640 x 360 PNG map
#     against a PNG fixation map (30 fixations)
#   python3 -c "import numpy" against "import numpy, vistrel"
# Each command runs RUNS times (default 10) under /usr/bin/time; the medians of
# wall and processor time (user + system, every thread) are printed, in
# seconds. Then the shared libraries each program loads at start (ldd).
# Other work on the machine skews wall time more than processor time: the
# load average is printed before and after.
#
# Usage: bench/startup_bench.sh [BUILD_DIR [DATA_DIR]]
#   BUILD_DIR defaults to build/, DATA_DIR to data/; PYTHON (default
#   /usr/bin/python3) is the Python the module was built for.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=$(cd "${2:-$root/data}" && pwd)
runs=${RUNS:-10}
python=${PYTHON:-/usr/bin/python3}
for needed in "$build/Vistrel" "$build/vistrel-eval" "$data/Megamind.avi" /usr/bin/time; do
  [ -e "$needed" ] || { echo "missing $needed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# median LABEL COMMAND...: "LABEL  wall  processor" over $runs runs.
median() {
  local label=$1 i
  shift
  : >times.txt
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -a -o times.txt -f "%e %U %S" "$@" >/dev/null 2>&1
  done
  awk -v label="$label" '{ w[NR] = $1; p[NR] = $2 + $3 }
    function med(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%-44s %6.3f %6.3f\n", label, med(w, NR), med(p, NR) }' times.txt
}

# One 640 x 360 prediction (a smooth hill) and a fixation map of 30 points,
# as 8-bit grey PNG files written with the standard library alone.
"$python" - <<'PY'
import math, os, random, struct, zlib
def png(path, w, h, pixel):
    rows = b"".join(b"\0" + bytes(pixel(x, y) for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
os.makedirs("pred"); os.makedirs("fix")
png("pred/0001.png", 640, 360,
    lambda x, y: int(255 * math.exp(-((x - 320) ** 2 + (y - 180) ** 2) / (2 * 90.0 ** 2))))
random.seed(1)
points = {(random.randrange(640), random.randrange(360)) for _ in range(30)}
png("fix/0001.png", 640, 360, lambda x, y: 255 if (x, y) in points else 0)
PY

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-44s %6s %6s\n" "median of $runs runs, seconds" wall proc
median "Vistrel, 5 frames, default weights" "$build/Vistrel" -p "$data/Megamind.avi" --frames 5
median "Vistrel, 5 frames, colour cues only" "$build/Vistrel" -p "$data/Megamind.avi" --frames 5 \
  -w 0.5,0.5,0,0
median "Vistrel, 1 frame, default weights" "$build/Vistrel" -p "$data/Megamind.avi" --frames 1
median "vistrel-eval --help" "$build/vistrel-eval" --help
median "vistrel-eval, one 640 x 360 frame" "$build/vistrel-eval" --pred pred --fixations fix \
  --out scores
if [ -d "$build/python/vistrel" ]; then
  median "python: import numpy" "$python" -c "import numpy"
  median "python: import numpy, vistrel" env PYTHONPATH="$build/python" "$python" -c \
    "import numpy, vistrel"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "shared libraries loaded at start (ldd):"
for program in "$build/Vistrel" "$build/vistrel-eval" "$build"/python/vistrel/_vistrel*.so; do
  [ -e "$program" ] && printf "  %-30s %4d\n" "$(basename "$program")" "$(ldd "$program" | wc -l)"
done
