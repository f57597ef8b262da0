#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "weights.h"

namespace vistrel {

// Everything one output frame may show. The composition only reads them.
struct DisplayImages {
  cv::Mat im;                                               // the frame, BGR
  cv::Mat imBW;                                             // the frame in grey
  cv::Mat contrastMat, gaussianMat, facesMat, movementMat;  // cue maps, grey
  cv::Mat SMasHeatmap, heatmapOnImage, bwSM, groundTruth, groundTruthGreen;
};

// Composes the output frame for outputType ("0" to "5", "6a" to "6e"; anything
// else gives a black frame) from captioned panels made of the display images,
// only those the type shows. The result is new, 8-bit BGR of the frame's size.
// REQUIRES: every image of d the type shows is of the frame's size; im,
// SMasHeatmap, heatmapOnImage, groundTruth and groundTruthGreen BGR, the others grey.
cv::Mat composeOutput(const DisplayImages& d, const std::string& outputType, const Weights& w);

}  // namespace vistrel
