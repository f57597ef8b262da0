#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build, test and run Vistrel:
# installs the build tools and libraries, then gathers the six cascade files
# and the sample clips into data/. Safe to run again: it only does what is missing.
# With --cluster it also installs Slurm, munge and GNU parallel; with --python
# what the Python module and its tests need (Debian's Python, NumPy, pybind11,
# venv, pip and pytest). Both may be given.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
data="$root/data"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# python3-scipy: reference values of the statistics tests; chromium: the
# report's test loads it in a headless browser; dpkg-dev: dpkg-shlibdeps for
# the Debian package; libdeflate-dev: the PNG maps' inflation; libmatio-dev:
# MATLAB .mat maps (v5, and v7.3 through HDF5).
packages=(g++ cmake make pkg-config dpkg-dev libopencv-dev opencv-data libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev
          libdeflate-dev libmatio-dev python3-scipy chromium)

# --cluster: also Slurm, munge and GNU parallel, for scripts/cluster/ and its tests.
# --python: the Python module's build and tests (all from Debian).
for option in "$@"; do
  case $option in
    --cluster) packages+=(slurm-wlm munge parallel) ;;
    --python) packages+=(python3 python3-dev python3-numpy pybind11-dev python3-venv python3-pip
                         python3-setuptools python3-wheel python3-pytest) ;;
    *) echo "usage: scripts/setup.sh [--cluster] [--python]" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
apt_updated=0
apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    apt_updated=1
  fi
}
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "$data"

# Takes named files out of a Debian package without installing it.
# extract_from_package PACKAGE FILE_NAME...  (found by name anywhere in the package)
extract_from_package() {
  local pkg=$1; shift
  local tmp
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt's download user must be able to write here
  apt_update
  (cd "$tmp" && apt-get download -qq "$pkg" >/dev/null)
  dpkg-deb -x "$tmp"/"$pkg"_*.deb "$tmp/x"
  local f found
  for f in "$@"; do
    found=$(find "$tmp/x" -type f -name "$f" | head -n 1)
    if [ -z "$found" ]; then
      echo "setup: $f not found in package $pkg" >&2
      rm -rf "$tmp"
      exit 1
    fi
    cp "$found" "$data/$f"
  done
  rm -rf "$tmp"
}

check_sha256() {
  local file=$1 want=$2
  echo "$want  $file" | sha256sum --check --status
}

for f in haarcascade_frontalface_default.xml haarcascade_profileface.xml \
         haarcascade_eye.xml haarcascade_eye_tree_eyeglasses.xml; do
  [ -s "$data/$f" ] || cp "/usr/share/opencv4/haarcascades/$f" "$data/"
done

mouth_sha=27d5a644d6542351e2a79dd99ff49d3539773092cae551a3fbd9de94229c2be7
nose_sha=2ff64683bd2f49547e64e0063610744746ed140082c7a8f7f66fdcbb664713bc
if ! check_sha256 "$data/haarcascade_mcs_mouth.xml" $mouth_sha 2>/dev/null ||
   ! check_sha256 "$data/haarcascade_mcs_nose.xml" $nose_sha 2>/dev/null; then
  echo "setup: taking the mouth and nose cascades out of node-opencv"
  extract_from_package node-opencv haarcascade_mcs_mouth.xml haarcascade_mcs_nose.xml
  for pair in "haarcascade_mcs_mouth.xml $mouth_sha" "haarcascade_mcs_nose.xml $nose_sha"; do
    set -- $pair
    if ! check_sha256 "$data/$1" "$2"; then
      rm -f "$data/$1"
      echo "setup: $1 from node-opencv does not have the expected sha256; removed" >&2
      exit 1
    fi
  done
fi

clips=(Megamind.avi vtest.avi tree.avi)
need_clips=0
for c in "${clips[@]}"; do [ -s "$data/$c" ] || need_clips=1; done
if [ "$need_clips" -eq 1 ]; then
  echo "setup: taking the sample clips out of opencv-doc"
  extract_from_package opencv-doc "${clips[@]}"
fi

echo "setup: ready (data in $data)"
