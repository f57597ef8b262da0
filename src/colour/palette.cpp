#include "colour/palette.h"

#include <cmath>

#include "colour/colour_tables.h"

namespace vistrel {

float squaredColourDistance(float l1, float a1, float b1, float l2, float a2, float b2) {
  const float dl = l1 - l2, da = a1 - a2, db = b1 - b2;
  return static_cast<float>(std::pow(static_cast<double>(dl), 2) +
                            std::pow(static_cast<double>(da), 2) +
                            std::pow(static_cast<double>(db), 2));
}

int precomputeParameters(const cv::Mat& histogram, const std::vector<float>& LL,
                         const std::vector<float>& AA, const std::vector<float>& BB,
                         int numberOfPixels, std::vector<float>& L, std::vector<float>& A,
                         std::vector<float>& B, std::vector<int>& reverseMap, cv::Mat& map,
                         cv::Mat& colorDistance, cv::Mat& exponentialColorDistance) {
  const int* counts = histogram.ptr<int>();

  cv::Mat sortedHistogramIdx;
  cv::sortIdx(histogram, sortedHistogramIdx, cv::SORT_EVERY_ROW | cv::SORT_DESCENDING);
  const int* sorted = sortedHistogramIdx.ptr<int>();

  float energy = 0;
  int binCountThreshold = 0;
  const float energyThreshold = static_cast<float>(numberOfPixels * 0.95);
  for (int j = 0; j < histogramSize3D; ++j) {
    energy += static_cast<float>(counts[sorted[j]]);
    if (energy > energyThreshold) {
      binCountThreshold = counts[sorted[j]];
      break;
    }
  }

  // Retained bins in increasing bin order: the merge search only needs these,
  // and scanning them in order keeps ties going to the lowest index.
  std::vector<int> retained;
  for (int i = 0; i < histogramSize3D; ++i)
    if (counts[i] >= binCountThreshold) retained.push_back(i);

  map = cv::Mat::zeros(1, histogramSize3D, CV_32S);
  int* mapPtr = map.ptr<int>();
  std::vector<int> closestElement(histogramSize3D, 0);
  int count = 0;
  for (int i = 0; i < histogramSize3D; ++i) {
    if (counts[i] >= binCountThreshold) {
      L.push_back(LL[i]);
      A.push_back(AA[i]);
      B.push_back(BB[i]);
      mapPtr[i] = count;
      reverseMap.push_back(i);
      ++count;
    } else if (counts[i] > 0) {
      float mini = 1000000;
      int closest = 0;
      for (int k : retained) {
        const float dd = squaredColourDistance(LL[i], AA[i], BB[i], LL[k], AA[k], BB[k]);
        if (dd < mini) {
          mini = dd;
          closest = k;
        }
      }
      closestElement[i] = closest;
    }
  }
  for (int i = 0; i < histogramSize3D; ++i)
    if (counts[i] < binCountThreshold) mapPtr[i] = mapPtr[closestElement[i]];

  const int numberOfColors = static_cast<int>(L.size());
  colorDistance = cv::Mat::zeros(numberOfColors, numberOfColors, CV_32F);
  exponentialColorDistance = cv::Mat::zeros(numberOfColors, numberOfColors, CV_32F);
  const float divisor = (sigmac + sigmac) * sigmac;
  for (int i = 0; i < numberOfColors; ++i) {
    colorDistance.at<float>(i, i) = 0;
    exponentialColorDistance.at<float>(i, i) = 1;
    for (int k = i + 1; k < numberOfColors; ++k) {
      const float colorDifference = squaredColourDistance(L[i], A[i], B[i], L[k], A[k], B[k]);
      const float d = std::sqrt(colorDifference);
      colorDistance.at<float>(i, k) = d;
      colorDistance.at<float>(k, i) = d;
      const float e = std::exp(-colorDifference / divisor);
      exponentialColorDistance.at<float>(i, k) = e;
      exponentialColorDistance.at<float>(k, i) = e;
    }
  }
  return numberOfColors;
}

}  // namespace vistrel
