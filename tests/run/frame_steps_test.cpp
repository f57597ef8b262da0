#include "run/frame_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "run/frame_recorder.h"
#include "test_support.h"

namespace vistrel {

namespace {

cv::Mat pixel(int v) { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(v)); }

Settings weights(float wc, float wg, float wf, float wm) {
  Settings s;
  s.w_globalContrast = wc;
  s.w_gaussianDist = wg;
  s.w_face = wf;
  s.w_movement = wm;
  return s;
}

TEST(Fusion, WorkedExamples) {
  struct Case {
    Settings s;
    int face, motion, contrast, distribution;
    int sm;
  };
  const std::vector<Case> cases = {
      {weights(0.25f, 0.25f, 0.25f, 0.25f), 255, 255, 255, 255, 255},
      {weights(0.25f, 0.25f, 0.25f, 0.25f), 1, 0, 0, 0, 0},
      // Motion weight 0: the face term is not rounded on its own (0.5 + 0.5 = 1).
      {weights(0.5f, 0.25f, 0.25f, 0), 2, 0, 1, 0, 1},
      {weights(0, 0, 0, 0), 200, 100, 50, 25, 0},
  };
  for (const Case& c : cases) {
    const cv::Mat sm =
        fuseCues(pixel(c.face), pixel(c.motion), pixel(c.contrast), pixel(c.distribution), c.s);
    EXPECT_EQ(sm.type(), CV_8UC1);
    EXPECT_EQ(sm.at<uchar>(0, 0), c.sm) << c.face << " " << c.motion << " " << c.contrast;
  }
}

// The staged rounding written out per pixel: round after the face and motion
// terms (unless the motion weight is 0), after adding contrast (unless its
// weight is 0), and at the end; halves go to the even neighbour.
int stagedFusion(int F, int V, int C, int G, const Settings& s) {
  auto R = [](float v) { return std::min(255.0f, std::max(0.0f, std::nearbyint(v))); };
  float a = s.w_face * F + s.w_movement * V;
  if (s.w_movement != 0) a = R(a);
  float b = a + s.w_globalContrast * C;
  if (s.w_globalContrast != 0) b = R(b);
  return static_cast<int>(R(b + s.w_gaussianDist * G));
}

// With weights that are binary fractions every product is exact, so the
// library's own multiply-add order cannot move a level and only the staging
// (where rounding happens, and where a zero weight skips it) decides the map.
TEST(Fusion, MatchesStagedRoundingOnEveryZeroWeightPattern) {
  const std::vector<Settings> patterns = {
      weights(0.25f, 0.25f, 0.25f, 0.25f), weights(0.5f, 0.25f, 0.25f, 0),
      weights(0, 0.5f, 0.25f, 0.25f),      weights(0, 0.5f, 0.5f, 0),
      weights(0.25f, 0, 0.25f, 0.5f),      weights(1, 0, 0, 0),
      weights(0.125f, 0.25f, 0, 0.625f),   weights(0, 0, 0.5f, 0.5f),
  };
  cv::RNG rng(11);
  cv::Mat maps[4];
  for (cv::Mat& m : maps) {
    m.create(64, 64, CV_8UC1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  }
  for (const Settings& s : patterns) {
    const cv::Mat sm = fuseCues(maps[0], maps[1], maps[2], maps[3], s);
    int mismatches = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int want = stagedFusion(maps[0].at<uchar>(y, x), maps[1].at<uchar>(y, x),
                                      maps[2].at<uchar>(y, x), maps[3].at<uchar>(y, x), s);
        if (sm.at<uchar>(y, x) != want) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0) << s.w_globalContrast << "," << s.w_gaussianDist << "," << s.w_face
                             << "," << s.w_movement;
  }
}

}  // namespace

namespace {

// Frames of a textured scene shifted right by 3 pixels a frame.
cv::Mat shiftedFrame(int k) {
  cv::Mat texture(80, 140, CV_8UC3);
  cv::RNG(2).fill(texture, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(texture, texture, cv::Size(5, 5), 0);
  return texture(cv::Rect(30 - 3 * k, 0, 100, 80)).clone();
}

TEST(FrameReader, HandsEachFrameItsPredecessorsGreyFrame) {
  testing_support::TempDir dir;
  testing_support::writeTestVideo(dir / "clip.avi", 5);
  cv::VideoCapture cap(dir / "clip.avi");
  FrameReader reader(cap);
  FrameInput frame;
  std::vector<cv::Mat> greys;
  while (reader.read(&frame)) {
    EXPECT_EQ(frame.index, static_cast<int>(greys.size()));
    cv::Mat expected;
    cv::cvtColor(frame.im, expected, cv::COLOR_RGB2GRAY);
    EXPECT_EQ(cv::norm(frame.imBW, expected, cv::NORM_INF), 0);
    if (greys.empty()) {
      EXPECT_TRUE(frame.prevImBW.empty());
    } else {
      EXPECT_EQ(cv::norm(frame.prevImBW, greys.back(), cv::NORM_INF), 0) << frame.index;
      EXPECT_GT(cv::norm(frame.prevImBW, frame.imBW, cv::NORM_INF), 0) << frame.index;
    }
    greys.push_back(frame.imBW.clone());
  }
  EXPECT_EQ(greys.size(), 5u);
}

TEST(ProcessFrame, MotionStartsOnTheThirdFrameAndOnlyWhenWeighted) {
  for (const float wm : {0.0f, 0.5f}) {
    Settings s = weights(0.5f, 0, 0, wm);
    Metric M;
    const RunContext ctx(s, {25, cv::Size(100, 80), 4}, {}, nullptr, false);
    FrameRecorder recorder("", false, M);
    ColourWorkspace colour;
    FrameInput input;
    for (int k = 0; k < 4; ++k) {
      input.index = k;
      input.prevImBW = input.imBW;
      input.im = shiftedFrame(k);
      cv::cvtColor(input.im, input.imBW, cv::COLOR_RGB2GRAY);
      const FrameMaps f = processFrame(input, ctx, colour);
      EXPECT_EQ(f.chosenVideo.size(), cv::Size(100, 80));
      EXPECT_EQ(cv::countNonZero(f.cues.facesMat), 0);
      EXPECT_EQ(cv::countNonZero(f.cues.gaussianMat), 0);
      const bool moving = wm != 0 && k >= 2;
      EXPECT_EQ(cv::countNonZero(f.cues.movementMat) > 0, moving) << "w " << wm << ", frame " << k;
      EXPECT_TRUE(recorder.record(k, f, nullptr));
    }
    uint64_t scored = 0;
    for (uint64_t n : M.nonGazeHistogram()) scored += n;
    EXPECT_EQ(scored, 4u * 100 * 80);  // every frame was scored
  }
}

TEST(FrameReader, HandsEachFrameTheGreyFrameBeforeIt) {
  testing_support::TempDir dir;
  testing_support::writeTestVideo(dir / "clip.avi", 4);
  cv::VideoCapture cap(dir / "clip.avi"), plain(dir / "clip.avi");
  FrameReader reader(cap);
  FrameInput frame;  // reused from frame to frame, as the frame loop does
  cv::Mat previousGrey;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(reader.read(&frame)) << k;
    cv::Mat im, grey;
    plain >> im;
    cv::cvtColor(im, grey, cv::COLOR_RGB2GRAY);
    EXPECT_EQ(frame.index, k);
    EXPECT_EQ(cv::norm(frame.imBW, grey, cv::NORM_INF), 0) << k;
    if (k == 0) {
      EXPECT_TRUE(frame.prevImBW.empty());
    } else {
      ASSERT_FALSE(frame.prevImBW.empty()) << k;
      EXPECT_EQ(cv::norm(frame.prevImBW, previousGrey, cv::NORM_INF), 0) << k;
    }
    previousGrey = grey;
  }
  EXPECT_FALSE(reader.read(&frame));
}

}  // namespace

}  // namespace vistrel
