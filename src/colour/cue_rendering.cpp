#include "colour/cue_rendering.h"

#include <opencv2/imgproc.hpp>

#include "cue_blur.h"

namespace vistrel {

void smoothOverSimilarColours(cv::Mat& row, const cv::Mat& W) {
  // One pass over the row itself, not over a copy: the order is part of the result.
  float* s = row.ptr<float>();
  const int n = row.cols;
  for (int i = 0; i < n; ++i) {
    const float* w = W.ptr<float>(i);
    float a1 = 0, a2 = 0;
    for (int k = 0; k < n; ++k) {
      a1 += w[k] * s[k];
      a2 += w[k];
    }
    s[i] = a1 / a2;
  }
}

void normaliseTo255(cv::Mat& s) {
  double minVal, maxVal;
  cv::minMaxLoc(s, &minVal, &maxVal);
  float* p = s.ptr<float>();
  const int n = s.cols;
  const float minF = static_cast<float>(minVal);
  for (int i = 0; i < n; ++i) p[i] = p[i] - minF;
  if (maxVal == minVal) {
    for (int i = 0; i < n; ++i) p[i] = 0;
    return;
  }
  const double scale = 255 / (maxVal - minVal);
  for (int i = 0; i < n; ++i) p[i] = static_cast<float>(p[i] * scale + 0.001);
}

cv::Mat renderColourValues(cv::Mat s, const Palette& palette, const cv::Mat& histogramIndex) {
  smoothOverSimilarColours(s, palette.exponentialColorDistance);
  normaliseTo255(s);

  // One 8-bit level per colour, truncated as the map stores it.
  const float* values = s.ptr<float>();
  const int* mapPtr = palette.map.ptr<int>();
  const int rows = histogramIndex.rows, cols = histogramIndex.cols;
  cv::Mat map = cv::Mat::zeros(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y) {
    const int* bins = histogramIndex.ptr<int>(y);
    uchar* out = map.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x) out[x] = static_cast<uchar>(values[mapPtr[bins[x]]]);
  }
  cv::equalizeHist(map, map);
  blurCue(map, map, kCueBlur.width);
  return map;
}

cv::Mat computeGlobalContrast(cv::Mat contrast, const Palette& palette,
                              const cv::Mat& histogramIndex) {
  return renderColourValues(contrast, palette, histogramIndex);
}

cv::Mat drawCentrePlateaus(int rows, int cols) {
  cv::Mat gB = cv::Mat::zeros(rows, cols, CV_8UC1);
  const cv::Point2f c(static_cast<float>(cols / 2), static_cast<float>(rows / 2));
  const cv::RotatedRect rotRec(
      c, cv::Size2f(static_cast<float>(cols / 1.1), static_cast<float>(rows / 1.1)), 0);
  const cv::RotatedRect rotRec2(
      c, cv::Size2f(static_cast<float>(cols / 1.2), static_cast<float>(rows / 1.5)), 0);
  const cv::RotatedRect rotRec3(
      c, cv::Size2f(static_cast<float>(cols / 1.5), static_cast<float>(rows / 4)), 0);
  cv::ellipse(gB, rotRec, cv::Scalar(32), -1, cv::LINE_8);
  cv::ellipse(gB, rotRec2, cv::Scalar(64), -1, cv::LINE_8);
  cv::ellipse(gB, rotRec3, cv::Scalar(82), -1, cv::LINE_8);
  return gB;
}

cv::Mat computeCentreMask(int rows, int cols) {
  cv::Mat gB = drawCentrePlateaus(rows, cols);
  cv::GaussianBlur(gB, gB, cv::Size(1081, 1081), 0, 0, cv::BORDER_DEFAULT);
  return gB;
}

cv::Mat computeDistanceFromCenter(cv::Mat shapeProbability, const Palette& palette,
                                  const cv::Mat& histogramIndex, const cv::Mat& gB) {
  cv::Mat gaussianMat = renderColourValues(shapeProbability, palette, histogramIndex);
  gaussianMat = gaussianMat.mul(gB, 0.01);
  return gaussianMat;
}

}  // namespace vistrel
