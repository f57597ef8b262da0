/*
 * Maps colour bins to palette numbers: bins with enough pixels get numbers of their own in bin
 * order, and smaller ones take the number of the nearest large bin in Lab.
 */
#include "reference/palette_reference.h"

#include <cmath>

namespace vistrel {

cv::Mat mapBinsLiteral(const BinStatistics& bins, int numberOfPixels) {
  const cv::Mat& histogram = bins.histogram;
  const std::vector<float>& LL = bins.LL;
  const std::vector<float>& AA = bins.AA;
  const std::vector<float>& BB = bins.BB;
  const int* counts = histogram.ptr<int>();
  cv::Mat sortedHistogramIdx;
  cv::sortIdx(histogram, sortedHistogramIdx, 16);
  float energy = 0;
  int binCountThreshold = 0;
  // With 100 pixels in bins of 60, 30, 6 and 4 the limit is 95; the running sum 60, 90, 96 passes
  // it at the third bin, so bins below 6 are merged.
  const float energyThreshold = static_cast<float>(numberOfPixels * 0.95);
  for (int j = 0; j < 4096; ++j) {
    const int bin = sortedHistogramIdx.at<int>(0, j);
    energy += static_cast<float>(counts[bin]);
    if (energy > energyThreshold) {
      binCountThreshold = counts[bin];
      break;
    }
  }
  cv::Mat problematic = cv::Mat::zeros(4096, 1, CV_32S);
  for (int i = 0; i < 4096; ++i)
    if (counts[i] < binCountThreshold) problematic.at<int>(i, 0) = 1;
  cv::Mat map = cv::Mat::zeros(1, 4096, CV_32S);
  cv::Mat closestElement = cv::Mat::zeros(4096, 1, CV_32S);
  int count = 0;
  for (int i = 0; i < 4096; ++i) {
    if (counts[i] >= binCountThreshold) {
      map.at<int>(0, i) = count++;
    } else if (counts[i] > 0) {
      float mini = 1000000;
      int closest = 0;
      for (int k = 0; k < 4096; ++k) {
        if (problematic.at<int>(k, 0) != 0) continue;
        // The terms are added in double and rounded to float once; on a tie the lowest k stays.
        const float dd = static_cast<float>(
            std::pow(LL[i] - LL[k], 2) + std::pow(AA[i] - AA[k], 2) + std::pow(BB[i] - BB[k], 2));
        if (dd < mini) {
          mini = dd;
          closest = k;
        }
      }
      closestElement.at<int>(i, 0) = closest;
    }
  }
  // A second pass, since the nearest bin may come after i and had no number yet when i was
  // visited. Empty bins had no search, so they look up bin 0.
  for (int i = 0; i < 4096; ++i)
    if (problematic.at<int>(i, 0) != 0)
      map.at<int>(0, i) = map.at<int>(0, closestElement.at<int>(i, 0));
  return map;
}

}  // namespace vistrel
