#include "cues/farneback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <vector>

#include "cues/farneback_pyramid.h"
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

// Whether the library runs its AVX2 and FMA code here: the level whose
// rounding the own pyramid keeps.
bool libraryAtAvx2() {
  return cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_FMA3);
}

// Every blur and resize of the flow's pyramid as the flow makes them (each
// level's kernel size, sigma and size), against the library's calls: the
// frame's blur and resize, and the resize of a real field (the library's
// flow of the pair, two channels) up from the level below. The own blur in
// both its forms.
void expectLibraryPyramid(const cv::Mat& a, const cv::Mat& b, const Parameters& p,
                          const std::string& what) {
  cv::Mat fimg;
  a.convertTo(fimg, CV_32F);
  const cv::Mat field = libraryFlow(a, b, p);
  std::vector<cv::Size> sizes;
  double scale = 1;
  for (int k = 0; k <= p.levels; k++, scale *= p.pyrScale) {
    if (k > 0 && (a.cols * scale < 32 || a.rows * scale < 32)) break;
    sizes.emplace_back(cvRound(a.cols * scale), cvRound(a.rows * scale));
  }
  scale = 1;
  for (size_t k = 0; k < sizes.size(); k++, scale *= p.pyrScale) {
    const double sigma = (1. / scale - 1) * 0.5;
    const int smoothSize = std::max(cvRound(sigma * 5) | 1, 3);
    const std::string level = what + ", level " + std::to_string(k);
    cv::Mat expected, resized, ownResized;
    cv::GaussianBlur(fimg, expected, cv::Size(smoothSize, smoothSize), sigma, sigma);
    for (const bool fused : {false, true}) {
      if (fused && !farneback_pyramid::canFuse()) continue;
      cv::Mat own;
      farneback_pyramid::blur(fimg, own, smoothSize, sigma, fused);
      EXPECT_EQ(differingValues(own, expected), 0) << level << (fused ? ", blur" : ", plain blur");
    }
    cv::resize(expected, resized, sizes[k], 0, 0, cv::INTER_LINEAR);
    farneback_pyramid::resize(expected, ownResized, sizes[k]);
    EXPECT_EQ(differingValues(ownResized, resized), 0) << level << ", resize";
    if (k + 1 < sizes.size()) {
      cv::Mat below, up, ownUp;
      cv::resize(field, below, sizes[k + 1], 0, 0, cv::INTER_LINEAR);
      cv::resize(below, up, sizes[k], 0, 0, cv::INTER_LINEAR);
      farneback_pyramid::resize(below, ownUp, sizes[k]);
      EXPECT_EQ(differingValues(ownUp, up), 0) << level << ", field resize";
    }
  }
}

TEST(FarnebackPyramid, SameBitsAsTheLibrarysCallsOnEveryLevel) {
  if (!libraryAtAvx2()) GTEST_SKIP() << "the library does not run its AVX2 and FMA code here";
  struct Case {
    const char* clip;
    int second;
  };
  const std::vector<Case> cases = {{"Megamind.avi", 2}, {"Megamind.avi", 90}, {"vtest.avi", 1},
                                   {"vtest.avi", 30},   {"tree.avi", 10},     {"tree.avi", 40}};
  for (const Case& c : cases) {
    const auto [a, b] = greyPair(c.clip, c.second);
    const std::string what = std::string(c.clip) + " " + std::to_string(c.second);
    expectLibraryPyramid(a, b, kCue, what);
    expectLibraryPyramid(a, b, kOther, what + ", other parameters");
  }
  // Odd sizes: vector tails of every length, 2:1 reductions in one direction
  // only, frames too small for some levels, down to 2 x 2.
  const cv::Mat frame = greyPair("Megamind.avi", 90).second;
  const std::vector<cv::Size> odd = {{203, 161}, {201, 160}, {200, 161}, {257, 129}, {37, 33},
                                     {45, 64},   {66, 34},   {129, 131}, {310, 95},  {2, 2},
                                     {3, 2},     {5, 4},     {9, 7}};
  for (const cv::Size& s : odd) {
    const std::string what = std::to_string(s.width) + " x " + std::to_string(s.height);
    expectLibraryPyramid(frame(cv::Rect(cv::Point(101, 77), s)),
                         frame(cv::Rect(cv::Point(104, 78), s)), kCue, what);
    expectLibraryPyramid(frame(cv::Rect(cv::Point(7, 3), s)), frame(cv::Rect(cv::Point(9, 2), s)),
                         kOther, what + ", other parameters");
  }
}

// The flows of a few pairs, as raw floats.
std::string flowBytes(bool library) {
  std::string bytes;
  const std::vector<std::pair<const char*, int>> pairs = {
      {"Megamind.avi", 60}, {"vtest.avi", 30}, {"tree.avi", 10}};
  for (const auto& [clip, second] : pairs) {
    const auto [a, b] = greyPair(clip, second);
    cv::Mat flow;
    if (library)
      flow = libraryFlow(a, b, kCue);
    else
      farnebackFlow(a, b, flow, 0.5, 3, 15, 3, 5, 1.2);
    bytes.append(flow.ptr<char>(), flow.total() * flow.elemSize());
  }
  return bytes;
}

// Run by FlowSameAtEveryDispatchLevel in a process of its own: writes the own
// and the library's flows to the file VISTREL_FLOW_DUMP names.
TEST(FarnebackFlow, WritesFlowsForOtherProcesses) {
  const char* path = std::getenv("VISTREL_FLOW_DUMP");
  if (path == nullptr) GTEST_SKIP() << "run by FlowSameAtEveryDispatchLevel";
  std::ofstream out(path, std::ios::binary);
  out << flowBytes(false) << flowBytes(true);
  ASSERT_TRUE(out.good());
}

// The own flow is the same bits when the library runs below AVX2 (its own
// flow is not, which shows the level took effect) and in the plain forms.
TEST(FarnebackFlow, FlowSameAtEveryDispatchLevel) {
  if (!libraryAtAvx2()) GTEST_SKIP() << "the library does not run its AVX2 and FMA code here";
  const std::string own = flowBytes(false), library = flowBytes(true);
  struct Case {
    const char* environment;
    bool libraryDiffers;
  };
  const std::vector<Case> cases = {
      {"OPENCV_CPU_DISABLE=AVX2", true},
      {"OPENCV_CPU_DISABLE=AVX512-SKX,AVX512F,AVX2,FMA3,AVX,FP16,SSE4.2,POPCNT,SSE4.1,SSSE3,SSE3",
       true},
      {"VISTREL_CPU=plain", false}};
  const std::string dump = testing::TempDir() + "vistrel_flow_dump.bin";
  for (const Case& c : cases) {
    const std::string command = std::string("env ") + c.environment + " VISTREL_FLOW_DUMP=" + dump +
                                " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=FarnebackFlow.WritesFlowsForOtherProcesses"
                                " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.environment;
    std::ifstream in(dump, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), own.size() + library.size()) << c.environment;
    EXPECT_TRUE(bytes.compare(0, own.size(), own) == 0) << c.environment << ": own flow differs";
    EXPECT_EQ(bytes.compare(own.size(), library.size(), library) != 0, c.libraryDiffers)
        << c.environment << ": the library's flow";
  }
  std::remove(dump.c_str());
}

}  // namespace

}  // namespace vistrel
