#include "presentation/gaze_display.h"

#include <opencv2/imgproc.hpp>

#include "presentation/colour_map.h"

namespace vistrel {

GazeImages buildGazeDisplay(const cv::Mat& im, const cv::Mat& SM, const GazeMap& gaze) {
  GazeImages g;
  g.bwSM = SM.clone();
  applyColourMapToGrey(SM, cv::COLORMAP_JET, g.SMasHeatmap);
  const double alpha = 0.5;
  cv::addWeighted(im, alpha, g.SMasHeatmap, 1 - alpha, 0, g.heatmapOnImage);

  // The gaze map's three channels are equal, and so are the blue and red
  // channels of the green marks, which follow the same blends as the grey map.
  // Two single-channel planes carry everything: the grey map and the green one.
  cv::Mat green = cv::Mat::zeros(im.rows, im.cols, CV_8UC1);
  for (const Disc& d : gaze.discs) blendGazeDisc(green, d, 50);
  if (!gaze.discs.empty()) blurGazePlane(green);
  cv::merge(std::vector<cv::Mat>{gaze.grey, gaze.grey, gaze.grey}, g.groundTruth);
  cv::merge(std::vector<cv::Mat>{gaze.grey, green, gaze.grey}, g.groundTruthGreen);
  g.nGT = gaze.nGT;
  return g;
}

GazeImages buildGazeImages(const cv::Mat& im, const cv::Mat& SM, int totalImages, float fps,
                           bool withGaze, const std::vector<POI>& ellipseList, double lift) {
  return buildGazeDisplay(im, SM,
                          buildGazeMap(im.size(), totalImages, fps, withGaze, ellipseList, lift));
}

}  // namespace vistrel
