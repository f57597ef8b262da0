#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "evaluation/gaze_map.h"

namespace vistrel {

// The display images of one frame's saliency and gaze, all of the frame's size.
struct GazeImages {
  cv::Mat bwSM;              // copy of the saliency map, 8-bit grey
  cv::Mat SMasHeatmap;       // saliency map in JET colours, BGR
  cv::Mat heatmapOnImage;    // 0.5 frame + 0.5 heat map
  cv::Mat groundTruth;       // gaze map in grey (three equal channels), blurred
  cv::Mat groundTruthGreen;  // the same discs in (255, 50, 255), blurred
  cv::Mat nGT;               // gaze mask: 255 where groundTruth > 32, else 0
};

// The display images of the frame im (8-bit BGR) with its final saliency map
// SM (8-bit grey, same size) and its gaze map (of the same size).
GazeImages buildGazeDisplay(const cv::Mat& im, const cv::Mat& SM, const GazeMap& gaze);

// buildGazeDisplay of the frame's gaze map, built as buildGazeMap builds it
// for frame totalImages with the given lift.
GazeImages buildGazeImages(const cv::Mat& im, const cv::Mat& SM, int totalImages, float fps,
                           bool withGaze, const std::vector<POI>& ellipseList,
                           double lift = kDefaultGazeLift);

}  // namespace vistrel
