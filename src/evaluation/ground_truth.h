#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "evaluation/gaze_sample.h"

namespace vistrel {

// Fixations from gaze files, as the standard metrics score them (the gaze
// map keeps its own windows, see gaze_map.h):
//  - each gaze file is one viewer (POI::color / 10);
//  - a sample belongs to exactly one frame, the frame k whose interval
//    [k * 1000 / fps, (k + 1) * 1000 / fps) ms holds its time; both ends are
//    computed in double precision as k * 1000 / fps with fps widened from
//    float, so every time at or after 0 falls in one interval and one only;
//  - lost-track samples (x exactly 0 or -1) are not fixations;
//  - the position is column floor(x * cols / 1e6) and row
//    floor((y - lift * 1e6) * rows / 1e6), kept when it lies inside the frame.

// The frame whose interval holds the time ms; -1 when ms is before 0, not a
// number, or beyond frame kMaxGazeFrame.
inline constexpr int kMaxGazeFrame = 2000000000;
int frameOfSample(double ms, float fps);

// One fixation of a gaze list: its frame, its pixel and its viewer.
struct GazeFixation {
  int frame;
  cv::Point point;
  int viewer;
};

// The fixations of a gaze list by the definition above, in list order.
std::vector<GazeFixation> gazeFixations(const std::vector<POI>& ellipseList, float fps,
                                        cv::Size frame, double lift = kDefaultGazeLift);

// The fixation points of frame k (gazeFixations on frame k), in list order.
// Two samples on one pixel give the point twice.
std::vector<cv::Point> fixationPoints(const std::vector<POI>& ellipseList, int k, float fps,
                                      cv::Size frame, double lift = kDefaultGazeLift);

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
// needs the fixations of other frames, later ones included. Only frames with
// fixations take memory, so the cost follows the fixations, never the frame
// count or how late a sample's time is.
class VideoFixations {
 public:
  // Frames 0 .. frameCount - 1 of a video of the given frame size and rate;
  // points(k) equals fixationPoints(ellipseList, k, fps, frame, lift), and
  // viewers(k) gives each point's viewer.
  VideoFixations(const std::vector<POI>& ellipseList, int frameCount, float fps, cv::Size frame,
                 double lift = kDefaultGazeLift);
  // Fixation points given per frame (for instance read from a dataset's maps),
  // with each point's viewer, or of no known viewer (-1) when viewersPerFrame
  // is empty.
  // REQUIRES: every point lies inside the frame; viewersPerFrame is empty or
  // has one entry per point of pointsPerFrame.
  VideoFixations(const std::vector<std::vector<cv::Point>>& pointsPerFrame, cv::Size frame,
                 const std::vector<std::vector<int>>& viewersPerFrame = {});
  // The same from the frames that have fixations only: frames[i] (increasing,
  // below frameCount) holds pointsOfFrames[i], of no known viewer.
  // REQUIRES: every point lies inside the frame; frames and pointsOfFrames
  // of one length.
  VideoFixations(int frameCount, cv::Size frame, const std::vector<int>& frames,
                 const std::vector<std::vector<cv::Point>>& pointsOfFrames);

  int frameCount() const { return frameCount_; }
  cv::Size frameSize() const { return frame_; }
  // REQUIRES (these four): 0 <= k < frameCount().
  const std::vector<cv::Point>& points(int k) const;
  // The viewer of each point of points(k), in the same order: its gaze file's
  // position in the file list, or -1 when the points came without viewers.
  const std::vector<int>& viewers(int k) const;
  cv::Mat fixationMap(int k) const;
  // The union of the fixation maps of the other frames shuffled AUC uses for
  // frame k (chooseOtherFrames with the run's seed); an all-zero map when no
  // other frame has fixations.
  cv::Mat otherFixationUnion(int k, uint64_t seed) const;
  // The frames that have at least one fixation, in increasing order.
  const std::vector<int>& framesWithFixations() const { return framesWithFixations_; }

 private:
  // The place of frame k in framesWithFixations_, or -1.
  int slotOf(int k) const;

  int frameCount_;
  cv::Size frame_;
  std::vector<int> framesWithFixations_;        // increasing
  std::vector<std::vector<cv::Point>> points_;  // per entry of framesWithFixations_
  std::vector<std::vector<int>> viewers_;       // the same
};

// For tests: the centres of the discs the gaze map of frame k draws (sample i,
// never the last, on the frames of its window after sample i - 1; the same
// lift and truncation), in list order, inside the frame, lost-track markers
// left out. This was the metrics' ground truth before the definition above.
std::vector<cv::Point> gazeMapCentres(const std::vector<POI>& ellipseList, int k, float fps,
                                      cv::Size frame);

}  // namespace vistrel
