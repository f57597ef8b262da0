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

#include <opencv2/core.hpp>

#include "colour/histogram.h"
#include "colour/moments.h"
#include "colour/palette.h"
#include "colour/shape_model.h"

namespace vistrel {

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
