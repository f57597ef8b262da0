#include "evaluation/gaze_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "presentation/gaze_display.h"
#include "reference/gaze_map_reference.h"
#include "test_support.h"

namespace vistrel {

namespace {

TEST(SampleWindow, FramesFromThePreviousSampleOn) {
  struct Case {
    double prev, ms;
    float fps;
    int first, last;
  };
  const std::vector<Case> cases = {
      {960, 1000, 25, 24, 25},
      {1000, 1010, 25, 25, 26},
      {0, 100, 25, 0, 3},      // the first sample of the list
      {5000, 20, 25, 125, 1},  // after a later sample: never drawn
      {0, 40, 29.97f, 0, 2},
      {0, 1e300, 25, 0, 2000000000},      // far beyond any frame, without wrapping
      {NAN, 1000, 25, INT_MAX, INT_MIN},  // a time that is not a number: no frame
      {0, NAN, 25, INT_MAX, INT_MIN},
  };
  for (const Case& c : cases) {
    const SampleWindow w = sampleWindow(c.prev, c.ms, c.fps);
    EXPECT_EQ(w.first, c.first) << c.ms;
    EXPECT_EQ(w.last, c.last) << c.ms;
  }
}

TEST(SampleDisc, LiftAndMarkedSamples) {
  struct Case {
    POI e;
    cv::Point centre;
    int radius;
  };
  const std::vector<Case> cases = {
      {{0, 250000, 600000, 0}, {160, 240}, 70},
      {{0, 0, 600000, 0}, {0, 240}, 20},
      {{0, -1, 600000, 0}, {0, 240}, 20},
      {{0, 500000, 50000, 0}, {320, -24}, 70},
      {{0, 1e300, -1e300, 0}, {100000000, -100000000}, 70},
      {{0, NAN, 500000, 0}, {100000000, 192}, 70},
  };
  for (const Case& c : cases) {
    const Disc d = sampleDisc(c.e, 640, 480);
    EXPECT_EQ(d.centre, c.centre) << c.e.x;
    EXPECT_EQ(d.radius, c.radius) << c.e.x;
  }
}

TEST(SampleDisc, LiftIsAnOptionAndItsDefaultIsExactlyATenth) {
  // The default lift must move y by exactly 100000, or the gaze map of the
  // default run would change.
  EXPECT_EQ(kDefaultGazeLift * 1000000, 100000.0);
  struct Case {
    double lift;
    cv::Point centre;
  };
  const POI e{0, 250000, 600000, 0};
  for (const Case& c : std::vector<Case>{{0.1, {160, 240}},
                                         {0, {160, 288}},
                                         {0.25, {160, 168}},
                                         {-0.2, {160, 384}},
                                         {1, {160, -192}}})
    EXPECT_EQ(sampleDisc(e, 640, 480, c.lift).centre, c.centre) << c.lift;
}

TEST(GazeImages, LiftMovesTheGazeMap) {
  // Without lift, samples draw where the lifted samples a tenth lower would.
  std::vector<POI> list, lower;
  for (int i = 0; i < 6; ++i) {
    list.push_back({20.0 * i, 300000 + 50000.0 * i, 400000 + 30000.0 * i, 0});
    lower.push_back(list.back());
    lower.back().y += 100000;
  }
  for (int k : {0, 2}) {
    const GazeMap unlifted = buildGazeMap(cv::Size(320, 240), k, 25, true, list, 0);
    const GazeMap lifted = buildGazeMap(cv::Size(320, 240), k, 25, true, lower);
    ASSERT_GT(cv::countNonZero(unlifted.nGT), 0) << k;
    EXPECT_EQ(cv::norm(unlifted.grey, lifted.grey, cv::NORM_INF), 0) << k;
    EXPECT_EQ(cv::norm(buildGazeMap(cv::Size(320, 240), k, 25, true, lower, 0.1).grey, lifted.grey,
                       cv::NORM_INF),
              0)
        << k;
  }
}

cv::Mat frame(int rows = 240, int cols = 320) {
  cv::Mat im(rows, cols, CV_8UC3);
  cv::RNG(1).fill(im, cv::RNG::UNIFORM, 0, 256);
  return im;
}

TEST(GazeImages, DiscsBuildUpBeforeTheBlur) {
  // Through the literal form: one, two and three discs on the same spot.
  const std::vector<int> expected = {77, 130, 168};
  for (int discs = 1; discs <= 3; ++discs) {
    std::vector<POI> list;
    for (int i = 0; i < discs; ++i) list.push_back({40.0 * i, 500000, 600000, 0});
    list.push_back({1e9, 0, 0, 0});  // the last sample is never drawn
    cv::Mat gt = cv::Mat::zeros(240, 320, CV_8UC3), overlay;
    for (int i = 0; i < discs; ++i) {
      overlay = gt.clone();
      cv::circle(overlay, cv::Point(160, 120), 70, cv::Scalar::all(255), -1, cv::LINE_8);
      cv::addWeighted(overlay, 0.3, gt, 0.7, 0, gt);
    }
    EXPECT_NEAR(gt.at<cv::Vec3b>(120, 160)[0], expected[discs - 1], 1) << discs;
  }
}

TEST(GazeImages, WithoutGazeDataEverythingIsBlack) {
  const cv::Mat SM(240, 320, CV_8UC1, cv::Scalar(0));
  const std::vector<POI> list = {{0, 500000, 500000, 0}, {1000, 500000, 500000, 0}};
  const GazeImages g = buildGazeImages(frame(), SM, 0, 25, false, list);
  EXPECT_EQ(cv::countNonZero(g.nGT), 0);
  EXPECT_EQ(cv::norm(g.groundTruth, cv::NORM_INF), 0);
  // The heat map of an all-zero map is uniformly dark blue.
  EXPECT_EQ(g.SMasHeatmap.at<cv::Vec3b>(10, 10), cv::Vec3b(128, 0, 0));
}

TEST(GazeImages, MaskOfOneDiscAndOfAMarkedSample) {
  const cv::Mat SM(240, 320, CV_8UC1, cv::Scalar(0));
  // One sample at the centre (after the lift): a round patch of about 63 pixels.
  const std::vector<POI> one = {{1000, 500000, 600000, 0}, {2000, 0, 0, 0}};
  const GazeImages g = buildGazeImages(frame(), SM, 5, 25, true, one);
  EXPECT_EQ(g.nGT.at<uchar>(120, 160), 255);
  EXPECT_EQ(g.nGT.at<uchar>(120, 160 + 55), 255);
  EXPECT_EQ(g.nGT.at<uchar>(120, 160 + 70), 0);
  EXPECT_EQ(g.nGT.at<uchar>(10, 10), 0);
  // A marked sample (x = 0) alone never reaches the mask.
  const std::vector<POI> marked = {{1000, 0, 600000, 0}, {2000, 0, 0, 0}};
  EXPECT_EQ(cv::countNonZero(buildGazeImages(frame(), SM, 5, 25, true, marked).nGT), 0);
  // The last sample of the list is never drawn, even on its own frames.
  const std::vector<POI> lastOnly = {{0, 500000, 600000, 0}, {1000, 500000, 600000, 0}};
  EXPECT_EQ(cv::countNonZero(buildGazeImages(frame(), SM, 5, 25, true, lastOnly).nGT), 0);
  // Outside its window the sample is not drawn.
  EXPECT_EQ(cv::countNonZero(buildGazeImages(frame(), SM, 26, 25, true, one).nGT), 0);
}

void expectSameImages(const GazeImages& a, const GazeImages& b, const std::string& what) {
  const std::pair<const cv::Mat*, const cv::Mat*> pairs[] = {
      {&a.bwSM, &b.bwSM},
      {&a.SMasHeatmap, &b.SMasHeatmap},
      {&a.heatmapOnImage, &b.heatmapOnImage},
      {&a.groundTruth, &b.groundTruth},
      {&a.groundTruthGreen, &b.groundTruthGreen},
      {&a.nGT, &b.nGT}};
  for (const auto& [x, y] : pairs) {
    ASSERT_EQ(x->size(), y->size()) << what;
    ASSERT_EQ(x->type(), y->type()) << what;
    EXPECT_EQ(cv::norm(*x, *y, cv::NORM_INF), 0) << what;
  }
}

TEST(GazeImages, SameAsTheLiteralFormOnRealFrames) {
  const cv::Mat im = testing_support::sampleFrame("Megamind.avi", 40);
  cv::Mat SM;
  cv::cvtColor(im, SM, cv::COLOR_BGR2GRAY);
  // Samples of two viewers over the first second, some overlapping, some at
  // the border, one marked, one far outside, one out of order.
  cv::RNG rng(21);
  std::vector<POI> list;
  for (int i = 0; i < 60; ++i)
    list.push_back({20.0 * i, rng.uniform(-50000.0, 1050000.0), rng.uniform(0.0, 1150000.0), 0});
  list[7].x = 0;
  list[9].x = -1;
  list[12].x = 5e9;
  list[30].ms = 10;
  for (int k : {0, 3, 10, 25, 40}) {
    expectSameImages(buildGazeImages(im, SM, k, 25, true, list),
                     buildGazeImagesLiteral(im, SM, k, 25, true, list),
                     "frame " + std::to_string(k));
  }
  // A single viewer in a corner, one in the middle, one on an edge: only part of
  // the frame is within the blur's reach.
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{
           {30000, 130000}, {500000, 600000}, {990000, 700000}, {500000, 1080000}}) {
    const std::vector<POI> one = {{0, x, y, 0}, {500, x, y, 0}, {1000, 0, 0, 0}};
    expectSameImages(buildGazeImages(im, SM, 5, 25, true, one),
                     buildGazeImagesLiteral(im, SM, 5, 25, true, one),
                     "one viewer at " + std::to_string(x) + ", " + std::to_string(y));
  }
  expectSameImages(buildGazeImages(im, SM, 3, 25, false, list),
                   buildGazeImagesLiteral(im, SM, 3, 25, false, list), "no gaze data");
  expectSameImages(buildGazeImages(im, SM, 3, 25, true, {}),
                   buildGazeImagesLiteral(im, SM, 3, 25, true, {}), "empty list");
}

}  // namespace

}  // namespace vistrel
