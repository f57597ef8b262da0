#!/usr/bin/env bash
# Vistrel on arm64: cross-builds the tree with Debian's cross toolchain
# (crossbuild-essential-arm64) against Debian's arm64 OpenCV, runs unit tests
# of the vector kernels, the colour statistics, the cues, the metrics and the
# readers under qemu-user, and compares a few frames of each sample clip
# between the arm64 build and the x86-64 one (build/Vistrel, built first when
# missing): the frames as each build's OpenCV decodes them, every output byte
# of Vistrel on the clip, and every output byte of Vistrel on the frames as
# x86-64 decodes them (a lossless copy), which holds the frame path to the same
# input. Prints a summary per clip. Run by hand; not run by CI (qemu is slow:
# half an hour on two cores, a third of it building).
#
# The arm64 libraries are not installed: apt cannot hold Debian's arm64 OpenCV
# beside this machine's own (gdal, gdcm, openexr and others are one
# architecture's at a time), so their packages and everything they need at
# run time are downloaded (apt-get download, kept in build-arm64/debs/ for the
# next run) and unpacked into build-arm64/sysroot/. cmake/aarch64-linux-gnu.cmake
# builds against that folder, and qemu-aarch64-static runs the programs with
# the cross toolchain's C library and the folder's libraries.
#
# Usage: scripts/cross-check.sh [--frames N] [--compile-only] [-j N]
#   --frames N      frames of each clip compared (default 3)
#   --compile-only  only build the libraries and the programs for arm64
#   -j N            build jobs (default 2)
#
# Exit status: 0 every test passed and every byte matched; 1 a test failed or
# a byte differed; 2 bad usage, or a build failed; 3 the cross toolchain or the
# arm64 packages cannot be had (the reason is printed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=3
compileOnly=false
jobs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    --compile-only) compileOnly=true; shift ;;
    -j) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    *) echo "cross-check: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$frames$jobs" in
  *[!0-9]*|"") echo "cross-check: --frames and -j take whole numbers" >&2; exit 2 ;;
esac
build="$root/build-arm64"
debs="$build/debs"
sysroot="$build/sysroot"
triplet=aarch64-linux-gnu
mkdir -p "$debs"
started=$(date +%s)
say() { echo "cross-check: $*"; }
fail() { echo "cross-check: $2" >&2; exit "$1"; }

# ---- The cross toolchain and qemu ----------------------------------------------
if ! dpkg -s crossbuild-essential-arm64 qemu-user-static > /dev/null 2>&1; then
  [ "$(id -u)" = 0 ] || fail 3 "installing crossbuild-essential-arm64 and qemu-user-static needs root"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q crossbuild-essential-arm64 \
    qemu-user-static > "$build/apt.log" 2>&1 ||
    fail 3 "cannot install the cross toolchain (see $build/apt.log)"
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  [ "$(id -u)" = 0 ] || fail 3 "adding the arm64 architecture to dpkg needs root"
  dpkg --add-architecture arm64
  apt-get update -q > "$build/apt-update.log" 2>&1 ||
    fail 3 "apt-get update failed (see $build/apt-update.log)"
fi

# ---- The arm64 packages, downloaded and unpacked ---------------------------------
# The development files the build reads (headers, the link-time .so names, the
# static test library), without their dependencies: only the libraries'
# run-time dependencies are needed, not the whole development closure.
# objdetect's headers need highgui's and ml's.
devPackages=()
for m in core imgproc videoio imgcodecs objdetect video highgui ml; do
  devPackages+=("libopencv-$m-dev")
done
devPackages+=(libdeflate-dev libgtest-dev)
runtime=()
for m in core imgproc videoio imgcodecs objdetect video; do runtime+=("libopencv-${m}406"); done
runtime+=(libdeflate0)

# nlohmann's header is architecture-independent.
. "$root/scripts/arm64-sysroot.sh"
arm64Sysroot sysroot "$sysroot" "${runtime[@]}" -- "${devPackages[@]}" nlohmann-json3-dev:all
libdir="$sysroot/usr/lib/$triplet"
cvlib=$(cd "$libdir" && ls libopencv_core.so.*.*.*) || fail 3 "no libopencv_core in $libdir"
cvversion=${cvlib#libopencv_core.so.}
cvsoversion=$(readelf -d "$libdir/$cvlib" | sed -n 's/.*soname: \[libopencv_core\.so\.\(.*\)\]/\1/p')

# Debian's OpenCVConfig.cmake names every module (it comes with libopencv-dev,
# whose dependencies are the whole library); this stands in for it with the
# six the build uses, as imported targets of the unpacked libraries.
mkdir -p "$build/opencv"
cat > "$build/opencv/OpenCVConfig.cmake" << CONFIG
set(OpenCV_VERSION $cvversion)
# The headers come with the targets: a folder of the source tree may not be
# named among the include folders of the installed package.
set(OpenCV_INCLUDE_DIRS)
set(OpenCV_LIBS)
foreach(m core imgproc videoio imgcodecs objdetect video)
  if(NOT TARGET opencv_\${m})
    add_library(opencv_\${m} SHARED IMPORTED)
    set_target_properties(opencv_\${m} PROPERTIES
      IMPORTED_LOCATION $libdir/libopencv_\${m}.so.$cvversion
      IMPORTED_SONAME libopencv_\${m}.so.$cvsoversion
      INTERFACE_INCLUDE_DIRECTORIES "$sysroot/usr/include/opencv4;$sysroot/usr/include/$triplet/opencv4")
  endif()
  list(APPEND OpenCV_LIBS opencv_\${m})
endforeach()
set(OpenCV_FOUND TRUE)
CONFIG

# ---- Building --------------------------------------------------------------------
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The unit tests that need no program of their own run and no x86-64 processor:
# the vector kernels' choice, the colour statistics and cues, the metrics, the
# readers and the library's codecs.
units=(simd_test lab_test histogram_test palette_test moments_test shape_model_test
  cue_rendering_test cue_blur_test cascade_engine_test motion_test gaze_map_test metric_test
  ground_truth_test saliency_metrics_test statistics_test gaze_records_test fixation_table_test
  png_decode_test library_codecs_test colour_map_test)
tests=ON
$compileOnly && tests=OFF
say "configuring (log: $build/configure.log)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DVISTREL_ARM64_ROOT="$sysroot" \
  -DOpenCV_DIR="$build/opencv" -DVISTREL_PYTHON=OFF -DVISTREL_TESTS=$tests \
  -DVISTREL_DATA_DIR="$root/data" "${launcher[@]}" > "$build/configure.log" 2>&1 ||
  fail 2 "configuring the arm64 build failed (see $build/configure.log)"
targets=(Vistrel vistrel-eval)
$compileOnly || targets+=("${units[@]}")
say "building ${targets[*]} for arm64 (log: $build/build.log)"
nice cmake --build "$build" -j "$jobs" --target "${targets[@]}" > "$build/build.log" 2>&1 ||
  { tail -20 "$build/build.log" >&2; fail 2 "the arm64 build failed (see $build/build.log)"; }
say "arm64 build done ($(file -b "$build/Vistrel" | cut -d, -f1-2))"
$compileOnly && exit 0

# The arm64 programs as this machine runs them (QEMU_LD_PREFIX: the folder
# qemu looks in first for every file the program opens; the cross toolchain's
# C library unless the caller says otherwise).
libraryPath=$(printf '%s:' "$sysroot/lib/$triplet" "$libdir" "$libdir/blas" "$libdir/lapack" \
  "$sysroot/usr/lib")
libraryPath=${libraryPath%:}
cat > "$build/run-arm64" << RUN
#!/bin/sh
# Runs an arm64 program of this build under qemu-user.
QEMU_LD_PREFIX=\${QEMU_LD_PREFIX:-/usr/$triplet} LD_LIBRARY_PATH=$libraryPath exec qemu-aarch64-static "\$@"
RUN
chmod +x "$build/run-arm64"

# The frames of a clip as each build's OpenCV decodes them (scripts/decoded_frames.cpp).
say "building decoded_frames for x86-64 and arm64"
frameTool() { # compiler, output, flags...
  local cxx=$1 output=$2
  shift 2
  "$cxx" -std=c++17 -O1 -Wall -Wextra -o "$output" "$root/scripts/decoded_frames.cpp" "$@" \
    -lopencv_videoio -lopencv_core
}
frameTool g++ "$build/decoded_frames-x86-64" -I/usr/include/opencv4 ||
  fail 2 "cannot build decoded_frames for x86-64 (needs libopencv-dev)"
rpathLink=()
for d in ${libraryPath//:/ }; do rpathLink+=("-Wl,-rpath-link,$d"); done
frameTool $triplet-g++ "$build/decoded_frames-arm64" -I"$sysroot/usr/include/opencv4" \
  -I"$sysroot/usr/include/$triplet/opencv4" -L"$libdir" "${rpathLink[@]}" ||
  fail 2 "cannot build decoded_frames for arm64"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# ---- Unit tests under qemu ---------------------------------------------------------
# Every library colour of the Lab conversion (16.7 million) is left out: hours
# under qemu. Real frames of the clips cover the conversion.
# The metrics' pinned scores are those of frames of Megamind.avi as the x86-64
# build of the library decodes them, which the arm64 one does not (the decoded
# frames are compared below): those two tests run a second time, with the clip
# as x86-64 decodes it (a lossless copy of its first 201 frames, where qemu
# looks first for the clip's path).
pinned='ScoreFrame.EightBitScoresAndTheirEqualsInEveryDepth:ScoreFrame.FloatMapsScoreAsTheirNormalisedSelves'
status=0
passed=()
failed=()
unitTest() { # name, log, gtest filter
  if (cd "$build/tests" && nice "$build/run-arm64" "./$1" --gtest_brief=1 --gtest_filter="$3") \
      > "$build/$2.log" 2>&1; then
    passed+=("$2")
  else
    failed+=("$2")
    status=1
    echo "  $2 failed:" >&2
    grep -E '^\[  FAILED|Failure|Expected|Which is|actual' "$build/$2.log" | head -12 | sed 's/^/    /' >&2
  fi
}
for u in "${units[@]}"; do
  exclude=ConvertToLab.EveryColourAsTheLibrary
  [ "$u" = saliency_metrics_test ] && exclude="$exclude:$pinned"
  unitTest "$u" "$u" "-$exclude"
done
decoded="$out/decoded-by-x86-64"
mkdir -p "$decoded$root/data"
ln -s "/usr/$triplet/lib" "$decoded/lib"
"$build/decoded_frames-x86-64" ffv1 "$root/data/Megamind.avi" 201 "$decoded$root/data/Megamind.avi" ||
  fail 2 "cannot make the lossless Megamind.avi"
QEMU_LD_PREFIX="$decoded" unitTest saliency_metrics_test "saliency_metrics_test-pinned" "$pinned"
rm -rf "$decoded"
say "unit tests under qemu: ${#passed[@]} passed (${passed[*]}), ${#failed[@]} failed${failed:+ (${failed[*]})}"

# ---- A few frames of each clip, arm64 against x86-64 --------------------------------
if [ ! -x "$root/build/Vistrel" ]; then
  say "building the x86-64 Vistrel (build/, Release; log: $build/x86-64-build.log)"
  mkdir -p "$root/build"
  { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" &&
    nice cmake --build "$root/build" -j "$jobs" --target Vistrel; } > "$build/x86-64-build.log" 2>&1 ||
    fail 2 "the x86-64 build failed (see $build/x86-64-build.log)"
fi
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$build/run-arm64" "$build/Vistrel" > "$out/vistrel-arm64"
chmod +x "$out/vistrel-arm64"
clips=("$root/data/Megamind.avi" "$root/data/vtest.avi" "$root/data/tree.avi")

# 1. The input: the clips' first frames as each build decodes them.
mkdir -p "$out/lossless"
for clip in "${clips[@]}"; do
  name=$(basename "$clip" .avi)
  mkdir -p "$out/frames/$name/x86-64" "$out/frames/$name/arm64"
  if ! { "$build/decoded_frames-x86-64" dump "$clip" "$frames" "$out/frames/$name/x86-64" &&
    "$build/run-arm64" "$build/decoded_frames-arm64" dump "$clip" "$frames" "$out/frames/$name/arm64" &&
    "$build/decoded_frames-x86-64" ffv1 "$clip" "$frames" "$out/lossless/$name.avi"; }; then
    fail 2 "cannot decode $clip"
  fi
done

# 2. Vistrel on the sample clips, and on the frames x86-64 decodes from them
# (the lossless copies): the latter holds the frame path to the same input.
for input in clips lossless; do
  list=("${clips[@]}")
  [ $input = lossless ] && list=("$out/lossless/"*.avi)
  for who in x86-64 arm64; do
    program="$root/build/Vistrel"
    [ $who = arm64 ] && program="$out/vistrel-arm64"
    # One folder, one after the other: the summaries name the gaze folder.
    "$root/scripts/identity-check.sh" --frames "$frames" --settings normal --vistrel "$program" \
      --keep "$out/run" "${list[@]}" > "$out/$who.log" 2>&1 ||
      { cat "$out/$who.log" >&2; fail 1 "the $who Vistrel failed"; }
    find "$out/run" -name '*.json' -exec sed -i '/"wall_seconds"/d' {} +
    mv "$out/run" "$out/$input-$who"
  done
done

# Files of two runs that differ: "file (n bytes)" a line; the count of files compared first.
compareRuns() { # folder a, folder b
  local f n files=0
  while IFS= read -r f; do
    files=$((files + 1))
    if ! cmp -s "$1/$f" "$2/$f"; then
      n=$(cmp -l "$1/$f" "$2/$f" 2> /dev/null | wc -l || true)
      echo "$f ($n bytes)"
    fi
  done < <(cd "$1" && find run maps -type f | sort)
  echo "$files" > "$out/compared"
}
for clip in "${clips[@]}"; do
  name=$(basename "$clip" .avi)
  d="$out/frames/$name"
  sameFrames=0 bytes=0 total=0
  for ((i = 0; i < frames; i++)); do
    n=$(cmp -l "$d/x86-64/frame_$i.bgr" "$d/arm64/frame_$i.bgr" 2> /dev/null | wc -l || true)
    [ "$n" = 0 ] && sameFrames=$((sameFrames + 1))
    bytes=$((bytes + n))
    total=$((total + $(stat -c %s "$d/x86-64/frame_$i.bgr")))
  done
  echo "cross-check: $name, $frames frames:"
  echo "  decoded by OpenCV: $sameFrames of $frames frames the same on arm64 ($bytes of $total bytes differ)"
  [ "$bytes" = 0 ] || status=1
  for input in clips lossless; do
    differing=$(compareRuns "$out/$input-x86-64/$name/normal" "$out/$input-arm64/$name/normal")
    files=$(cat "$out/compared")
    n=0
    [ -z "$differing" ] || n=$(wc -l <<< "$differing")
    what="the clip"
    [ $input = lossless ] && what="x86-64's frames"
    echo "  Vistrel on $what: $((files - n)) of $files files the same bytes"
    if [ "$n" -gt 0 ]; then
      status=1
      head -6 <<< "$differing" | sed 's/^/    differs: /'
      [ "$n" -le 6 ] || echo "    and $((n - 6)) more"
    fi
  done
done
say "$(($(date +%s) - started)) s in all; $([ $status = 0 ] && echo "everything matched" || echo "arm64 and x86-64 differ (above)")"
exit $status
