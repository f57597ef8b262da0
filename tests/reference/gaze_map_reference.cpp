/*
 * Derives the heatmap images from a saliency map and, when gaze is given, paints the fixations
 * active at one frame as discs on two black canvases. The canvases are blurred once all discs are
 * drawn, and nGT is then cut from the blurred white one. im must be 8-bit BGR and SM a
 * single-channel 8-bit map of the same size, as the blends and pixel reads assume. Without gaze
 * the canvases and nGT stay black.
 */
#include "reference/gaze_map_reference.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace vistrel {

GazeImages buildGazeImagesLiteral(const cv::Mat& im, const cv::Mat& SM, int totalImages, float fps,
                                  bool withGaze, const std::vector<POI>& ellipseList) {
  GazeImages g;
  cv::Mat groundTruth = cv::Mat::zeros(im.size(), im.type());
  cv::Mat groundTruthGreen = cv::Mat::zeros(im.size(), im.type());
  g.bwSM = SM.clone();
  cv::Mat grey3;
  cv::cvtColor(SM, grey3, cv::COLOR_GRAY2BGR);
  cv::applyColorMap(grey3, g.SMasHeatmap, cv::COLORMAP_JET);
  cv::addWeighted(im, 0.5, g.SMasHeatmap, 0.5, 0, g.heatmapOnImage);
  if (withGaze) {
    // The last entry is not drawn, and writing i + 1 keeps an empty list from wrapping the
    // unsigned size.
    for (size_t i = 0; i + 1 < ellipseList.size(); ++i) {
      const POI& e = ellipseList[i];
      const double p = i == 0 ? 0 : ellipseList[i - 1].ms;
      const int frameNumber = static_cast<int>(std::ceil(p * static_cast<double>(fps) / 1000));
      const int frameNumberMax =
          static_cast<int>(std::ceil(e.ms * static_cast<double>(fps) / 1000));
      // Both ends are inclusive. At 25 fps, entries ending at 100 and 200 ms cover frames 0-3 and
      // 3-5, so frame 3 gets both discs.
      if (!(frameNumber <= totalImages && totalImages <= frameNumberMax)) continue;
      int radius = 50;
      // These x values still draw a disc, but of radius 20 instead of 70.
      if (e.x == 0 || e.x == -1) radius = 0;
      const double y = e.y - 100000;
      // Coordinates are millionths of the frame, cut to whole pixels: x = 500000 in a 640-pixel
      // width gives 320.
      const int cx = static_cast<int>(e.x * im.cols / 1000000);
      const int cy = static_cast<int>(y * im.rows / 1000000);
      cv::Mat overlay = groundTruthGreen.clone();
      cv::Mat overlayGT = groundTruth.clone();
      cv::circle(overlay, cv::Point(cx, cy), radius + 20, cv::Scalar(255, 50, 255), -1, cv::LINE_8);
      cv::circle(overlayGT, cv::Point(cx, cy), radius + 20, cv::Scalar(255, 255, 255), -1,
                 cv::LINE_8);
      // Drawing on a clone and blending back adds the disc at 30% and leaves pixels outside it
      // unchanged. On the white canvas one disc gives about 76, and a second over it about 130.
      cv::addWeighted(overlay, 0.3, groundTruthGreen, 0.7, 0, groundTruthGreen);
      cv::addWeighted(overlayGT, 0.3, groundTruth, 0.7, 0, groundTruth);
    }
    cv::GaussianBlur(groundTruth, groundTruth, cv::Size(281, 281), 0, 0, cv::BORDER_DEFAULT);
    cv::GaussianBlur(groundTruthGreen, groundTruthGreen, cv::Size(281, 281), 0, 0,
                     cv::BORDER_DEFAULT);
  }
  g.nGT = cv::Mat::zeros(im.size(), CV_8UC1);
  for (int y = 0; y < im.rows; ++y)
    for (int x = 0; x < im.cols; ++x)
      if (groundTruth.at<cv::Vec3b>(y, x)[0] > 32) g.nGT.at<uchar>(y, x) = 255;
  g.groundTruth = groundTruth;
  g.groundTruthGreen = groundTruthGreen;
  return g;
}

}  // namespace vistrel
