#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace vistrel {

// Everything one output frame may show. The composition changes these images
// in place (captions, halving, colour conversions); they are not used again.
struct DisplayImages {
  cv::Mat im;                                               // the frame, BGR
  cv::Mat imBW;                                             // the frame in grey
  cv::Mat contrastMat, gaussianMat, facesMat, movementMat;  // cue maps, grey
  cv::Mat SMasHeatmap, heatmapOnImage, bwSM, groundTruth, groundTruthGreen;
};

struct Weights {
  float w_globalContrast, w_gaussianDist, w_face, w_movement;
};

// Captions the display images and composes the output frame for outputType
// ("0" to "5", "6a" to "6e"; anything else gives a black frame). The result is
// 8-bit BGR of the frame's size.
cv::Mat composeOutput(DisplayImages& d, const std::string& outputType, const Weights& w);

}  // namespace vistrel
