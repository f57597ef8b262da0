/*
 * Reduces the colour histogram to a palette and precomputes how its colours compare. A walk from
 * the fullest bin down sets a count threshold; bins reaching it become colours, and the other
 * non-empty bins are mapped to their nearest colour. Two symmetric tables then hold the distance
 * and the similarity weight of each pair. The nearest-colour search runs through a kernel picked
 * at run time, plain or AVX2.
 */
#include "colour/palette.h"

#include <algorithm>
#include <cmath>

#include "colour/colour_tables.h"
#include "colour/palette_kernel.h"
#include "simd/simd.h"

namespace vistrel {

namespace {

// Squared Lab distance of two centres: float differences, double squares and
// sum, stored as float.
float squaredColourDistance(float l1, float a1, float b1, float l2, float a2, float b2) {
  const float dl = l1 - l2, da = a1 - a2, db = b1 - b2;
  return static_cast<float>(std::pow(static_cast<double>(dl), 2) +
                            std::pow(static_cast<double>(da), 2) +
                            std::pow(static_cast<double>(db), 2));
}

const simd::Kernel<decltype(&palette_kernel::plain::squaredDistances)> kSquaredDistances{
    palette_kernel::plain::squaredDistances, nullptr,
    VISTREL_SIMD_FORM(palette_kernel::avx2::squaredDistances)};

}  // namespace

namespace palette_kernel::plain {

void squaredDistances(float l, float a, float b, const float* L, const float* A, const float* B,
                      int m, float* out) {
  squaredDistancesBody(l, a, b, L, A, B, m, out);
}

}  // namespace palette_kernel::plain

simd::Choice paletteChoice() { return simd::choiceOf("precomputeParameters", kSquaredDistances); }

Palette precomputeParameters(const BinStatistics& bins, int numberOfPixels) {
  // Picked once per call, so all merged bins of one palette go through the same form.
  const auto squaredDistances = kSquaredDistances.chosen();
  const int* counts = bins.histogram.ptr<int>();
  const std::vector<float>& LL = bins.LL;
  const std::vector<float>& AA = bins.AA;
  const std::vector<float>& BB = bins.BB;

  cv::Mat sortedHistogramIdx;
  // Yields bin indices ordered by falling count; the histogram itself stays in bin order, which
  // the later scans rely on.
  cv::sortIdx(bins.histogram, sortedHistogramIdx, cv::SORT_EVERY_ROW | cv::SORT_DESCENDING);
  const int* sorted = sortedHistogramIdx.ptr<int>();

  float energy = 0;
  int binCountThreshold = 0;
  const float energyThreshold = static_cast<float>(numberOfPixels * 0.95);
  for (int j = 0; j < histogramSize3D; ++j) {
    energy += static_cast<float>(counts[sorted[j]]);
    if (energy > energyThreshold) {
      // With 100 pixels in bins of 60, 30, 6 and 4, the running sum passes 95 at the third bin, so
      // the threshold is 6 and the bin of 4 is merged. Bins are later tested by count, not rank,
      // so those tied with the threshold are all kept.
      binCountThreshold = counts[sorted[j]];
      break;
    }
  }

  // Retained bins in increasing bin order: the merge search only needs these,
  // and scanning them in order keeps ties going to the lowest index.
  std::vector<int> retained;
  // Parallel to retained: entry k belongs to bin retained[k]. The kernel needs the centres packed
  // like this, without the bins in between.
  std::vector<float> retainedL, retainedA, retainedB;
  for (int i = 0; i < histogramSize3D; ++i)
    if (counts[i] >= binCountThreshold) {
      retained.push_back(i);
      retainedL.push_back(LL[i]);
      retainedA.push_back(AA[i]);
      retainedB.push_back(BB[i]);
    }
  const int m = static_cast<int>(retained.size());
  std::vector<float> distances(m);

  Palette p;
  p.map = cv::Mat::zeros(1, histogramSize3D, CV_32S);
  int* mapPtr = p.map.ptr<int>();
  // Holds bins, not colours, because the nearest retained bin may lie above i and have no number
  // yet. Empty bins keep 0 and end with the map entry of bin 0, which carries no meaning for them.
  std::vector<int> closestElement(histogramSize3D, 0);
  int nextColour = 0;
  for (int i = 0; i < histogramSize3D; ++i) {
    if (counts[i] >= binCountThreshold) {
      p.L.push_back(LL[i]);
      p.A.push_back(AA[i]);
      p.B.push_back(BB[i]);
      // The number equals the position just pushed into L, A, B and reverseMap, so
      // reverseMap[map[i]] == i for retained bins.
      mapPtr[i] = nextColour++;
      p.reverseMap.push_back(i);
    } else if (counts[i] > 0) {
      // The first retained bin at the least distance below 1e6 (bin 0 when
      // none is), as one scan keeping the strictly smaller one would find.
      squaredDistances(LL[i], AA[i], BB[i], retainedL.data(), retainedA.data(), retainedB.data(), m,
                       distances.data());
      float mini = 1000000;
      // The minimum is a copy of one of the distances, so the exact float comparison below is
      // certain to find it: 9, 4, 4 selects the second entry.
      for (int k = 0; k < m; ++k) mini = std::min(mini, distances[k]);
      int closest = 0;
      for (int k = 0; k < m; ++k)
        if (distances[k] == mini && mini < 1000000) {
          closest = retained[k];
          break;
        }
      closestElement[i] = closest;
    }
  }
  // Only now has every retained bin its colour.
  for (int i = 0; i < histogramSize3D; ++i)
    if (counts[i] < binCountThreshold) mapPtr[i] = mapPtr[closestElement[i]];

  const int n = static_cast<int>(p.L.size());
  p.numberOfColors = n;
  p.colorDistance = cv::Mat::zeros(n, n, CV_32F);
  p.exponentialColorDistance = cv::Mat::zeros(n, n, CV_32F);
  // The exponent uses the squared distance, before the root is taken: with the divisor at 8192,
  // colours 64 apart weigh exp(-0.5), about 0.61.
  const float divisor = (sigmac + sigmac) * sigmac;
  for (int i = 0; i < n; ++i) {
    p.colorDistance.at<float>(i, i) = 0;
    p.exponentialColorDistance.at<float>(i, i) = 1;
    for (int k = i + 1; k < n; ++k) {
      const float colorDifference =
          squaredColourDistance(p.L[i], p.A[i], p.B[i], p.L[k], p.A[k], p.B[k]);
      const float d = std::sqrt(colorDifference);
      p.colorDistance.at<float>(i, k) = d;
      p.colorDistance.at<float>(k, i) = d;
      const float e = std::exp(-colorDifference / divisor);
      p.exponentialColorDistance.at<float>(i, k) = e;
      p.exponentialColorDistance.at<float>(k, i) = e;
    }
  }
  return p;
}

}  // namespace vistrel
