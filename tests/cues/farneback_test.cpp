#include "cues/farneback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::withForms;

struct Parameters {
  double pyrScale;
  int levels, winSize, iterations, polyN;
  double polySigma;
};
// The motion cue's flow, and another set that takes other paths (more levels
// than a small frame has, a wider expansion and window, more iterations).
const Parameters kCue = {0.5, 3, 15, 3, 5, 1.2};
const Parameters kOther = {0.6, 6, 21, 5, 7, 1.5};

cv::Mat libraryFlow(const cv::Mat& a, const cv::Mat& b, const Parameters& p) {
  cv::Mat flow;
  cv::calcOpticalFlowFarneback(a, b, flow, p.pyrScale, p.levels, p.winSize, p.iterations, p.polyN,
                               p.polySigma, 0);
  return flow;
}

// Flow values whose bits differ (-1 when sizes or types differ); -0 and +0,
// and NaNs, count as they are stored.
long differingValues(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  long n = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols * a.channels(); ++x)
      n += std::memcmp(a.ptr<float>(y) + x, b.ptr<float>(y) + x, sizeof(float)) != 0;
  return n;
}

// Frames second - 1 and second of a clip, grey as the tool makes them.
std::pair<cv::Mat, cv::Mat> greyPair(const std::string& clip, int second) {
  cv::VideoCapture cap(testing_support::dataFile(clip));
  EXPECT_TRUE(cap.isOpened()) << "missing " << clip << ": run scripts/setup.sh";
  cv::Mat frame, a, b;
  for (int i = 0; i <= second && cap.read(frame); ++i) {
    std::swap(a, b);
    cv::cvtColor(frame, b, cv::COLOR_RGB2GRAY);
  }
  return {a, b};
}

// The own form against the library on the frames the cue sees, in the forms
// this processor runs and in the plain forms.
void expectLibraryFlow(const cv::Mat& a, const cv::Mat& b, const Parameters& p,
                       const std::string& what) {
  const cv::Mat expected = libraryFlow(a, b, p);
  for (const bool plain : {false, true}) {
    cv::Mat own(3, 3, CV_8UC1);  // a flow's old contents are not read
    withForms(plain, [&] {
      farnebackFlow(a, b, own, p.pyrScale, p.levels, p.winSize, p.iterations, p.polyN, p.polySigma);
    });
    EXPECT_EQ(differingValues(own, expected), 0) << what << (plain ? ", plain" : ", vector");
  }
}

TEST(FarnebackFlow, SameBitsAsTheLibraryOnSampleClips) {
  struct Case {
    const char* clip;
    int second;  // the pair second - 1, second
  };
  // Panning, people walking past a still camera, a swaying tree.
  const std::vector<Case> cases = {{"Megamind.avi", 2}, {"Megamind.avi", 60}, {"Megamind.avi", 90},
                                   {"vtest.avi", 1},    {"vtest.avi", 30},    {"tree.avi", 10}};
  for (const Case& c : cases) {
    const auto [a, b] = greyPair(c.clip, c.second);
    expectLibraryFlow(a, b, kCue, std::string(c.clip) + " " + std::to_string(c.second));
  }
}

// Shapes that reach the edge cases: widths that leave vector tails, frames
// too small for every level, flow that leaves the frame (the matrices' outer
// branch), and a frame with no texture (the determinant's 1e-3 alone).
TEST(FarnebackFlow, SameBitsAsTheLibraryOnEdgeCases) {
  const cv::Mat frame = greyPair("Megamind.avi", 90).second;
  struct Case {
    const char* what;
    cv::Rect first, second;
    Parameters p;
  };
  const std::vector<Case> cases = {
      {"odd width, shifted by 9", {101, 77, 203, 161}, {110, 80, 203, 161}, kCue},
      {"below one level", {300, 200, 37, 33}, {302, 199, 37, 33}, kCue},
      {"large jump", {0, 0, 333, 250}, {40, 30, 333, 250}, kCue},
      {"other parameters", {50, 60, 250, 190}, {53, 58, 250, 190}, kOther},
      {"other parameters, small", {10, 10, 45, 64}, {11, 12, 45, 64}, kOther},
  };
  for (const Case& c : cases) expectLibraryFlow(frame(c.first), frame(c.second), c.p, c.what);
  const cv::Mat flat(48, 64, CV_8UC1, cv::Scalar(77));
  expectLibraryFlow(flat, flat, kCue, "flat");
  // The field written over the first frame's own Mat.
  const cv::Mat second = frame(cv::Rect(3, 2, 200, 150)).clone();
  cv::Mat first = frame(cv::Rect(0, 0, 200, 150)).clone();
  const cv::Mat expected = libraryFlow(first, second, kCue);
  farnebackFlow(first, second, first, 0.5, 3, 15, 3, 5, 1.2);
  EXPECT_EQ(differingValues(first, expected), 0) << "written over the first frame";
}

}  // namespace

}  // namespace vistrel
