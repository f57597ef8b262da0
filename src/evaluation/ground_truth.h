#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "evaluation/gaze_sample.h"

namespace vistrel {

// The fixation points of frame k: the centres of the discs the gaze map of
// frame k draws (sample i, never the last, on the frames of its window after
// sample i - 1; the same lift and truncation), in list order, keeping those
// inside a frame of the given size. Lost-track markers (x exactly 0 or -1, the
// small discs) are not fixations. Two samples on one pixel give the point twice.
std::vector<cv::Point> fixationPoints(const std::vector<POI>& ellipseList, int k, float fps,
                                      cv::Size frame);

// The fixation map of a frame of the given size: 8-bit single-channel, 1 at
// every point, 0 elsewhere (a point given twice is still 1).
// REQUIRES: every point lies inside the frame.
cv::Mat fixationMap(const std::vector<cv::Point>& points, cv::Size frame);

// The density map of a fixation map: the map blurred with a Gaussian of
// standard deviation sigma pixels (kernel 2 * ceil(3 sigma) + 1 wide, border
// reflect-101), scaled so that its maximum is 255 (times 255 / maximum) and
// rounded half up to 8 bits.
// All zero when the map has no fixation. The blur is computed in double
// precision in a fixed order (rows, then columns, taps from the lowest offset
// up), so the result is the same on every machine.
// The cost grows with sigma (rows of fixations times the frame width times
// sigma): callers should refuse a sigma far beyond the frame's size.
// REQUIRES: fixationMap is 8-bit single-channel (non-zero = fixation); sigma > 0.
cv::Mat densityMap(const cv::Mat& fixationMap, double sigma);

// The default sigma of the density map: 2 % of the frame width, in pixels.
double defaultGtSigma(int cols);

// The fixation points of every frame of a video, computed once from the gaze
// list, so that frames can be scored in any order or in parallel: shuffled AUC
// needs the fixations of other frames, later ones included.
class VideoFixations {
 public:
  // Frames 0 .. frameCount - 1 of a video of the given frame size and rate;
  // points(k) equals fixationPoints(ellipseList, k, fps, frame). Frames after
  // the last one the gaze data reaches take no memory.
  VideoFixations(const std::vector<POI>& ellipseList, int frameCount, float fps, cv::Size frame);
  // Fixation points given per frame (for instance read from a dataset's maps).
  // REQUIRES: every point lies inside the frame.
  VideoFixations(std::vector<std::vector<cv::Point>> pointsPerFrame, cv::Size frame);

  int frameCount() const { return frameCount_; }
  cv::Size frameSize() const { return frame_; }
  // REQUIRES (these three): 0 <= k < frameCount().
  const std::vector<cv::Point>& points(int k) const;
  cv::Mat fixationMap(int k) const;
  // The union of the fixation maps of the other frames shuffled AUC uses for
  // frame k (chooseOtherFrames with the run's seed); an all-zero map when no
  // other frame has fixations.
  cv::Mat otherFixationUnion(int k, uint64_t seed) const;
  // The frames that have at least one fixation, in increasing order.
  const std::vector<int>& framesWithFixations() const { return framesWithFixations_; }

 private:
  void listFramesWithFixations();

  int frameCount_;
  cv::Size frame_;
  std::vector<std::vector<cv::Point>> points_;  // up to the last frame with fixations
  std::vector<int> framesWithFixations_;
};

}  // namespace vistrel
