#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace vistrel {

// (value - min) / (max - min).
double normalizeVal(double value, double min, double max);

// Pools the saliency values of gaze and non-gaze pixels over a whole run and
// turns them into one ROC curve and its area (the global AUC).
class Metric {
 public:
  Metric();

  // Counts one frame: GT (gaze mask, 255 or 0) and SM (saliency) are 8-bit
  // single-channel images of the same size. frameNumber does not enter the counts.
  void calculateAUC(const cv::Mat& GT, const cv::Mat& SM, int frameNumber);

  // Computes globalAUCvalue from the pooled counts (trapezoids over the 256
  // thresholds) and returns the ROC plot: 500 x 500 float, the curve at 255.
  cv::Mat computeGlobalAUC();

  // computeGlobalAUC, prints "Writing global AUC...", writes the plot to
  // plotPath as JPEG. Returns false when the file could not be written.
  bool drawGlobalAUCplot(const std::string& plotPath = "./AUC/globalAUC.jpg");

  // Writes globalAUCvalue with six decimals and a line break to valuePath.
  // Returns false when the file could not be written.
  bool saveAUC(const std::string& valuePath = "./AUC/globalAUCvalue.txt") const;

  double getGlobalAUC(int numberOfFrames) const;

  double globalAUCvalue;
  uint64_t whiteHistogramPixels;
  uint64_t blackHistogramPixels;
  uint64_t whiteHistogram[256];
  uint64_t blackHistogram[256];
};

}  // namespace vistrel
