#!/usr/bin/env bash
# Vistrel on arm64: cross-builds the tree with Debian's cross toolchain
# (crossbuild-essential-arm64) against Debian's arm64 OpenCV, runs unit tests
# of the vector kernels, the colour statistics, the cues, the metrics and the
# readers under qemu-user, and a few frames of each sample clip through the
# arm64 Vistrel, whose every output byte must equal the x86-64 build's
# (build/Vistrel, built first when missing). Run by hand; not run by CI (qemu
# is slow: about half an hour on two cores, most of it building).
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
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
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

# What the run-time libraries need, as apt resolves it for an empty arm64
# machine (first alternatives, real packages for virtual ones); the
# architecture-independent data packages are left out, and so are those the
# cross toolchain provides (libc6 as libc6-arm64-cross, and so on).
: > "$build/empty-status"
apt-get install -s -q --no-install-recommends -o Dir::State::status="$build/empty-status" \
  -o APT::Architecture=arm64 -o APT::Architectures=arm64 "${runtime[@]}" \
  > "$build/resolve.log" 2>&1 || fail 3 "apt cannot resolve the arm64 OpenCV (see $build/resolve.log)"
packages=()
while read -r p; do
  dpkg -s "$p-arm64-cross" > /dev/null 2>&1 || packages+=("$p:arm64")
done < <(awk '/^Inst / && /\[arm64\]\)/ {print $2}' "$build/resolve.log")
packages+=("${devPackages[@]/%/:arm64}" nlohmann-json3-dev)

# The file apt-get download writes for each (its version's epoch as %3a);
# those already in build-arm64/debs/ are not downloaded again.
wanted=()
missing=()
while IFS='|' read -r p v a; do
  f="${p}_${v//:/%3a}_${a}.deb"
  wanted+=("$f")
  [ -s "$debs/$f" ] || missing+=("$p:$a=$v")
done < <(apt-cache show --no-all-versions "${packages[@]}" 2> "$build/show.log" |
  awk -F': ' '/^Package:/ {p = $2} /^Version:/ {v = $2} /^Architecture:/ {a = $2}
    /^$/ && p != "" {print p "|" v "|" a; p = ""}')
[ ${#wanted[@]} -eq ${#packages[@]} ] ||
  fail 3 "apt knows ${#wanted[@]} of the ${#packages[@]} arm64 packages (see $build/show.log)"
if [ ${#missing[@]} -gt 0 ]; then
  say "downloading ${#missing[@]} arm64 packages"
  (cd "$debs" && apt-get download -q "${missing[@]}") > "$build/download.log" 2>&1 ||
    fail 3 "cannot download the arm64 packages (see $build/download.log)"
fi
# Unpacked afresh whenever the set of packages changes.
printf '%s\n' "${wanted[@]}" | sort > "$build/sysroot.wanted"
if ! cmp -s "$build/sysroot.wanted" "$sysroot/.packages" 2> /dev/null; then
  say "unpacking ${#wanted[@]} arm64 packages into $sysroot"
  rm -rf "$sysroot"
  mkdir -p "$sysroot"
  for f in "${wanted[@]}"; do dpkg-deb -x "$debs/$f" "$sysroot"; done
  mv "$build/sysroot.wanted" "$sysroot/.packages"
fi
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

# The arm64 programs as this machine runs them.
libraryPath=$(printf '%s:' "$sysroot/lib/$triplet" "$libdir" "$libdir/blas" "$libdir/lapack" \
  "$sysroot/usr/lib")
libraryPath=${libraryPath%:}
cat > "$build/run-arm64" << RUN
#!/bin/sh
# Runs an arm64 program of this build under qemu-user.
QEMU_LD_PREFIX=/usr/$triplet LD_LIBRARY_PATH=$libraryPath exec qemu-aarch64-static "\$@"
RUN
chmod +x "$build/run-arm64"

# ---- Unit tests under qemu ---------------------------------------------------------
# Every library colour of the Lab conversion (16.7 million) is left out: hours
# under qemu. Real frames of the clips cover the conversion.
status=0
passed=()
failed=()
for u in "${units[@]}"; do
  if (cd "$build/tests" && nice "$build/run-arm64" "./$u" --gtest_brief=1 \
      --gtest_filter=-ConvertToLab.EveryColourAsTheLibrary) > "$build/$u.log" 2>&1; then
    passed+=("$u")
  else
    failed+=("$u")
    status=1
    echo "  $u failed:" >&2
    grep -E '^\[  FAILED|Failure|Expected|Which is|actual' "$build/$u.log" | head -12 | sed 's/^/    /' >&2
  fi
done
say "unit tests under qemu: ${#passed[@]} passed (${passed[*]}), ${#failed[@]} failed${failed:+ (${failed[*]})}"

# ---- A few frames of each clip, arm64 against x86-64 --------------------------------
if [ ! -x "$root/build/Vistrel" ]; then
  say "building the x86-64 Vistrel (build/, Release; log: $root/build/build.log)"
  mkdir -p "$root/build"
  { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" &&
    nice cmake --build "$root/build" -j "$jobs" --target Vistrel; } > "$build/x86-64-build.log" 2>&1 ||
    fail 2 "the x86-64 build failed (see $build/x86-64-build.log)"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$build/run-arm64" "$build/Vistrel" > "$out/vistrel-arm64"
chmod +x "$out/vistrel-arm64"
clips=("$root/data/Megamind.avi" "$root/data/vtest.avi" "$root/data/tree.avi")
for who in x86-64 arm64; do
  program="$root/build/Vistrel"
  [ $who = arm64 ] && program="$out/vistrel-arm64"
  # One folder, one after the other: the summaries name the gaze folder.
  # The outputs are compared here, file by file.
  "$root/scripts/identity-check.sh" --frames "$frames" --settings normal --vistrel "$program" \
    --keep "$out/run" "${clips[@]}" > "$out/$who.log" 2>&1 ||
    { cat "$out/$who.log" >&2; fail 1 "the $who Vistrel failed"; }
  find "$out/run" -name '*.json' -exec sed -i '/"wall_seconds"/d' {} +
  mv "$out/run" "$out/$who"
done
for clip in "${clips[@]}"; do
  name=$(basename "$clip" .avi)
  files=0 same=0 differing=()
  while IFS= read -r f; do
    files=$((files + 1))
    if cmp -s "$out/x86-64/$name/normal/$f" "$out/arm64/$name/normal/$f"; then
      same=$((same + 1))
    else
      n=$(cmp -l "$out/x86-64/$name/normal/$f" "$out/arm64/$name/normal/$f" 2> /dev/null | wc -l || true)
      differing+=("$f ($n bytes)")
    fi
  done < <(cd "$out/x86-64/$name/normal" && find run maps -type f | sort)
  printf 'cross-check: %s, %d frames: %d of %d files the same bytes on arm64 and x86-64\n' \
    "$name" "$frames" "$same" "$files"
  if [ ${#differing[@]} -gt 0 ]; then
    status=1
    printf '  differs: %s\n' "${differing[@]:0:10}" >&2
  fi
done
say "$(( $(date +%s) - started )) s in all; $([ $status = 0 ] && echo "everything matched" || echo "see above")"
exit $status
