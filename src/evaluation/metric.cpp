/*
 * Counts saliency values under a mask into two 256-bin histograms, then walks the bins from 255
 * down to trace the ROC curve and sum its area. Counting and merging only add to the bins and
 * their totals, while the area and the plot are derived afresh on request, so more frames can be
 * added after either.
 */
#include "evaluation/metric.h"

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>


namespace vistrel {

double normalizeVal(double value, double min, double max) { return (value - min) / (max - min); }

Metric::Metric()
    : whiteHistogramPixels(0), blackHistogramPixels(0), whiteHistogram{}, blackHistogram{} {}

Metric::Metric(const Histogram& gaze, const Histogram& nonGaze)
    : whiteHistogramPixels(0),
      blackHistogramPixels(0),
      whiteHistogram(gaze),
      blackHistogram(nonGaze) {
  // The totals are summed from the bins because the walk divides by them; they must stay equal to
  // the bin sums for the curve to end at full height and width.
  for (int v = 0; v < 256; ++v) {
    whiteHistogramPixels += gaze[v];
    blackHistogramPixels += nonGaze[v];
  }
}

void Metric::calculateAUC(const cv::Mat& GT, const cv::Mat& SM) {
  for (int j = 0; j < GT.rows; ++j) {
    const uchar* g = GT.ptr<uchar>(j);
    const uchar* s = SM.ptr<uchar>(j);
    for (int i = 0; i < GT.cols; ++i) {
      if (g[i] == 255) {
        ++whiteHistogram[s[i]];
        ++whiteHistogramPixels;
      } else if (g[i] == 0) {
        ++blackHistogram[s[i]];
        ++blackHistogramPixels;
      }
    }
  }
}

void Metric::add(const Metric& other) {
  for (int v = 0; v < 256; ++v) {
    whiteHistogram[v] += other.whiteHistogram[v];
    blackHistogram[v] += other.blackHistogram[v];
  }
  whiteHistogramPixels += other.whiteHistogramPixels;
  blackHistogramPixels += other.blackHistogramPixels;
}

double Metric::walkCurve(cv::Mat* plot) const {
  double globalAUCvalue = 0;
  double oldX = 0, oldY = 500, x = 0, y = 0;
  const double W = static_cast<double>(whiteHistogramPixels);
  const double B = static_cast<double>(blackHistogramPixels);
  for (int i = 255; i >= 0; --i) {
    // Moves the start point by the previous bin's step; the first bin starts at the plot's bottom
    // left, (0, 500), as image rows grow downwards.
    if (i < 255) {
      oldX += x;
      oldY -= y;
    }
    y = whiteHistogramPixels != 0 ? static_cast<double>(whiteHistogram[i]) / W * 500 : 0;
    x = blackHistogramPixels != 0 ? static_cast<double>(blackHistogram[i]) / B * 500 : 0;
    if (plot)
      cv::line(*plot, cv::Point(static_cast<int>(oldX), static_cast<int>(oldY)),
               cv::Point(static_cast<int>(oldX + x), static_cast<int>(oldY - y)), cv::Scalar(255),
               2, cv::LINE_8);
    // The area follows the plot's own coordinates, normalised back to [0, 1].
    const double normAUC = 1;
    const double normOldY = normalizeVal(oldY, 0, 500);
    const double normY = normalizeVal(y, 0, 500);
    const double normX = normalizeVal(x, 0, 500);
    // a and b are the gaze fractions before and after this bin. With 3 of 4 gaze and 1 of 2 other
    // pixels at 255, the first area is (0 + 0.75) * 0.5 / 2 = 0.1875.
    const double a = normAUC - normOldY;
    const double b = normAUC - (normOldY - normY);
    const double h = normX;
    globalAUCvalue += (a + b) * h / 2;
  }
  return globalAUCvalue;
}

double Metric::globalAUC() const { return walkCurve(nullptr); }

cv::Mat Metric::rocPlot() const {
  cv::Mat AUCplot = cv::Mat::zeros(500, 500, CV_32F);
  walkCurve(&AUCplot);
  return AUCplot;
}

}  // namespace vistrel
