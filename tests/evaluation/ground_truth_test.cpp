#include "evaluation/ground_truth.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "evaluation/gaze_map.h"
#include "evaluation/saliency_metrics.h"
#include "test_support.h"

namespace vistrel {
namespace {

// The gaze map's disc centres, the metrics' ground truth before fixations
// were defined per viewer and frame interval.
TEST(GazeMapCentres, DrawnDiscsOnlyAndInsideTheFrame) {
  // 640 x 480 at 25 fps: a sample at 200 ms after one at 120 ms is drawn on
  // frames 3 to 5; its centre after the lift is (x * 640, (y - 0.1) * 480).
  struct Case {
    const char* what;
    std::vector<POI> list;
    int k;
    std::vector<cv::Point> expected;
  };
  const POI last{1e9, 500000, 500000, 0};
  const std::vector<Case> cases = {
      {"a drawn sample", {{120, 0, 0, 0}, {200, 250000, 600000, 0}, last}, 4, {{160, 240}}},
      {"first frame of its window",
       {{120, 0, 0, 0}, {200, 250000, 600000, 0}, last},
       3,
       {{160, 240}}},
      {"last frame of its window",
       {{120, 0, 0, 0}, {200, 250000, 600000, 0}, last},
       5,
       {{160, 240}}},
      {"after its window", {{120, 0, 0, 0}, {200, 250000, 600000, 0}, last}, 6, {}},
      {"the first sample from frame 0", {{200, 250000, 600000, 0}, last}, 0, {{160, 240}}},
      {"the last sample is never drawn", {{120, 0, 0, 0}, {200, 250000, 600000, 0}}, 4, {}},
      {"lost track at x = 0", {{120, 0, 0, 0}, {200, 0, 600000, 0}, last}, 4, {}},
      {"lost track at x = -1", {{120, 0, 0, 0}, {200, -1, 600000, 0}, last}, 4, {}},
      {"a small x is a fixation", {{120, 0, 0, 0}, {200, 1, 600000, 0}, last}, 4, {{0, 240}}},
      {"lifted above the top", {{120, 0, 0, 0}, {200, 250000, 50000, 0}, last}, 4, {}},
      {"lifted onto the top row", {{120, 0, 0, 0}, {200, 250000, 100000, 0}, last}, 4, {{160, 0}}},
      {"right of the frame", {{120, 0, 0, 0}, {200, 1000000, 600000, 0}, last}, 4, {}},
      {"below the frame", {{120, 0, 0, 0}, {200, 250000, 1100000, 0}, last}, 4, {}},
      {"after a later sample", {{900, 0, 0, 0}, {200, 250000, 600000, 0}, last}, 4, {}},
      {"two samples on one pixel, in list order",
       {{100, 500000, 600000, 0}, {110, 250000, 600000, 0}, {120, 250000, 600000, 0}, last},
       3,
       {{320, 240}, {160, 240}, {160, 240}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gazeMapCentres(c.list, c.k, 25, cv::Size(640, 480)), c.expected) << c.what;
}

// Gaze of three viewers over two seconds of Megamind (720 x 528, 25 fps), one
// file after another, every sample inside the frame and none a lost-track marker.
std::vector<POI> viewersInsideTheFrame() {
  cv::RNG rng(9);
  std::vector<POI> list;
  for (int viewer = 0; viewer < 3; ++viewer) {
    double x = rng.uniform(200000.0, 800000.0), y = rng.uniform(300000.0, 900000.0);
    for (double ms = rng.uniform(0.0, 30.0); ms < 2000; ms += rng.uniform(15.0, 45.0)) {
      x = std::min(999000.0, std::max(1000.0, x + rng.gaussian(20000)));
      y = std::min(1090000.0, std::max(101000.0, y + rng.gaussian(20000)));
      list.push_back({ms, x, y, 10 * viewer});
    }
  }
  return list;
}

// The gaze map drawn from discs of radius 70 at the given centres, blended and
// blurred as the gaze step does it.
cv::Mat gazeMapOf(const std::vector<cv::Point>& centres, cv::Size frame) {
  cv::Mat map = cv::Mat::zeros(frame, CV_8UC1), overlay;
  for (const cv::Point& c : centres) {
    overlay = map.clone();
    cv::circle(overlay, c, 70, cv::Scalar(255), -1, cv::LINE_8);
    cv::addWeighted(overlay, 0.3, map, 0.7, 0, map);
  }
  if (!centres.empty()) cv::GaussianBlur(map, map, cv::Size(281, 281), 0, 0, cv::BORDER_DEFAULT);
  return map;
}

TEST(GazeMapCentres, CentresOfTheDiscsTheGazeMapDraws) {
  const cv::Mat im = testing_support::sampleFrame("Megamind.avi", 30);
  const std::vector<POI> list = viewersInsideTheFrame();
  int withFixations = 0;
  for (int k = 0; k < 52; k += 3) {
    const std::vector<cv::Point> points = gazeMapCentres(list, k, 25, im.size());
    withFixations += !points.empty();
    const GazeMap g = buildGazeMap(im.size(), k, 25, true, list);
    EXPECT_EQ(cv::norm(gazeMapOf(points, im.size()), g.grey, cv::NORM_INF), 0) << "frame " << k;
  }
  EXPECT_GE(withFixations, 15);
}

TEST(VideoFixations, SameAsFrameByFrameAndOtherFramesUnion) {
  std::vector<POI> list = viewersInsideTheFrame();
  list[4].x = 0;      // lost track
  list[9].y = 20000;  // above the frame after the lift
  const cv::Size frame(720, 528);
  const VideoFixations video(list, 60, 25, frame);
  ASSERT_EQ(video.frameCount(), 60);
  std::vector<int> expectedFrames;
  for (int k = 0; k < 60; ++k) {
    ASSERT_EQ(video.points(k), fixationPoints(list, k, 25, frame)) << k;
    if (!video.points(k).empty()) expectedFrames.push_back(k);
    EXPECT_EQ(cv::norm(video.fixationMap(k), fixationMap(video.points(k), frame), cv::NORM_INF), 0);
  }
  EXPECT_EQ(video.framesWithFixations(), expectedFrames);
  // The union of the chosen frames' maps, whichever frame asks first.
  for (int k : {30, 2, 51}) {
    cv::Mat expected = cv::Mat::zeros(frame, CV_8UC1);
    const std::vector<int> others = chooseOtherFrames(expectedFrames, k, 5);
    ASSERT_EQ(others.size(), 10u);
    for (int o : others) expected |= video.fixationMap(o);
    EXPECT_EQ(cv::norm(video.otherFixationUnion(k, 5), expected, cv::NORM_INF), 0) << k;
  }
  // Frames beyond the gaze data have none; no other frame leaves the union empty.
  EXPECT_TRUE(VideoFixations(list, 200, 25, frame).points(150).empty());
  // A video announcing an absurd number of frames costs only the frames the
  // gaze data reaches.
  const VideoFixations endless(list, INT_MAX, 25, frame);
  EXPECT_EQ(endless.frameCount(), INT_MAX);
  EXPECT_EQ(endless.points(30), video.points(30));
  EXPECT_TRUE(endless.points(INT_MAX - 1).empty());
  EXPECT_EQ(endless.framesWithFixations(), expectedFrames);
  const VideoFixations lone({{}, {{3, 4}}, {}}, cv::Size(8, 8));
  EXPECT_EQ(cv::countNonZero(lone.otherFixationUnion(1, 0)), 0);
  EXPECT_EQ(cv::countNonZero(lone.otherFixationUnion(0, 0)), 1);
}

TEST(FixationPoints, EachSampleInTheFrameWhoseIntervalHoldsIt) {
  // 640 x 480 at 25 fps: frame k holds [40 k, 40 (k + 1)) ms; the point is
  // (floor(x * 640 / 1e6), floor((y - lift * 1e6) * 480 / 1e6)).
  struct Case {
    const char* what;
    POI e;
    double lift;
    int frame;  // -1: no fixation
    cv::Point point;
  };
  const double below40 = std::nextafter(40.0, 0.0);
  const std::vector<Case> cases = {
      {"start of frame 0", {0, 250000, 600000, 0}, 0.1, 0, {160, 240}},
      {"just before frame 1", {below40, 250000, 600000, 0}, 0.1, 0, {160, 240}},
      {"start of frame 1", {40, 250000, 600000, 0}, 0.1, 1, {160, 240}},
      {"frame 25", {1010, 250000, 600000, 0}, 0.1, 25, {160, 240}},
      {"before the video", {-0.001, 250000, 600000, 0}, 0.1, -1, {}},
      {"time not a number", {NAN, 250000, 600000, 0}, 0.1, -1, {}},
      {"beyond any frame", {1e300, 250000, 600000, 0}, 0.1, -1, {}},
      {"lost track at x = 0", {100, 0, 600000, 0}, 0.1, -1, {}},
      {"lost track at x = -1", {100, -1, 600000, 0}, 0.1, -1, {}},
      {"a small x is a fixation", {100, 1, 600000, 0}, 0.1, 2, {0, 240}},
      {"without lift", {100, 250000, 600000, 0}, 0, 2, {160, 288}},
      {"lifted a quarter", {100, 250000, 600000, 0}, 0.25, 2, {160, 168}},
      {"lifted onto the top row", {100, 250000, 100000, 0}, 0.1, 2, {160, 0}},
      {"lifted less than a row above the top", {100, 250000, 99999, 0}, 0.1, -1, {}},
      {"left of the frame", {100, -0.5, 600000, 0}, 0.1, -1, {}},
      {"right edge", {100, 1000000, 600000, 0}, 0.1, -1, {}},
      {"last column", {100, 999999, 600000, 0}, 0.1, 2, {639, 240}},
      {"bottom edge", {100, 250000, 1100000, 0}, 0.1, -1, {}},
      {"position not a number", {100, 250000, NAN, 0}, 0.1, -1, {}},
  };
  const cv::Size size(640, 480);
  for (const Case& c : cases) {
    const std::vector<POI> list = {c.e};
    const std::vector<GazeFixation> f = gazeFixations(list, 25, size, c.lift);
    if (c.frame < 0) {
      EXPECT_TRUE(f.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(f.size(), 1u) << c.what;
    EXPECT_EQ(f[0].frame, c.frame) << c.what;
    EXPECT_EQ(f[0].point, c.point) << c.what;
    // One sample, one frame: not the one before, not the one after.
    for (int k = c.frame - 1; k <= c.frame + 1; ++k)
      EXPECT_EQ(fixationPoints(list, k, 25, size, c.lift).size(), k == c.frame ? 1u : 0u)
          << c.what << " frame " << k;
  }
  // The last sample of the list and the first of every file count too.
  const std::vector<POI> files = {{10, 250000, 600000, 0},
                                  {50, 250000, 600000, 0},
                                  {10, 500000, 600000, 10},
                                  {50, 500000, 600000, 10}};
  EXPECT_EQ(fixationPoints(files, 0, 25, size), (std::vector<cv::Point>{{160, 240}, {320, 240}}));
  EXPECT_EQ(fixationPoints(files, 1, 25, size), (std::vector<cv::Point>{{160, 240}, {320, 240}}));
}

TEST(FixationPoints, FrameIntervalsCoverEveryTimeOnce) {
  // At each frame start k * 1000 / fps (double) the frame is k, and just
  // before it k - 1, for frame rates whose starts are not whole milliseconds.
  for (float fps : {25.0f, 29.97f, 23.976f, 30000.0f / 1001, 59.94f, 7.0f, 1000.0f}) {
    for (int k : {1, 2, 3, 7, 100, 1001, 30000, 123457, 9999999}) {
      const double start = static_cast<double>(k) * 1000 / static_cast<double>(fps);
      EXPECT_EQ(frameOfSample(start, fps), k) << fps << " " << k;
      EXPECT_EQ(frameOfSample(std::nextafter(start, 0.0), fps), k - 1) << fps << " " << k;
    }
    cv::RNG rng(3);
    for (int i = 0; i < 20000; ++i) {
      const double ms = rng.uniform(0.0, 1e7);
      const int k = frameOfSample(ms, fps);
      ASSERT_LE(static_cast<double>(k) * 1000 / fps, ms) << fps << " " << ms;
      ASSERT_LT(ms, static_cast<double>(k + 1) * 1000 / fps) << fps << " " << ms;
    }
  }
  EXPECT_EQ(frameOfSample(0, 25), 0);
  EXPECT_EQ(frameOfSample(-1e-300, 25), -1);
  EXPECT_EQ(frameOfSample(80e9, 25), kMaxGazeFrame);
  EXPECT_EQ(frameOfSample(80e9 + 40, 25), -1);
}

// Eight viewers, one file each, sampled at 25 Hz as eye trackers export it:
// every frame holds one sample of each viewer.
std::vector<POI> eightViewers(int frames) {
  std::vector<POI> list;
  for (int viewer = 0; viewer < 8; ++viewer)
    for (int k = 0; k < frames; ++k)
      list.push_back({40.0 * k + 3 * viewer + 1, 100000 + 100000.0 * viewer, 300000 + 20000.0 * k,
                      10 * viewer});
  return list;
}

TEST(VideoFixations, OneFixationPerViewerAndFrameWithItsViewer) {
  const cv::Size size(720, 528);
  const std::vector<POI> list = eightViewers(6);
  const VideoFixations video(list, 6, 25, size);
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(video.points(k).size(), 8u) << k;
    EXPECT_EQ(video.viewers(k), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << k;
    for (int viewer = 0; viewer < 8; ++viewer)
      EXPECT_EQ(video.points(k)[viewer],
                cv::Point(72 + 72 * viewer, static_cast<int>((200000 + 20000.0 * k) * 528 / 1e6)));
  }
  // The gaze map's windows run across the files: on frame 0 only the first
  // viewer's first sample (the others' first windows open at the previous
  // file's last time), and later every sample on two frames.
  std::vector<size_t> centres;
  for (int k = 0; k < 6; ++k) centres.push_back(gazeMapCentres(list, k, 25, size).size());
  EXPECT_EQ(centres, (std::vector<size_t>{1, 9, 16, 16, 16, 15}));
  // Points given per frame keep the viewers given with them, or have none.
  const VideoFixations given({{}, {{1, 2}, {3, 4}}}, cv::Size(8, 8), {{}, {5, 2}});
  EXPECT_EQ(given.viewers(1), (std::vector<int>{5, 2}));
  EXPECT_EQ(VideoFixations({{}, {{1, 2}}}, cv::Size(8, 8)).viewers(1), std::vector<int>{-1});
  EXPECT_TRUE(given.viewers(0).empty());
}

TEST(VideoFixations, LateSamplesCostNothingWhateverTheFrameCount) {
  // With no known frame count, one sample hours (or years) into the video
  // once laid out fixation lists for every frame up to it.
  std::vector<POI> list = eightViewers(3);
  list.push_back({4e8, 500000, 500000, 80});
  list.push_back({7.9e10, 500000, 500000, 80});
  list.push_back({1e300, 500000, 500000, 80});
  const VideoFixations endless(list, INT_MAX, 25, cv::Size(640, 480));
  EXPECT_EQ(endless.framesWithFixations(), (std::vector<int>{0, 1, 2, 10000000, 1975000000}));
  EXPECT_EQ(endless.points(1975000000), std::vector<cv::Point>{cv::Point(320, 192)});
  EXPECT_EQ(endless.viewers(1975000000), std::vector<int>{8});
  EXPECT_TRUE(endless.points(1975000001).empty());
  // A known count leaves out what lies beyond it.
  EXPECT_EQ(VideoFixations(list, 3, 25, cv::Size(640, 480)).framesWithFixations(),
            (std::vector<int>{0, 1, 2}));
  // Frame 0 draws on all four other frames (both late samples on one pixel).
  EXPECT_EQ(cv::countNonZero(endless.otherFixationUnion(0, 1)), 8 + 8 + 1);
}

TEST(FixationMap, OneAtEachFixationOnce) {
  const cv::Mat map = fixationMap({{1, 2}, {4, 0}, {1, 2}}, cv::Size(5, 3));
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), cv::Size(5, 3));
  EXPECT_EQ(cv::countNonZero(map), 2);
  EXPECT_EQ(map.at<uchar>(2, 1), 1);
  EXPECT_EQ(map.at<uchar>(0, 4), 1);
  EXPECT_EQ(cv::sum(map)[0], 2);
}

// The density map as the library's double-precision Gaussian blur gives it.
cv::Mat densityByLibrary(const cv::Mat& fix, double sigma) {
  cv::Mat d;
  fix.convertTo(d, CV_64F);
  const int size = 2 * static_cast<int>(std::ceil(3 * sigma)) + 1;
  cv::GaussianBlur(d, d, cv::Size(size, size), sigma, sigma, cv::BORDER_REFLECT_101);
  double peak;
  cv::minMaxLoc(d, nullptr, &peak);
  cv::Mat out(fix.size(), CV_8UC1);
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x)
      out.at<uchar>(y, x) = static_cast<uchar>(std::floor(d.at<double>(y, x) * (255 / peak) + 0.5));
  return out;
}

TEST(DensityMap, GaussianScaledToAPeakOf255) {
  // One fixation in the middle: 255 exp(-d^2 / (2 sigma^2)), zero beyond the
  // kernel's reach of 3 sigma (rounded up).
  const cv::Mat fix = fixationMap({{50, 40}}, cv::Size(101, 81));
  const double sigma = 5;
  const cv::Mat d = densityMap(fix, sigma);
  ASSERT_EQ(d.type(), CV_8UC1);
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x) {
      const double dx = x - 50, dy = y - 40;
      const double expected =
          std::max(std::abs(dx), std::abs(dy)) > 15
              ? 0
              : std::floor(255 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)) + 0.5);
      ASSERT_NEAR(d.at<uchar>(y, x), expected, 1) << x << "," << y;
    }
  EXPECT_EQ(d.at<uchar>(40, 50), 255);
  EXPECT_EQ(d.at<uchar>(40, 65), 3);  // 3 sigma away: 255 exp(-4.5) = 2.8
  EXPECT_EQ(d.at<uchar>(40, 66), 0);
  EXPECT_EQ(cv::countNonZero(densityMap(cv::Mat::zeros(10, 10, CV_8UC1), 3)), 0);
  EXPECT_DOUBLE_EQ(defaultGtSigma(640), 12.8);
  EXPECT_DOUBLE_EQ(defaultGtSigma(720), 14.4);
}

TEST(DensityMap, SameAsTheLibraryBlurAtBordersAndInCrowds) {
  // Next to the edge, reflect-101 folds the Gaussian back: a fixation on
  // column 1 is seen at offsets 1 and -1 from column 0, which then holds the
  // peak for sigma 2, and at offsets 0 and -2 from column 1.
  const cv::Mat edge = fixationMap({{1, 10}}, cv::Size(30, 20));
  const cv::Mat d = densityMap(edge, 2);
  EXPECT_EQ(d.at<uchar>(10, 0), 255);
  EXPECT_EQ(d.at<uchar>(10, 1),
            std::floor(255 * (1 + std::exp(-0.5)) / (2 * std::exp(-1.0 / 8)) + 0.5));

  cv::RNG rng(3);
  std::vector<cv::Point> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back({rng.uniform(0, 720), rng.uniform(0, 528)});
  crowd.push_back({0, 0});
  crowd.push_back({719, 527});
  struct Case {
    const char* what;
    cv::Mat fix;
    double sigma;
  };
  const std::vector<Case> cases = {
      {"fixation at the edge", edge, 2},
      {"a crowd on a frame", fixationMap(crowd, cv::Size(720, 528)), 14.4},
      {"a fractional sigma", fixationMap(crowd, cv::Size(720, 528)), 7.3},
      {"a kernel wider than the map", fixationMap({{1, 1}, {5, 3}}, cv::Size(7, 5)), 4},
      {"a single column", fixationMap({{0, 2}}, cv::Size(1, 9)), 1.5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cv::norm(densityMap(c.fix, c.sigma), densityByLibrary(c.fix, c.sigma), cv::NORM_INF),
              0)
        << c.what;
}

}  // namespace
}  // namespace vistrel
