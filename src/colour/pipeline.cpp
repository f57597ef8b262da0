/*
 * Takes one frame through the colour stages and renders its cues. Each stage reads what the one
 * before left in the workspace, so their order is fixed: bins, palette, moments, shape. Tables
 * that depend only on frame size outlive the frame.
 */
#include "colour/pipeline.h"

#include <algorithm>

#include "colour/cue_rendering.h"

namespace vistrel {

cv::Mat CentreMasks::get(int rows, int cols) {
  const std::lock_guard<std::mutex> lock(mutex_);
  cv::Mat& mask = masks_[{rows, cols}];
  if (mask.empty()) mask = computeCentreMask(rows, cols);
  // The returned Mat shares its pixels with the cache, so writing to it would change the mask for
  // every holder.
  return mask;
}

void computeColourStatistics(const cv::Mat& im, ColourWorkspace& ws) {
  const int side = std::max(im.rows, im.cols);
  // The table only grows: one made for side 1920 also serves a frame of side 1080.
  if (ws.squares.cols < side) fillSquares(ws.squares, side);

  calculateHistogramInto(im, ws.squares, ws.lab, ws.bins);
  ws.palette = precomputeParameters(ws.bins, im.rows * im.cols);
  ws.moments = bilateralFiltering(ws.palette, ws.bins);
  ws.shape =
      calculateProbability(ws.moments, modelMean(), modelInverseCovariance(), im.cols, im.rows);
}

void runColourPipeline(const cv::Mat& im, bool withDistribution, ColourWorkspace& ws,
                       cv::Mat& contrastMat, cv::Mat& gaussianMat) {
  computeColourStatistics(im, ws);
  contrastMat = contrastCueByBins(ws.moments.contrast, ws.palette, ws.bins);
  if (!withDistribution) {
    gaussianMat = cv::Mat::zeros(im.rows, im.cols, CV_8UC1);
    return;
  }
  // The size check keeps a mask of the previous size from being applied to a resized frame.
  if (ws.gB.empty() || ws.gBSize != im.size()) {
    ws.gB = ws.centreMasks != nullptr ? ws.centreMasks->get(im.rows, im.cols)
                                      : computeCentreMask(im.rows, im.cols);
    ws.gBSize = im.size();
  }
  gaussianMat = distributionCueByBins(ws.shape.shapeProbability, ws.palette, ws.bins, ws.gB);
}

}  // namespace vistrel
