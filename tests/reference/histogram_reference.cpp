/*
 * Sorts the pixels of an image into a grid of Lab colours and gathers, for each bin, the pixel
 * count, the sums of x and y and the sums of their squares. The range found for each channel feeds
 * both the tables that place a pixel and the centres that describe its bin. Bins are numbered with
 * L running fastest, then a, then b, in the centres as in the index image.
 */
#include "reference/histogram_reference.h"

#include <opencv2/imgproc.hpp>
#include <utility>

#include "colour/colour_tables.h"

namespace vistrel {

namespace {

// Bin width and first centre of one channel, in Lab units.
void binGeometry(double minV, double maxV, float& width, float& first) {
  // A channel with a single value gets width 0, so all its centres equal that value. Otherwise the
  // first centre lies half a bin above the minimum: a range of 0 to 80 over 16 bins gives width 5
  // and first centre 2.5.
  width = static_cast<float>(maxV - minV) / static_cast<float>(histogramSize1D);
  first = static_cast<float>(minV + static_cast<double>(width / 2));
}

}  // namespace

BinStatistics calculateHistogramLiteral(const cv::Mat& im, const cv::Mat& squares,
                                        std::vector<cv::Mat>* LAB) {
  BinStatistics bins;
  bins.sumX = cv::Mat::zeros(1, histogramSize3D, CV_32F);
  bins.sumY = cv::Mat::zeros(1, histogramSize3D, CV_32F);
  bins.sumX2 = cv::Mat::zeros(1, histogramSize3D, CV_32F);
  bins.sumY2 = cv::Mat::zeros(1, histogramSize3D, CV_32F);

  cv::Mat lab;
  cv::cvtColor(im, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);

  double minL, maxL, minA, maxA, minB, maxB;
  cv::minMaxLoc(planes[0], &minL, &maxL);
  cv::minMaxLoc(planes[1], &minA, &maxA);
  cv::minMaxLoc(planes[2], &minB, &maxB);

  int Lshift[256], Ashift[256], Bshift[256];
  // The tables take the raw 8-bit ranges, so they must be built before the minima and maxima are
  // turned into Lab units below.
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
  bins.LL.reserve(histogramSize3D);
  bins.AA.reserve(histogramSize3D);
  bins.BB.reserve(histogramSize3D);
  for (int i = 0; i < histogramSize3D; ++i) {
    // Undoes the index formula of the pixel loop: with 16 values per channel, bin 275 is L 3, a 1,
    // b 1 (3 + 16 + 256).
    const int lpos = i % histogramSize1D;
    const int apos = (i % histogramSize2D) / histogramSize1D;
    const int bpos = i / histogramSize2D;
    bins.LL.push_back(lpos * binWidthL + firstCentreL);
    bins.AA.push_back(apos * binWidthA + firstCentreA);
    bins.BB.push_back(bpos * binWidthB + firstCentreB);
  }

  bins.histogramIndex = cv::Mat::zeros(im.rows, im.cols, CV_32S);
  bins.histogram = cv::Mat::zeros(1, histogramSize3D, CV_32S);
  const int histShift = 8 - logSize;
  int* counts = bins.histogram.ptr<int>();
  float* sumX = bins.sumX.ptr<float>();
  float* sumY = bins.sumY.ptr<float>();
  float* sumX2 = bins.sumX2.ptr<float>();
  float* sumY2 = bins.sumY2.ptr<float>();
  // Looked up by x and by y alike, so it needs at least as many floats as the longer side of the
  // image.
  const float* squaresPtr = squares.ptr<float>();
  for (int y = 0; y < im.rows; ++y) {
    const uchar* Lrow = planes[0].ptr<uchar>(y);
    const uchar* Arow = planes[1].ptr<uchar>(y);
    const uchar* Brow = planes[2].ptr<uchar>(y);
    int* indexRow = bins.histogramIndex.ptr<int>(y);
    const float fy = static_cast<float>(y);
    const float y2 = squaresPtr[y];
    for (int x = 0; x < im.cols; ++x) {
      const int L = Lrow[x], a = Arow[x], b = Brow[x];
      const int lpos = (L + Lshift[L]) >> histShift;
      const int apos = (a + Ashift[a]) >> histShift;
      const int bpos = (b + Bshift[b]) >> histShift;
      const int index = lpos + (apos << logSize) + (bpos << logSize2);
      indexRow[x] = index;
      counts[index] += 1;
      // Float sums depend on the order of their terms once they are no longer exact, so the
      // row-major walk is part of the result.
      sumX[index] += static_cast<float>(x);
      sumY[index] += fy;
      sumX2[index] += squaresPtr[x];
      sumY2[index] += y2;
    }
  }
  if (LAB != nullptr) *LAB = std::move(planes);
  return bins;
}

}  // namespace vistrel
