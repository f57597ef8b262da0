#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace vistrel {

// Where captions start on a frame of cols x rows: the left end of the text's
// baseline, 2 % in from the left and 2 % up from the bottom (integer division).
cv::Point captionPosition(int cols, int rows);

// Draws label in white on a black box with the left end of its baseline at p,
// scaled to the image's width. im is 8-bit with one or three channels.
void setLabel(cv::Mat& im, const std::string& label, const cv::Point& p);

// "saliency map " and the four weights with two decimals, joined by "-".
std::string weightsLabel(float w_globalContrast, float w_gaussianDist, float w_face,
                         float w_movement);

}  // namespace vistrel
