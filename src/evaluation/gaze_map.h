#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "evaluation/gaze_records.h"

namespace vistrel {

// The images one frame's gaze step makes, all of the frame's size.
struct GazeImages {
  cv::Mat bwSM;              // copy of the saliency map, 8-bit grey
  cv::Mat SMasHeatmap;       // saliency map in JET colours, BGR
  cv::Mat heatmapOnImage;    // 0.5 frame + 0.5 heat map
  cv::Mat groundTruth;       // gaze map in grey (three equal channels), blurred
  cv::Mat groundTruthGreen;  // the same discs in (255, 50, 255), blurred
  cv::Mat nGT;               // gaze mask: 255 where groundTruth > 32, else 0
};

// The frames on which a sample is drawn: from ceil(prevMs * fps / 1000) to
// ceil(ms * fps / 1000), both included (first > last: never).
struct SampleWindow {
  int first;
  int last;
};
SampleWindow sampleWindow(double prevMs, double ms, float fps);

// Where a sample's disc is drawn on a frame of cols x rows, after the lift of
// a tenth of the height, and its radius (70, or 20 for x exactly 0 or -1).
struct Disc {
  cv::Point centre;
  int radius;
};
Disc sampleDisc(const POI& e, int cols, int rows);

// Builds the frame's gaze images from the frame im (8-bit BGR), its final
// saliency map SM (8-bit grey, same size), its index totalImages and the input's
// fps. Samples are drawn only when withGaze (a gaze folder was given): sample i
// (never the last) on the frames of its window after sample i - 1.
GazeImages buildGazeImages(const cv::Mat& im, const cv::Mat& SM, int totalImages, float fps,
                           bool withGaze, const std::vector<POI>& ellipseList);

}  // namespace vistrel
