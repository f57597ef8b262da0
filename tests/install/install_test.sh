#!/usr/bin/env bash
# What an installed Vistrel gives, in a throwaway folder:
#   install_test.sh install BUILD_DIR  cmake --install into a temporary prefix; a
#       tiny program built with find_package(Vistrel) scores a map through
#       <vistrel/evaluation.h>, another runs the model through <vistrel/model.h>,
#       with only the public headers (and what they include) installed; the
#       installed Vistrel runs from another folder with faces on (its cascades
#       found beside it).
#   install_test.sh package BUILD_DIR  cpack's .deb: its name, declared
#       dependencies and contents, then unpacked into a root and run from there.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/vistrel-install-test-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the installed Vistrel at $1 on 3 frames of its own sample clip, from an
# empty folder, faces and motion weighed. Then the same with the build's
# Vistrel_without_data put beside it: configured with a data folder that does
# not exist, it can only find the cascades in share/vistrel beside itself.
run_installed() {
  local program=$1 share=$2
  run_from_elsewhere "$program" "$share"
  cp "$build/tests/Vistrel_without_data" "$(dirname "$program")/"
  run_from_elsewhere "$(dirname "$program")/Vistrel_without_data" "$share"
}

run_from_elsewhere() {
  local program=$1 share=$2
  rm -rf "$tmp/elsewhere"
  mkdir -p "$tmp/elsewhere"
  (cd "$tmp/elsewhere" &&
    "$program" -p "$share/Megamind.avi" --frames 3 --out "$tmp/elsewhere/out" >"$tmp/run.log" 2>&1) ||
    { cat "$tmp/run.log"; fail "installed Vistrel did not run"; }
  [ -s "$tmp/elsewhere/out/Megamind_output.avi" ] || fail "no output video"
  [ -s "$tmp/elsewhere/out/metrics.json" ] || fail "no run summary"
}

case $mode in
  install)
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
    for f in bin/Vistrel bin/vistrel-eval include/vistrel/evaluation.h include/vistrel/model.h \
             lib/cmake/Vistrel/VistrelConfig.cmake share/vistrel/haarcascade_mcs_nose.xml \
             share/vistrel/Megamind.avi; do
      [ -e "$tmp/prefix/$f" ] || fail "$f not installed"
    done
    # The public headers and what they include, nothing of the tool's inside
    # (the command line's settings, comparing models, the readers).
    headers=$(cd "$tmp/prefix/include/vistrel" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
    expected="evaluation.h evaluation/evaluation.h evaluation/gaze_map.h evaluation/gaze_sample.h \
evaluation/ground_truth.h evaluation/metric.h evaluation/saliency_metrics.h model.h \
results/run_summary.h results/score_table.h run/cue_maps.h run/model.h scoring/video_scoring.h \
status.h weights.h "
    [ "$headers" = "$expected" ] || fail "installed headers: $headers"
    for f in scoring/compare.h settings.h cli/numbers.h run/frame_steps.h; do
      [ ! -e "$tmp/prefix/include/vistrel/$f" ] || fail "internal header $f installed"
    done
    mkdir -p "$tmp/app"
    cat >"$tmp/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(app CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(Vistrel REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app Vistrel::evaluation)
add_executable(model model.cpp)
target_link_libraries(model Vistrel::model)
CMAKE
    # The model through its public header alone: the first frame's maps.
    cat >"$tmp/app/model.cpp" <<'CPP'
#include <vistrel/model.h>

#include <cstdio>

int main() {
  std::string err;
  auto model = vistrel::Model::create({1, 0, 0, 0}, {}, &err);
  if (!model) return std::printf("%s\n", err.c_str()), 1;
  cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(20, 40, 60)), SM;
  frame(cv::Rect(10, 10, 20, 12)).setTo(cv::Scalar(200, 30, 90));
  vistrel::CueMaps cues;
  if (!model->predict(frame, &SM, &cues, &err)) return std::printf("%s\n", err.c_str()), 1;
  std::printf("%dx%d %d %d\n", SM.cols, SM.rows, model->framesSeen(),
              cues.contrastMat.size() == frame.size());
  return 0;
}
CPP
    cat >"$tmp/app/main.cpp" <<'CPP'
#include <vistrel/evaluation.h>

#include <cstdio>

int main() {
  // A lone peak at the only fixation: NSS (255 - 255/64) / (255/8) = 7.875.
  cv::Mat S = cv::Mat::zeros(8, 8, CV_8UC1);
  S.at<uchar>(3, 4) = 255;
  const cv::Mat fix = vistrel::fixationMap({cv::Point(4, 3)}, S.size());
  cv::Mat real;
  S.convertTo(real, CV_32F);
  std::printf("%.12g %.12g\n", vistrel::nss(S, fix), vistrel::nss(real, fix));
  return 0;
}
CPP
    cmake -S "$tmp/app" -B "$tmp/app/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
    cmake --build "$tmp/app/build" >/dev/null
    out=$("$tmp/app/build/app")
    [ "$out" = "7.875 7.875" ] || fail "consumer printed '$out'"
    out=$("$tmp/app/build/model")
    [ "$out" = "64x48 1 1" ] || fail "model consumer printed '$out'"
    run_installed "$tmp/prefix/bin/Vistrel" "$tmp/prefix/share/vistrel"
    ;;
  package)
    (cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >/dev/null)
    deb=$(ls "$tmp"/pkg/vistrel_*_amd64.deb)
    [ -f "$deb" ] || fail "no vistrel_<version>_amd64.deb"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libopencv-core libopencv-imgproc libopencv-videoio libopencv-objdetect \
               libopencv-video libstdc++6 libc6; do
      echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
    done
    contents=$(dpkg-deb -c "$deb")
    for f in ./usr/bin/Vistrel ./usr/bin/vistrel-eval ./usr/include/vistrel/evaluation.h \
             ./usr/lib/cmake/Vistrel/VistrelConfig.cmake ./usr/share/vistrel/haarcascade_eye.xml; do
      echo "$contents" | grep -q " $f\$" || fail "$f not in the package"
    done
    dpkg-deb -x "$deb" "$tmp/root"
    run_installed "$tmp/root/usr/bin/Vistrel" "$tmp/root/usr/share/vistrel"
    ;;
  *) echo "usage: install_test.sh install|package BUILD_DIR" >&2; exit 2 ;;
esac
echo "$mode: ok"
