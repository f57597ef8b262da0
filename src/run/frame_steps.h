#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "colour/pipeline.h"
#include "evaluation/saliency_metrics.h"
#include "presentation/composition.h"
#include "presentation/gaze_display.h"
#include "run/cue_maps.h"
#include "run/run_context.h"
#include "settings.h"

namespace vistrel {

// The fused saliency map before equalisation: the library's 8-bit matrix
// expression faces*wf + motion*wm + contrast*wc + distribution*wg, whose
// rounding after each partial sum is part of the result.
cv::Mat fuseCues(const cv::Mat& facesMat, const cv::Mat& movementMat, const cv::Mat& contrastMat,
                 const cv::Mat& gaussianMat, const Weights& w);

// One frame as the reader hands it on: the frame, its grey form, and the grey
// form of the frame before it, which the motion cue compares it with.
struct FrameInput {
  int index = 0;
  cv::Mat im;        // 8-bit BGR
  cv::Mat imBW;      // 8-bit grey, channels weighed as if the frame were RGB
  cv::Mat prevImBW;  // imBW of frame index - 1; empty for the first frame
};

// Reads frames in order and carries each grey frame over to the next one.
class FrameReader {
 public:
  explicit FrameReader(cv::VideoCapture& cap) : cap_(cap) {}
  // The next frame; false at the end of the stream or when it cannot be read.
  bool read(FrameInput* frame);

 private:
  cv::VideoCapture& cap_;
  cv::Mat prevImBW_;
  int next_ = 0;
};

// Everything one frame produced.
struct FrameMaps {
  CueMaps cues;
  cv::Mat SM;           // final saliency map (equalised and blurred)
  GazeImages gaze;      // heat maps, gaze map and gaze mask (gaze.nGT)
  cv::Mat chosenVideo;  // the output frame, 8-bit BGR
  // Ground truth and scores (with gaze data): fixation map (1 at fixations)
  // and density map; scores NaN where there are none.
  cv::Mat fixationMap, density;
  FrameScores scores;
};

// The frame steps, in the order processFrame runs them.
// The cue maps of frame f. colour is the frame loop's workspace.
CueMaps computeCues(const FrameInput& f, const RunContext& ctx, ColourWorkspace& colour);
// Fusion by the weights, histogram equalisation and the cue blur.
cv::Mat fuseAndSmooth(const CueMaps& cues, const Weights& w);
// The display images of a frame: its maps themselves, not copies (the
// composition only reads them).
DisplayImages buildDisplayImages(const FrameInput& f, const CueMaps& cues, const GazeImages& g);

// The frame's ground truth (fixation and density maps) and its scores by the
// standard metrics, into m; nothing without gaze data.
void scoreFrameMaps(int k, const RunContext& ctx, FrameMaps* m);

// Runs every step for one frame: cues, fuse and smooth, the gaze images and
// the metrics that score it, and the composed output frame. Touches nothing
// shared but the cascades, so its results depend on the frame and ctx alone.
FrameMaps processFrame(const FrameInput& f, const RunContext& ctx, ColourWorkspace& colour);

}  // namespace vistrel
