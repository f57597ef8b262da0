/*
 * Places and draws captions whose margin and font scale follow from the frame's width, and formats
 * the caption of the weights. captionPosition gives the baseline point that setLabel expects.
 */
#include "presentation/label.h"

#include <cstdio>
#include <opencv2/imgproc.hpp>

namespace vistrel {

cv::Point captionPosition(int cols, int rows) {
  const float marginLeft = static_cast<float>((cols * 20) / 1000);
  const float marginBottom = static_cast<float>(rows - (rows * 20) / 1000);
  return cv::Point(static_cast<int>(marginLeft), static_cast<int>(marginBottom));
}

void setLabel(cv::Mat& im, const std::string& label, const cv::Point& p) {
  const float marginLeft = static_cast<float>((im.cols * 20) / 1000);
  // For 1920 columns the margin is 38, so fontScale is 1.14 and the scale used is 1.71.
  const float fontScale = static_cast<float>(0.03 * marginLeft);
  const double scale = 1.5 * fontScale;
  const int fontface = cv::FONT_HERSHEY_SIMPLEX;
  const int thickness = 4;
  int baseline = 0;
  const cv::Size text = cv::getTextSize(label, fontface, scale, thickness, &baseline);
  // p lies on the baseline, so the box reaches below it by baseline, for descenders, and above it
  // by the text's height. It must be filled before the text is drawn.
  cv::rectangle(im, p + cv::Point(0, baseline), p + cv::Point(text.width, -text.height),
                cv::Scalar::all(0), -1, cv::LINE_8);
  cv::putText(im, label, p, fontface, scale, cv::Scalar::all(255), thickness, cv::LINE_8, false);
}

std::string weightsLabel(float w_globalContrast, float w_gaussianDist, float w_face,
                         float w_movement) {
  char text[160];
  std::snprintf(text, sizeof text, "saliency map %.2f-%.2f-%.2f-%.2f", w_globalContrast,
                w_gaussianDist, w_face, w_movement);
  return text;
}

}  // namespace vistrel
