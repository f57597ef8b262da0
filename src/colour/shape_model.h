#pragma once

#include <opencv2/core.hpp>

#include "colour/moments.h"

namespace vistrel {

// The size-and-position model: mean (4 x 1 float) and inverse covariance
// (4 x 4 float) over (Xsize, Ysize, Xcenter, Ycenter). Read-only views.
const cv::Mat& modelMean();
const cv::Mat& modelInverseCovariance();

// Per-colour rows, each 1 x n float, indexed by colour. The four features are
// fractions of the frame's width or height.
struct ShapeFeatures {
  cv::Mat Xsize, Ysize;      // sqrt(12 * variance): width of an even spread with that variance
  cv::Mat Xcenter, Ycenter;  // offset of the mean from the frame centre (integer halves)
  cv::Mat shapeProbability;  // exp(-(v - mean)' M (v - mean) / 8), in (0, 1]
};

// Scores every colour's region against the model (modelMean, M =
// modelInverseCovariance) from its moments, for a frame of width x height.
// Only shapeProbability is read further on; the features are kept for tests.
// REQUIRES: the variances of moments are not below 0.
ShapeFeatures calculateProbability(const ColourMoments& moments, const cv::Mat& modelMean,
                                   const cv::Mat& modelInverseCovariance, int width, int height);

}  // namespace vistrel
