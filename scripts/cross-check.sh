#!/usr/bin/env bash
# Vistrel on arm64: cross-builds the tree with Debian's cross toolchain
# (crossbuild-essential-arm64) against Debian's arm64 OpenCV (multiarch), runs
# the unit tests of the vector kernels, the colour statistics and the metrics
# under qemu-user, and a few frames of each sample clip through the arm64
# Vistrel, whose every output byte must equal the x86-64 build's (build/Vistrel,
# built first when missing). Run by hand, as root (it installs packages); not
# run by CI.
#
# Usage: scripts/cross-check.sh [--frames N] [--compile-only]
#   --frames N      frames of each clip compared (default 3)
#   --compile-only  only build the libraries for arm64 (needs the cross
#                   compiler alone: the x86-64 OpenCV's headers serve)
#
# Exit status: 0 every test passed and every byte matched; 1 a test failed or
# a byte differed; 2 bad usage or a missing x86-64 build; 3 the arm64 OpenCV
# cannot be installed beside this machine's own (apt would remove packages:
# the reason is printed), in which case the libraries are still compiled for
# arm64 when the cross compiler can be installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=3
compileOnly=false
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames="$2"; shift 2 ;;
    --compile-only) compileOnly=true; shift ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "cross-check: unknown argument $1" >&2; exit 2 ;;
  esac
done
build="$root/build-arm64"
triplet=aarch64-linux-gnu
mkdir -p "$build"

tools=(crossbuild-essential-arm64 qemu-user-static)
libs=()
for m in core imgproc videoio imgcodecs objdetect video; do libs+=("libopencv-$m-dev:arm64"); done
libs+=(libdeflate-dev:arm64 libgtest-dev:arm64)

install() {
  if [ "$(id -u)" != 0 ]; then
    echo "cross-check: installing $* needs root" >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" > "$build/apt.log" 2>&1
}

dpkg --print-foreign-architectures | grep -qx arm64 || {
  dpkg --add-architecture arm64
  apt-get update -q > "$build/apt-update.log" 2>&1
}
dpkg -s crossbuild-essential-arm64 qemu-user-static > /dev/null 2>&1 || install "${tools[@]}"

# The x86-64 OpenCV's development files and Debian's arm64 ones can share a
# machine only if every package they need is multiarch; apt says whether.
multiarch=true
if ! $compileOnly; then
  removed=$(apt-get install -s -q "${libs[@]}" 2>&1 | awk '/^Remv/ {print $2}' | tr '\n' ' ')
  if [ -n "$removed" ]; then
    multiarch=false
    echo "cross-check: the arm64 OpenCV cannot be installed beside this machine's:" >&2
    echo "  apt would remove $removed" >&2
    apt-get install -s -q -o Debug::pkgProblemResolver=yes "${libs[@]}" 2>&1 |
      grep -m3 '^Broken' | sed 's/^/  /' >&2 || true
    echo "  (libopencv-imgcodecs406 needs libgdal32, which is not multiarch: one architecture's" >&2
    echo "  copy at a time; videoio needs imgcodecs.) Compiling the libraries only." >&2
  else
    dpkg -s "${libs[@]}" > /dev/null 2>&1 || install "${libs[@]}"
  fi
fi

# Debian's OpenCVConfig.cmake comes with libopencv-dev, which is not
# multiarch; this stands in for it with the six modules the build uses.
if $multiarch && ! $compileOnly; then
  libdir=/usr/lib/$triplet
else
  libdir=/nonexistent  # compile only: nothing is linked
fi
mkdir -p "$build/opencv"
cat > "$build/opencv/OpenCVConfig.cmake" << CONFIG
set(OpenCV_VERSION 4.6.0)
set(OpenCV_VERSION_MAJOR 4)
set(OpenCV_VERSION_MINOR 6)
set(OpenCV_INCLUDE_DIRS /usr/include/opencv4)
set(OpenCV_LIBS)
foreach(m core imgproc videoio imgcodecs objdetect video)
  list(APPEND OpenCV_LIBS $libdir/libopencv_\${m}.so)
endforeach()
set(OpenCV_FOUND TRUE)
CONFIG
cat > "$build/toolchain.cmake" << TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_LIBRARY_ARCHITECTURE $triplet)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
TOOLCHAIN

extra=()
# Compiling only: libdeflate's arm64 library is not needed either.
$multiarch && ! $compileOnly || extra+=(-DLIBDEFLATE_LIBRARY=/nonexistent/libdeflate.so)
tests=OFF
$multiarch && ! $compileOnly && tests=ON
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
  -DOpenCV_DIR="$build/opencv" -DVISTREL_PYTHON=OFF -DVISTREL_TESTS=$tests "${extra[@]}" \
  "${launcher[@]}" > "$build/configure.log"
cmake --build "$build" -j "$(nproc)" --target vistrel vistrel_evaluation vistrel_cli
echo "cross-check: the libraries compile for arm64 (no vector code on this processor)"
if $compileOnly; then exit 0; fi
$multiarch || exit 3

# The unit tests of what the vector forms and the fixed roundings touch.
units=(simd_test lab_test histogram_test palette_test shape_model_test cue_blur_test
  saliency_metrics_test statistics_test)
cmake --build "$build" -j "$(nproc)" --target Vistrel "${units[@]}"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -R "$(printf '%s|' "${units[@]%_test}" |
  sed 's/|$//')" -E 'EveryColourAsTheLibrary') || status=1

# A few frames of each clip, arm64 under qemu against x86-64, byte for byte.
[ -x "$root/build/Vistrel" ] || { echo "cross-check: build the x86-64 tree first (build/Vistrel)" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '#!/bin/sh\nexec qemu-aarch64-static "%s" "$@"\n' "$build/Vistrel" > "$out/vistrel-arm64"
chmod +x "$out/vistrel-arm64"
for who in x86-64 arm64; do
  program="$root/build/Vistrel"
  [ $who = arm64 ] && program="$out/vistrel-arm64"
  # One folder, one after the other: the summaries name the gaze folder.
  "$root/scripts/identity-check.sh" --frames "$frames" --settings normal --vistrel "$program" \
    --keep "$out/run" > /dev/null
  find "$out/run" -name metrics.json -exec sed -i '/"wall_seconds"/d' {} +
  mv "$out/run" "$out/$who"
done
files=$(cd "$out/x86-64" && find . -type f ! -name log.txt | wc -l)
if diff -r -x log.txt "$out/x86-64" "$out/arm64" > /dev/null; then
  echo "cross-check: arm64 and x86-64 wrote the same bytes ($files files, $frames frames a clip)"
else
  diff -rq -x log.txt "$out/x86-64" "$out/arm64" | head -20
  echo "cross-check: arm64 and x86-64 differ" >&2
  status=1
fi
exit $status
