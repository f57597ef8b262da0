#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace vistrel {

// (value - min) / (max - min).
double normalizeVal(double value, double min, double max);

// Pools the saliency values of gaze and non-gaze pixels over a whole run and
// turns them into one ROC curve and its area (the global AUC). The counts of
// any set of frames add up to the same totals in any order, so runs (or parts
// of one) can be pooled exactly by adding their histograms.
class Metric {
 public:
  using Histogram = std::array<uint64_t, 256>;

  Metric();
  // A pool that starts from the given counts (of earlier runs).
  Metric(const Histogram& gaze, const Histogram& nonGaze);

  // Counts one frame: every pixel whose mask value is 255 into the gaze
  // histogram, every pixel at 0 into the other, by its saliency value.
  // REQUIRES: GT (gaze mask) and SM (saliency) 8-bit single-channel, same size.
  void calculateAUC(const cv::Mat& GT, const cv::Mat& SM);

  // Adds another pool's counts to this one.
  void add(const Metric& other);

  // The global AUC of the counts so far: trapezoids over the 256 thresholds,
  // from 255 down; 0 when either histogram is empty.
  double globalAUC() const;

  // The ROC plot of the counts so far: 500 x 500 float, the curve at 255.
  cv::Mat rocPlot() const;

  const Histogram& gazeHistogram() const { return whiteHistogram; }
  const Histogram& nonGazeHistogram() const { return blackHistogram; }

 private:
  // The curve and its area come from one walk over the thresholds.
  double walkCurve(cv::Mat* plot) const;

  uint64_t whiteHistogramPixels;
  uint64_t blackHistogramPixels;
  Histogram whiteHistogram;
  Histogram blackHistogram;
};

}  // namespace vistrel
