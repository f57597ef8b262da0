#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "evaluation/gaze_sample.h"

namespace vistrel {

// The frames on which a sample is drawn: from ceil(prevMs * fps / 1000) to
// ceil(ms * fps / 1000), both included (first > last: never).
struct SampleWindow {
  int first;
  int last;
};
SampleWindow sampleWindow(double prevMs, double ms, float fps);

// Where a sample's disc is drawn on a frame of cols x rows, after the lift
// (a fraction of the height; see kDefaultGazeLift), and its radius (70, or 20
// for x exactly 0 or -1).
struct Disc {
  cv::Point centre;
  int radius;
};
Disc sampleDisc(const POI& e, int cols, int rows, double lift = kDefaultGazeLift);

// The gaze map of one frame: the discs of its samples (sample i, never the
// last, on the frames of its window after sample i - 1), each moving the
// pixels under it 30 % of the way toward 255, then the whole plane blurred with
// a 281 x 281 Gaussian; and the gaze mask, 255 where the map exceeds 32.
struct GazeMap {
  cv::Mat grey;             // gaze map, 8-bit single-channel, the frame's size
  cv::Mat nGT;              // gaze mask: 255 where grey > 32, else 0
  std::vector<Disc> discs;  // the discs drawn, in drawing order (inside the frame)
};

// Builds the gaze map of frame totalImages of a video of the given frame size
// and fps, every sample lifted by lift (a fraction of the height). Samples are
// drawn only when withGaze (a gaze folder was given); otherwise the map and
// mask are black.
GazeMap buildGazeMap(cv::Size frame, int totalImages, float fps, bool withGaze,
                     const std::vector<POI>& ellipseList, double lift = kDefaultGazeLift);

// Draws one disc as the gaze map does: the pixels under it move 30 % of the way
// toward value. Returns false (and draws nothing) when the disc lies outside the
// plane. REQUIRES: plane 8-bit single-channel.
bool blendGazeDisc(cv::Mat& plane, const Disc& d, uchar value);

// Blurs a gaze plane as the gaze map is blurred (281 x 281 Gaussian, on the
// whole plane).
void blurGazePlane(cv::Mat& plane);

}  // namespace vistrel
