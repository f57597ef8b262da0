/*
 * Checks the motion cue at three depths: the half-axes made from one flow vector, the map of
 * ellipses drawn from a whole flow field, and the full path from two grey frames to a map. The
 * first two get flow values written by hand, so their results are checked exactly. The last starts
 * from a shifted random texture whose flow is only estimated, so it uses tolerances and compares a
 * moving pair with a still one.
 */
#include "cues/motion.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace vistrel {

namespace {

TEST(MotionHalfAxes, TwiceTheFlowTruncated) {
  struct Case {
    float fx, fy;
    cv::Size axes;
  };
  // Doubling comes before truncation and the sign is dropped: 0.49 becomes 0.98 and gives 0, 0.5
  // becomes 1 and gives 1, and -10.26 becomes 20.52 and gives 20.
  const std::vector<Case> cases = {
      {3.7f, -1.2f, {7, 2}}, {0.4f, -0.3f, {0, 0}}, {0.49f, 0.5f, {0, 1}}, {-10.26f, 0, {20, 0}}};
  for (const Case& c : cases) EXPECT_EQ(motionHalfAxes(c.fx, c.fy), c.axes) << c.fx;
}

TEST(MotionEllipses, OnePerGridPointEvenWithoutFlow) {
  struct Case {
    cv::Size size;
    int points;
  };
  // ceil(rows / 16) x ceil(cols / 16) grid points; zero flow draws one pixel each.
  const std::vector<Case> cases = {{{16, 16}, 1}, {{17, 16}, 2}, {{100, 40}, 7 * 3}, {{9, 9}, 1}};
  for (const Case& c : cases) {
    const cv::Mat flow = cv::Mat::zeros(c.size, CV_32FC2);
    const cv::Mat map = drawMotionEllipses(flow, c.size);
    EXPECT_EQ(cv::countNonZero(map), c.points) << c.size;
    EXPECT_EQ(map.at<uchar>(0, 0), 255);
  }
}

TEST(MotionEllipses, HorizontalFlowDrawsFlatBlobs) {
  cv::Mat flow(64, 64, CV_32FC2, cv::Scalar(3.7f, -1.2f));
  const cv::Mat map = drawMotionEllipses(flow, flow.size());
  // Grid point (32, 32): half-axes 7 and 2.
  EXPECT_EQ(map.at<uchar>(32, 32 + 7), 255);
  EXPECT_EQ(map.at<uchar>(32, 32 + 8), 0);
  EXPECT_EQ(map.at<uchar>(32 + 2, 32), 255);
  EXPECT_EQ(map.at<uchar>(32 + 3, 32), 0);
}

TEST(DetectMotion, TexturedFrameShiftedSidewaysGivesFlatBlobs) {
  cv::Mat texture(128, 160, CV_8UC1);
  cv::RNG(9).fill(texture, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(texture, texture, cv::Size(5, 5), 0);
  const cv::Mat first = texture(cv::Rect(8, 0, 144, 128)).clone();
  // A texture column c lies at c - 8 in the first crop and at c - 4 in this one, hence a flow of
  // +4.
  const cv::Mat second = texture(cv::Rect(4, 0, 144, 128)).clone();  // content moves right 4
  const cv::Mat map = detectMotion(first, second);
  EXPECT_EQ(map.size(), first.size());
  // Before the blur: at a central grid point the blob is wider than tall.
  cv::Mat flow;
  cv::calcOpticalFlowFarneback(first, second, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
  const cv::Point2f f = flow.at<cv::Point2f>(64, 64);
  EXPECT_NEAR(f.x, 4, 1);
  EXPECT_NEAR(f.y, 0, 0.5);
  const cv::Mat drawn = drawMotionEllipses(flow, first.size());
  int wide = 0, tall = 0;
  while (drawn.at<uchar>(64, 64 + wide + 1) == 255) ++wide;
  while (drawn.at<uchar>(64 + tall + 1, 64) == 255) ++tall;
  // The bounds follow from the flow checked above: x of at least 3 doubles to 6, and y of at most
  // 0.5 doubles to 1.
  EXPECT_GE(wide, 6);
  EXPECT_LE(tall, 1);
  // A still frame leaves only the blurred grid dots.
  const cv::Mat still = detectMotion(first, first);
  EXPECT_LT(cv::mean(still)[0], 2);
  EXPECT_GT(cv::mean(map)[0], cv::mean(still)[0] + 5);
}

}  // namespace

}  // namespace vistrel
