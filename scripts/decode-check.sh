#!/usr/bin/env bash
# Whether FFmpeg's decoders give the same frames on arm64 as on x86-64, before
# any conversion to BGR, and after Vistrel's own conversion
# (src/codecs/yuv_to_bgr.h, which on x86-64 gives OpenCV's frames byte for
# byte): builds scripts/decoded_planes.cpp for both (the arm64 one against
# Debian's arm64 FFmpeg, run under qemu-user), decodes the first frames of each
# sample clip with each, and counts the bytes that differ, of the decoded
# planes and of the BGR frames. Decoder options (idct=simple, flags=bitexact,
# ...) apply to both runs, to see whether one makes the two agree. Run by hand.
#
# The arm64 libraries are downloaded as scripts/cross-check.sh downloads
# OpenCV's (apt-get download, kept in build-arm64/debs/) and unpacked into
# build-arm64/sysroot-ffmpeg/ (FFmpeg's libraries and what they need at run
# time, with their headers).
#
# Usage: scripts/decode-check.sh [--frames N] [--keep DIR] [KEY=VALUE ...]
#   --frames N   frames of each clip (default 3; 0 for every frame)
#   --keep DIR   leave the decoded planes in DIR (x86-64/ and arm64/ per clip)
#
# Exit status: 0 every byte the same; 1 some byte differs; 2 bad usage or a
# build or decode failed; 3 the cross toolchain or the packages cannot be had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=3
keep=
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *=*) options+=("$1"); shift ;;
    *) echo "decode-check: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$frames" in
  *[!0-9]*|"") echo "decode-check: --frames takes a whole number" >&2; exit 2 ;;
esac
build="$root/build-arm64"
debs="$build/debs"
sysroot="$build/sysroot-ffmpeg"
triplet=aarch64-linux-gnu
mkdir -p "$debs"
say() { echo "decode-check: $*"; }
fail() { echo "decode-check: $2" >&2; exit "$1"; }

command -v $triplet-g++ > /dev/null && command -v qemu-aarch64-static > /dev/null ||
  fail 3 "needs crossbuild-essential-arm64 and qemu-user-static (scripts/cross-check.sh installs them)"
dpkg --print-foreign-architectures | grep -qx arm64 ||
  fail 3 "dpkg has no arm64 architecture (scripts/cross-check.sh adds it)"

# ---- FFmpeg for arm64, downloaded and unpacked --------------------------------------
# OpenCV's core for the conversion's cv::Mat.
. "$root/scripts/arm64-sysroot.sh"
arm64Sysroot sysroot-ffmpeg "$sysroot" libavformat59 libavcodec59 libavutil57 libopencv-core406 \
  -- libavformat-dev libavcodec-dev libavutil-dev libopencv-core-dev
libdir="$sysroot/usr/lib/$triplet"
libraryPath=$(printf '%s:' "$sysroot/lib/$triplet" "$libdir" "$libdir/blas" "$libdir/lapack")
libraryPath=${libraryPath%:}

# ---- The two programs --------------------------------------------------------------
tool() { # compiler, output, flags...
  local cxx=$1 output=$2
  shift 2
  "$cxx" -std=c++17 -O1 -Wall -Wextra -o "$output" -I"$root/src" "$root/scripts/decoded_planes.cpp" \
    "$root/src/codecs/yuv_to_bgr.cpp" "$@" -lavformat -lavcodec -lavutil -lopencv_core
}
tool g++ "$build/decoded_planes-x86-64" $(pkg-config --cflags libavcodec opencv4) ||
  fail 2 "cannot build decoded_planes for x86-64 (needs libavformat-dev, libavcodec-dev)"
rpathLink=()
for d in ${libraryPath//:/ }; do rpathLink+=("-Wl,-rpath-link,$d"); done
tool $triplet-g++ "$build/decoded_planes-arm64" -I"$sysroot/usr/include/$triplet" \
  -I"$sysroot/usr/include/opencv4" -I"$sysroot/usr/include/$triplet/opencv4" -L"$libdir" \
  "${rpathLink[@]}" || fail 2 "cannot build decoded_planes for arm64"

out=${keep:-$(mktemp -d)}
[ -n "$keep" ] || trap 'rm -rf "$out"' EXIT
mkdir -p "$out"
status=0
say "decoder options: ${options[*]:-(none)}; frames per clip: $([ "$frames" = 0 ] && echo all || echo "$frames")"
for clip in "$root/data/Megamind.avi" "$root/data/vtest.avi" "$root/data/tree.avi"; do
  name=$(basename "$clip" .avi)
  for mode in planes bgr; do
    run="$out/$name.$mode"
    "$build/decoded_planes-x86-64" $mode "$clip" "$frames" "$run.x86-64" "${options[@]}" \
      > "$run.x86-64.log" 2> "$run.x86-64.err" ||
      { cat "$run.x86-64.err" >&2; fail 2 "x86-64 cannot decode $clip"; }
    QEMU_LD_PREFIX=/usr/$triplet LD_LIBRARY_PATH=$libraryPath nice qemu-aarch64-static \
      "$build/decoded_planes-arm64" $mode "$clip" "$frames" "$run.arm64" "${options[@]}" \
      > "$run.arm64.log" 2> "$run.arm64.err" ||
      { cat "$run.arm64.err" >&2; fail 2 "arm64 cannot decode $clip"; }
    if ! cmp -s "$run.x86-64.log" "$run.arm64.log"; then
      say "$name: the two decoders give other frame counts or formats"
      status=1
      continue
    fi
    n=$(grep -c ' [0-9]*x[0-9]*$' "$run.x86-64.log" || true)
    total=$(stat -c %s "$run.x86-64")
    format=$(sed -n '1s/^[0-9]* //p' "$run.x86-64.log")
    # Counts of differing bytes and of frames holding one (each frame is one size).
    read -r differing frameDiffers < <(cmp -l "$run.x86-64" "$run.arm64" 2> /dev/null |
      awk -v s=$((total / n)) '{f[int(($1 - 1) / s)] = 1; b++} END {print b + 0, length(f)}' || true)
    say "$name ($format), $mode: $((n - frameDiffers)) of $n frames the same; $differing of $total bytes differ"
    [ "$differing" = 0 ] || status=1
  done
done
exit $status
