#include "colour/moments.h"

#include <gtest/gtest.h>

#include "colour/pipeline.h"

namespace vistrel {

namespace {

TEST(BilateralFiltering, FlatFrameMoments) {
  ColourWorkspace ws;
  computeColourStatistics(cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 200, 60)), ws);
  ASSERT_EQ(ws.numberOfColors, 1);
  EXPECT_EQ(ws.contrast.at<float>(0, 0), 0.0f);
  // Float sums in pixel order, not the exact means 319.5 and 239.5.
  EXPECT_NEAR(ws.mx.at<float>(0, 0), 319.0857f, 1e-3);
  EXPECT_NEAR(ws.my.at<float>(0, 0), 239.5f, 0.5);
  EXPECT_NEAR(ws.Vx.at<float>(0, 0), 34133.25f, 0.01 * 34133.25);
  EXPECT_NEAR(ws.Vy.at<float>(0, 0), 19199.92f, 0.01 * 19199.92);
}

TEST(BilateralFiltering, DistantColoursKeepTheirOwnMoments) {
  // Colour 0: 10 pixels at x = 0..9 (row 0); colour 1: 30 pixels at x = 100.
  const int bins[2] = {5, 900};
  cv::Mat histogram = cv::Mat::zeros(1, 4096, CV_32S);
  cv::Mat sx = cv::Mat::zeros(1, 4096, CV_32F), sy = sx.clone(), sx2 = sx.clone(), sy2 = sx.clone();
  histogram.at<int>(0, bins[0]) = 10;
  sx.at<float>(0, bins[0]) = 45;
  sx2.at<float>(0, bins[0]) = 285;
  histogram.at<int>(0, bins[1]) = 30;
  sx.at<float>(0, bins[1]) = 3000;
  sx2.at<float>(0, bins[1]) = 300000;
  const cv::Mat D = (cv::Mat_<float>(2, 2) << 0, 200, 200, 0);
  const cv::Mat W = (cv::Mat_<float>(2, 2) << 1, 0, 0, 1);
  cv::Mat mx, my, Vx, Vy, contrast;
  bilateralFiltering(D, W, {bins[0], bins[1]}, histogram.ptr<int>(), sx.ptr<float>(),
                     sy.ptr<float>(), sx2.ptr<float>(), sy2.ptr<float>(), mx, my, Vx, Vy, contrast);
  EXPECT_FLOAT_EQ(contrast.at<float>(0, 0), 200.0f * 30);
  EXPECT_FLOAT_EQ(contrast.at<float>(0, 1), 200.0f * 10);
  EXPECT_FLOAT_EQ(mx.at<float>(0, 0), 4.5f);
  EXPECT_FLOAT_EQ(mx.at<float>(0, 1), 100.0f);
  EXPECT_FLOAT_EQ(Vx.at<float>(0, 0), 8.25f);
  // A spread of zero whose rounding goes below 0 is clamped, never negative.
  EXPECT_GE(Vx.at<float>(0, 1), 0.0f);
  EXPECT_EQ(Vy.at<float>(0, 0), 0.0f);
}

TEST(BilateralFiltering, NegativeVarianceFromRoundingIsClampedToZero) {
  // n pixels all in one column x: the exact variance is 0, and for some x the
  // float sums make sum(x^2) / n - mean^2 come out below 0. Find such a case.
  int column = 0, n = 0;
  float sumX = 0, sumX2 = 0;
  for (int x = 1000; x < 5000 && column == 0; ++x) {
    for (int count = 3; count < 10; ++count) {
      float sx = 0, sx2 = 0;
      for (int i = 0; i < count; ++i) {
        sx += static_cast<float>(x);
        sx2 += static_cast<float>(x) * static_cast<float>(x);
      }
      const float mean = sx / count;
      if (sx2 / count - mean * mean < 0) {
        column = x, n = count, sumX = sx, sumX2 = sx2;
        break;
      }
    }
  }
  ASSERT_NE(column, 0) << "no column rounds below zero";
  cv::Mat histogram = cv::Mat::zeros(1, 4096, CV_32S);
  cv::Mat sx = cv::Mat::zeros(1, 4096, CV_32F), sy = sx.clone(), sx2 = sx.clone(), sy2 = sx.clone();
  histogram.at<int>(0, 0) = n;
  sx.at<float>(0, 0) = sumX;
  sx2.at<float>(0, 0) = sumX2;
  const cv::Mat zero = (cv::Mat_<float>(1, 1) << 0);
  const cv::Mat W = (cv::Mat_<float>(1, 1) << 1);
  cv::Mat mx, my, Vx, Vy, contrast;
  bilateralFiltering(zero, W, {0}, histogram.ptr<int>(), sx.ptr<float>(), sy.ptr<float>(),
                     sx2.ptr<float>(), sy2.ptr<float>(), mx, my, Vx, Vy, contrast);
  EXPECT_EQ(Vx.at<float>(0, 0), 0.0f) << "column " << column << ", " << n << " pixels";
}

}  // namespace

}  // namespace vistrel
