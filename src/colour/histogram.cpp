#include "colour/histogram.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "colour/channel_ranges.h"
#include "colour/colour_tables.h"
#include "colour/lab.h"
#include "simd/simd.h"

namespace vistrel {

void fillSquares(cv::Mat& squares, int n) {
  squares = cv::Mat::zeros(1, n, CV_32F);
  float* p = squares.ptr<float>();
  for (int i = 0; i < n; ++i) p[i] = static_cast<float>(std::pow(static_cast<double>(i), 2));
}

void stretchTable(double minV, double maxV, int table[256]) {
  const float stretchFactor = static_cast<float>((255 - maxV + minV) / (maxV - minV + 0.001));
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<int>((v - minV) * static_cast<double>(stretchFactor) - minV);
}

namespace {

// Bin width and first centre of one channel, in Lab units.
void binGeometry(double minV, double maxV, float& width, float& first) {
  width = static_cast<float>(maxV - minV) / static_cast<float>(histogramSize1D);
  first = static_cast<float>(minV + static_cast<double>(width / 2));
}

const simd::Kernel<decltype(&channel_ranges::plain::fold)> kFoldRanges{
    channel_ranges::plain::fold, VISTREL_SIMD_FORM(channel_ranges::sse2::fold), nullptr};

// The smallest and largest value of each channel of an 8-bit 3-channel image.
void channelRanges(const cv::Mat& lab, int lo[3], int hi[3]) {
  for (int c = 0; c < 3; ++c) lo[c] = 255, hi[c] = 0;
  const auto fold = kFoldRanges.chosen();
  // Continuous frames are one long row.
  const bool whole = lab.isContinuous();
  const int rows = whole ? 1 : lab.rows;
  const size_t bytes = 3 * static_cast<size_t>(lab.cols) * (whole ? lab.rows : 1);
  for (int y = 0; y < rows; ++y) fold(lab.ptr<uint8_t>(y), bytes, lo, hi);
}

// What a bin gathers, side by side so that a pixel touches one place.
struct BinSums {
  int count = 0;
  float x = 0, y = 0, x2 = 0, y2 = 0;
};

}  // namespace

namespace channel_ranges::plain {

void fold(const uint8_t* p, size_t bytes, int lo[3], int hi[3]) {
  for (size_t i = 0; i < bytes; i += 3)
    for (int c = 0; c < 3; ++c)
      lo[c] = std::min<int>(lo[c], p[i + c]), hi[c] = std::max<int>(hi[c], p[i + c]);
}

}  // namespace channel_ranges::plain

simd::Choice histogramChoice() { return simd::choiceOf("calculateHistogram", kFoldRanges); }

BinStatistics calculateHistogram(const cv::Mat& im, const cv::Mat& squares,
                                 std::vector<cv::Mat>* LAB) {
  BinStatistics bins;
  cv::Mat lab;
  calculateHistogramInto(im, squares, lab, bins);
  if (LAB != nullptr) cv::split(lab, *LAB);
  return bins;
}

void calculateHistogramInto(const cv::Mat& im, const cv::Mat& squares, cv::Mat& lab,
                            BinStatistics& bins) {
  convertToLab(im, lab);

  int lo[3], hi[3];
  channelRanges(lab, lo, hi);
  double minL = lo[0], maxL = hi[0], minA = lo[1], maxA = hi[1], minB = lo[2], maxB = hi[2];

  int Lshift[256], Ashift[256], Bshift[256];
  stretchTable(minL, maxL, Lshift);
  stretchTable(minA, maxA, Ashift);
  stretchTable(minB, maxB, Bshift);

  // The 8-bit encoding stores L as L * 255 / 100; the centres divide by 2.56.
  minL /= 2.56;
  maxL /= 2.56;
  minA -= 128;
  maxA -= 128;
  minB -= 128;
  maxB -= 128;
  float binWidthL, binWidthA, binWidthB, firstCentreL, firstCentreA, firstCentreB;
  binGeometry(minL, maxL, binWidthL, firstCentreL);
  binGeometry(minA, maxA, binWidthA, firstCentreA);
  binGeometry(minB, maxB, binWidthB, firstCentreB);
  bins.LL.clear();
  bins.AA.clear();
  bins.BB.clear();
  bins.LL.reserve(histogramSize3D);
  bins.AA.reserve(histogramSize3D);
  bins.BB.reserve(histogramSize3D);
  for (int i = 0; i < histogramSize3D; ++i) {
    const int lpos = i % histogramSize1D;
    const int apos = (i % histogramSize2D) / histogramSize1D;
    const int bpos = i / histogramSize2D;
    bins.LL.push_back(lpos * binWidthL + firstCentreL);
    bins.AA.push_back(apos * binWidthA + firstCentreA);
    bins.BB.push_back(bpos * binWidthB + firstCentreB);
  }

  // The bin of every value of each channel, shifted into place.
  const int histShift = 8 - logSize;
  int Lbin[256], Abin[256], Bbin[256];
  for (int v = 0; v < 256; ++v) {
    Lbin[v] = (v + Lshift[v]) >> histShift;
    Abin[v] = ((v + Ashift[v]) >> histShift) * histogramSize1D;
    Bbin[v] = ((v + Bshift[v]) >> histShift) * histogramSize2D;
  }

  bins.histogramIndex.create(im.rows, im.cols, CV_32S);
  std::vector<BinSums> sums(histogramSize3D);
  const float* squaresPtr = squares.ptr<float>();
  for (int y = 0; y < im.rows; ++y) {
    const uchar* p = lab.ptr<uchar>(y);
    int* indexRow = bins.histogramIndex.ptr<int>(y);
    const float fy = static_cast<float>(y);
    const float y2 = squaresPtr[y];
    for (int x = 0; x < im.cols; ++x)
      indexRow[x] = Lbin[p[3 * x]] + Abin[p[3 * x + 1]] + Bbin[p[3 * x + 2]];
    // A run of pixels of one bin adds to that bin's sums in registers, in
    // pixel order as one at a time through memory would: the same float
    // additions in the same order, without waiting on a store between them.
    for (int x = 0; x < im.cols;) {
      const int index = indexRow[x];
      BinSums& sum = sums[index];
      int count = sum.count;
      float sx = sum.x, sy = sum.y, sx2 = sum.x2, sy2 = sum.y2;
      do {
        count += 1;
        sx += static_cast<float>(x);
        sy += fy;
        sx2 += squaresPtr[x];
        sy2 += y2;
        ++x;
      } while (x < im.cols && indexRow[x] == index);
      sum.count = count;
      sum.x = sx, sum.y = sy, sum.x2 = sx2, sum.y2 = sy2;
    }
  }
  bins.histogram.create(1, histogramSize3D, CV_32S);
  bins.sumX.create(1, histogramSize3D, CV_32F);
  bins.sumY.create(1, histogramSize3D, CV_32F);
  bins.sumX2.create(1, histogramSize3D, CV_32F);
  bins.sumY2.create(1, histogramSize3D, CV_32F);
  for (int i = 0; i < histogramSize3D; ++i) {
    bins.histogram.at<int>(i) = sums[i].count;
    bins.sumX.at<float>(i) = sums[i].x;
    bins.sumY.at<float>(i) = sums[i].y;
    bins.sumX2.at<float>(i) = sums[i].x2;
    bins.sumY2.at<float>(i) = sums[i].y2;
  }
}

}  // namespace vistrel
