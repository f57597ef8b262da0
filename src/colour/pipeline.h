#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// Per-frame data of the colour-region pipeline, owned by the frame loop and
// passed down explicitly. Everything but the size-keyed caches (squares, gB) is
// rebuilt on every frame.
struct ColourWorkspace {
  std::vector<cv::Mat> LAB;
  std::vector<float> L, A, B;  // Lab centres of the retained colours
  std::vector<float> LL, AA, BB;
  cv::Mat averageX, averageY, averageX2, averageY2;
  cv::Mat histogram, histogramIndex;
  std::vector<int> reverseMap;
  cv::Mat map, colorDistance, exponentialColorDistance;
  int numberOfColors = 0;
  cv::Mat mx, my, Vx, Vy, contrast;
  cv::Mat Xsize, Ysize, Xcenter, Ycenter, shapeProbability;

  cv::Mat squares;  // i*i, covering the largest side seen so far
  cv::Mat gB;       // centre mask for the size gBSize
  cv::Size gBSize;
};

// Runs the colour statistics on the 8-bit BGR frame im and renders the
// contrast cue (always) and, when withDistribution, the spatial-distribution
// cue; otherwise gaussianMat is the zero map. Both outputs are 8-bit, frame size.
void runColourPipeline(const cv::Mat& im, bool withDistribution, ColourWorkspace& ws,
                       cv::Mat& contrastMat, cv::Mat& gaussianMat);

// The colour statistics alone (histogram, palette, moments, shape probability);
// runColourPipeline starts with this. For tests and benchmarks of the stages.
void computeColourStatistics(const cv::Mat& im, ColourWorkspace& ws);

}  // namespace vistrel
