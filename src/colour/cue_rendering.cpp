#include "colour/cue_rendering.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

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

namespace {

// The table cv::equalizeHist applies to a map of total pixels whose grey
// levels have the counts hist: levels from the lowest present one get
// round(255 * (pixels above that lowest level up to their own) / (pixels
// above the lowest level)), computed in float as the library does; a map of
// one level keeps it.
void equalisationTable(const int64_t hist[256], int64_t total, uchar lut[256]) {
  int i = 0;
  while (hist[i] == 0) ++i;
  std::fill(lut, lut + 256, 0);
  if (hist[i] == total) {
    lut[i] = static_cast<uchar>(i);
    return;
  }
  const float scale = 255.f / static_cast<float>(static_cast<int>(total - hist[i]));
  int sum = 0;
  for (lut[i++] = 0; i < 256; ++i) {
    sum += static_cast<int>(hist[i]);
    lut[i] = cv::saturate_cast<uchar>(static_cast<float>(sum) * scale);
  }
}

}  // namespace

void equaliseMap(cv::Mat& map) {
  if (map.empty()) return;
  // Four interleaved counts, so that equal neighbours do not wait on each other.
  uint32_t counts[4][256] = {};
  for (int y = 0; y < map.rows; ++y) {
    const uchar* p = map.ptr<uchar>(y);
    int x = 0;
    for (; x + 4 <= map.cols; x += 4) {
      ++counts[0][p[x]];
      ++counts[1][p[x + 1]];
      ++counts[2][p[x + 2]];
      ++counts[3][p[x + 3]];
    }
    for (; x < map.cols; ++x) ++counts[0][p[x]];
  }
  int64_t hist[256];
  for (int v = 0; v < 256; ++v)
    hist[v] = int64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
  uchar lut[256];
  equalisationTable(hist, int64_t{map.rows} * map.cols, lut);
  for (int y = 0; y < map.rows; ++y) {
    uchar* p = map.ptr<uchar>(y);
    for (int x = 0; x < map.cols; ++x) p[x] = lut[p[x]];
  }
}

namespace {

cv::Mat renderColourValuesByBins(cv::Mat s, const Palette& palette, const BinStatistics& bins) {
  smoothOverSimilarColours(s, palette.exponentialColorDistance);
  normaliseTo255(s);

  // One 8-bit level per colour, truncated as the map stores it, and the
  // equalisation of those levels counted by bin.
  const float* values = s.ptr<float>();
  const int* mapPtr = palette.map.ptr<int>();
  const int* counts = bins.histogram.ptr<int>();
  const int binCount = bins.histogram.cols;
  std::vector<uchar> binLevel(binCount, 0);
  int64_t hist[256] = {};
  for (int b = 0; b < binCount; ++b) {
    if (counts[b] == 0) continue;
    binLevel[b] = static_cast<uchar>(values[mapPtr[b]]);
    hist[binLevel[b]] += counts[b];
  }
  const cv::Mat& histogramIndex = bins.histogramIndex;
  const int rows = histogramIndex.rows, cols = histogramIndex.cols;
  uchar lut[256];
  equalisationTable(hist, int64_t{rows} * cols, lut);
  for (int b = 0; b < binCount; ++b) binLevel[b] = lut[binLevel[b]];

  cv::Mat map(rows, cols, CV_8UC1);
  const uchar* level = binLevel.data();
  for (int y = 0; y < rows; ++y) {
    const int* binOf = histogramIndex.ptr<int>(y);
    uchar* out = map.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x) out[x] = level[binOf[x]];
  }
  blurCue(map, map, kCueBlur.width);
  return map;
}

}  // namespace

cv::Mat contrastCueByBins(cv::Mat contrast, const Palette& palette, const BinStatistics& bins) {
  return renderColourValuesByBins(contrast, palette, bins);
}

cv::Mat distributionCueByBins(cv::Mat shapeProbability, const Palette& palette,
                              const BinStatistics& bins, const cv::Mat& gB) {
  cv::Mat gaussianMat = renderColourValuesByBins(shapeProbability, palette, bins);
  gaussianMat = gaussianMat.mul(gB, 0.01);
  return gaussianMat;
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
  blurCue(gB, gB, kCentreMaskBlur);
  return gB;
}

cv::Mat computeDistanceFromCenter(cv::Mat shapeProbability, const Palette& palette,
                                  const cv::Mat& histogramIndex, const cv::Mat& gB) {
  cv::Mat gaussianMat = renderColourValues(shapeProbability, palette, histogramIndex);
  gaussianMat = gaussianMat.mul(gB, 0.01);
  return gaussianMat;
}

}  // namespace vistrel
