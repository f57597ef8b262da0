// The motion cue's dense optical flow on Vistrel's own form and on the
// library, for every pair of neighbouring frames of a clip: processor time of
// each (one thread: the library's own threads are held to one, as in a run
// whose frames take the cores) and whether the two flow fields agree bit for
// bit, in the vector forms and in the plain forms (VISTREL_CPU=plain).
//
// Usage: flow_bench CLIP [FIRST LAST]
// (the pairs of frames FIRST - 1, FIRST .. LAST - 2, LAST - 1; default every
// pair). REPEATS=n times each pair n times in turn and keeps each one's
// fastest (default 1): other work on the machine then skews less. Exits 1
// when any flow value differs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "cues/farneback.h"
#include "simd/simd.h"

namespace vistrel {

namespace {

double processorSeconds() { return static_cast<double>(clock()) / CLOCKS_PER_SEC; }

// Flow values (two floats a pixel) whose bits differ.
long differingValues(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return static_cast<long>(a.total()) * 2;
  long n = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols * 2; ++x)
      n += std::memcmp(a.ptr<float>(y) + x, b.ptr<float>(y) + x, sizeof(float)) != 0;
  return n;
}

int run(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: flow_bench CLIP [FIRST LAST]\n";
    return 2;
  }
  cv::VideoCapture cap(argv[1], cv::CAP_FFMPEG);
  if (!cap.isOpened()) {
    std::cerr << "Video cannot be opened: " << argv[1] << "\n";
    return 1;
  }
  const int first = argc == 4 ? std::max(1, std::stoi(argv[2])) : 1;
  const int last = argc == 4 ? std::stoi(argv[3]) : 1 << 30;
  const char* repeatsText = std::getenv("REPEATS");
  const int repeats = repeatsText != nullptr ? std::max(1, std::atoi(repeatsText)) : 1;
  cv::setNumThreads(1);
  cv::Mat frame, prev, grey;
  double library = 0, own = 0, plain = 0;
  long differing = 0, differingPlain = 0, pairs = 0, pairsDiffering = 0;
  for (int k = 0; k < last && cap.read(frame); ++k) {
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);  // as the tool makes its grey frames
    if (k >= first) {
      cv::Mat expected, flow, flowPlain;
      double best[3] = {1e9, 1e9, 1e9};
      for (int r = 0; r < repeats; ++r) {
        double t = processorSeconds();
        cv::calcOpticalFlowFarneback(prev, grey, expected, 0.5, 3, 15, 3, 5, 1.2, 0);
        best[0] = std::min(best[0], processorSeconds() - t);
        t = processorSeconds();
        farnebackFlow(prev, grey, flow, 0.5, 3, 15, 3, 5, 1.2);
        best[1] = std::min(best[1], processorSeconds() - t);
        simd::forcePlain(true);
        t = processorSeconds();
        farnebackFlow(prev, grey, flowPlain, 0.5, 3, 15, 3, 5, 1.2);
        best[2] = std::min(best[2], processorSeconds() - t);
        simd::forcePlain(false);
      }
      library += best[0];
      own += best[1];
      plain += best[2];
      const long d = differingValues(flow, expected), dp = differingValues(flowPlain, expected);
      if (d + dp != 0) {
        std::printf("frames %d, %d: %ld values differ (%ld in the plain forms)\n", k - 1, k, d, dp);
        ++pairsDiffering;
      }
      differing += d;
      differingPlain += dp;
      ++pairs;
    }
    grey.copyTo(prev);
  }
  if (pairs == 0) {
    std::cerr << "no pair of frames in that range\n";
    return 1;
  }
  std::printf("%s: %ld pairs of %dx%d frames, forms %s\n", argv[1], pairs, prev.cols, prev.rows,
              simd::name(farnebackChoice().runs));
  std::printf("%-34s %10.2f\n", "library flow [ms/frame]", 1000 * library / pairs);
  std::printf("%-34s %10.2f\n", "own flow [ms/frame]", 1000 * own / pairs);
  std::printf("%-34s %10.2f\n", "own flow, plain forms [ms/frame]", 1000 * plain / pairs);
  std::printf("pairs with any differing value: %ld; values differing: %ld (plain forms %ld)\n",
              pairsDiffering, differing, differingPlain);
  return differing + differingPlain == 0 ? 0 : 1;
}

}  // namespace

}  // namespace vistrel

int main(int argc, char** argv) { return vistrel::run(argc, argv); }
