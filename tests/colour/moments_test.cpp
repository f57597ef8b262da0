#include "colour/moments.h"

#include <gtest/gtest.h>

#include "colour/pipeline.h"

namespace vistrel {

namespace {

// Per-bin statistics with every bin empty.
BinStatistics emptyBins() {
  BinStatistics bins;
  bins.histogram = cv::Mat::zeros(1, 4096, CV_32S);
  bins.sumX = cv::Mat::zeros(1, 4096, CV_32F);
  bins.sumY = bins.sumX.clone();
  bins.sumX2 = bins.sumX.clone();
  bins.sumY2 = bins.sumX.clone();
  return bins;
}

// A palette of the colours at the given bins, with the given distance tables.
Palette paletteOf(const std::vector<int>& reverseMap, const cv::Mat& D, const cv::Mat& W) {
  Palette p;
  p.numberOfColors = static_cast<int>(reverseMap.size());
  p.reverseMap = reverseMap;
  p.colorDistance = D;
  p.exponentialColorDistance = W;
  return p;
}

TEST(BilateralFiltering, FlatFrameMoments) {
  ColourWorkspace ws;
  computeColourStatistics(cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 200, 60)), ws);
  ASSERT_EQ(ws.palette.numberOfColors, 1);
  const ColourMoments& m = ws.moments;
  EXPECT_EQ(m.contrast.at<float>(0, 0), 0.0f);
  // Float sums in pixel order, not the exact means 319.5 and 239.5.
  EXPECT_NEAR(m.mx.at<float>(0, 0), 319.0857f, 1e-3);
  EXPECT_NEAR(m.my.at<float>(0, 0), 239.5f, 0.5);
  EXPECT_NEAR(m.Vx.at<float>(0, 0), 34133.25f, 0.01 * 34133.25);
  EXPECT_NEAR(m.Vy.at<float>(0, 0), 19199.92f, 0.01 * 19199.92);
}

TEST(BilateralFiltering, DistantColoursKeepTheirOwnMoments) {
  // Colour 0: 10 pixels at x = 0..9 (row 0); colour 1: 30 pixels at x = 100.
  const int colourBins[2] = {5, 900};
  BinStatistics bins = emptyBins();
  bins.histogram.at<int>(0, colourBins[0]) = 10;
  bins.sumX.at<float>(0, colourBins[0]) = 45;
  bins.sumX2.at<float>(0, colourBins[0]) = 285;
  bins.histogram.at<int>(0, colourBins[1]) = 30;
  bins.sumX.at<float>(0, colourBins[1]) = 3000;
  bins.sumX2.at<float>(0, colourBins[1]) = 300000;
  const cv::Mat D = (cv::Mat_<float>(2, 2) << 0, 200, 200, 0);
  const cv::Mat W = (cv::Mat_<float>(2, 2) << 1, 0, 0, 1);
  const ColourMoments m = bilateralFiltering(paletteOf({colourBins[0], colourBins[1]}, D, W), bins);
  EXPECT_FLOAT_EQ(m.contrast.at<float>(0, 0), 200.0f * 30);
  EXPECT_FLOAT_EQ(m.contrast.at<float>(0, 1), 200.0f * 10);
  EXPECT_FLOAT_EQ(m.mx.at<float>(0, 0), 4.5f);
  EXPECT_FLOAT_EQ(m.mx.at<float>(0, 1), 100.0f);
  EXPECT_FLOAT_EQ(m.Vx.at<float>(0, 0), 8.25f);
  // A spread of zero whose rounding goes below 0 is clamped, never negative.
  EXPECT_GE(m.Vx.at<float>(0, 1), 0.0f);
  EXPECT_EQ(m.Vy.at<float>(0, 0), 0.0f);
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
  BinStatistics bins = emptyBins();
  bins.histogram.at<int>(0, 0) = n;
  bins.sumX.at<float>(0, 0) = sumX;
  bins.sumX2.at<float>(0, 0) = sumX2;
  const cv::Mat zero = (cv::Mat_<float>(1, 1) << 0);
  const cv::Mat W = (cv::Mat_<float>(1, 1) << 1);
  const ColourMoments m = bilateralFiltering(paletteOf({0}, zero, W), bins);
  EXPECT_EQ(m.Vx.at<float>(0, 0), 0.0f) << "column " << column << ", " << n << " pixels";
}

}  // namespace

}  // namespace vistrel
