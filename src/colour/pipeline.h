#pragma once

// Data layout of the colour-region pipeline, one frame at a time:
//  - calculateHistogram puts every pixel into one of 4096 Lab bins (16 per
//    channel, cut from this frame's own channel ranges). BinStatistics holds
//    rows of 4096 indexed by bin (counts, coordinate sums, Lab centres) and the
//    bin of every pixel (histogramIndex, frame size).
//  - precomputeParameters keeps the most populated bins as the n colours of the
//    Palette, numbered in bin order: reverseMap takes a colour to its bin, map
//    takes every non-empty bin to its colour (a small bin to the nearest one).
//    The distance tables are n x n, indexed by colour.
//  - From there on every per-colour quantity is a 1 x n float row indexed by
//    colour: ColourMoments (bilateralFiltering), ShapeFeatures
//    (calculateProbability). The two cues go back to pixels through
//    histogramIndex (pixel -> bin) and map (bin -> colour).

#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <utility>

#include "colour/histogram.h"
#include "colour/moments.h"
#include "colour/palette.h"
#include "colour/shape_model.h"

namespace vistrel {

// The centre masks of a run, one per frame size, each made once and then
// shared read-only by every worker of the run (the mask is a 1081 x 1081 blur,
// by far the dearest step of a worker's first frame).
class CentreMasks {
 public:
  // computeCentreMask(rows, cols), made by the first caller while any other
  // caller waits for it.
  cv::Mat get(int rows, int cols);

 private:
  std::mutex mutex_;
  std::map<std::pair<int, int>, cv::Mat> masks_;
};

// Per-frame data of the colour-region pipeline, owned by the frame loop and
// passed down explicitly. The statistics are rebuilt on every frame (in the
// buffers of the frame before); the size-keyed caches (squares, gB) carry over.
struct ColourWorkspace {
  BinStatistics bins;
  Palette palette;
  ColourMoments moments;
  ShapeFeatures shape;

  cv::Mat lab;      // the frame in 8-bit Lab; its buffer serves the next frame
  cv::Mat squares;  // i*i, covering the largest side seen so far
  cv::Mat gB;       // centre mask for the size gBSize
  cv::Size gBSize;
  CentreMasks* centreMasks = nullptr;  // the run's shared masks; none: gB is made here
};

// Runs the colour statistics on the frame im and renders the contrast cue
// (always) and, when withDistribution, the spatial-distribution cue; otherwise
// gaussianMat is the zero map. Both outputs are 8-bit, one channel, frame size.
// REQUIRES: im is an 8-bit 3-channel BGR frame with at least one pixel.
void runColourPipeline(const cv::Mat& im, bool withDistribution, ColourWorkspace& ws,
                       cv::Mat& contrastMat, cv::Mat& gaussianMat);

// For tests and benchmarks of the stages:
// The colour statistics alone (histogram, palette, moments, shape probability)
// into ws; runColourPipeline starts with this.
void computeColourStatistics(const cv::Mat& im, ColourWorkspace& ws);

}  // namespace vistrel
