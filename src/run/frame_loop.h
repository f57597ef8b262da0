#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "colour/pipeline.h"
#include "cues/faces.h"
#include "presentation/gaze_display.h"
#include "readers/gaze_records.h"
#include "evaluation/ground_truth.h"
#include "evaluation/metric.h"
#include "results/run_summary.h"
#include "evaluation/saliency_metrics.h"
#include "presentation/composition.h"
#include "run/video_io.h"
#include "settings.h"

namespace vistrel {

// The fused saliency map before equalisation: the library's 8-bit matrix
// expression faces*wf + motion*wm + contrast*wc + distribution*wg, whose
// rounding after each partial sum is part of the result.
cv::Mat fuseCues(const cv::Mat& facesMat, const cv::Mat& movementMat, const cv::Mat& contrastMat,
                 const cv::Mat& gaussianMat, const Settings& s);

// Whether frame k of n announced frames gets a progress line: every tenth of
// the run, and every frame when fewer than 10 are announced. With no known
// total (n < 1), frame 0 and every 100th frame.
bool isProgressFrame(int k, int n);
// The progress line of frame k: its percentage of n, or "Frame k" when no
// total is known (n < 1).
std::string progressLine(int k, int n);
// The percentage a progress line shows for frame k of n (32-bit float).
float progressPercentage(int k, int n);

// The name of a map file: prefix, the frame index zero-padded to 5 digits, ".png".
std::string mapFileName(const std::string& prefix, int frameIndex);

// The input as the frames see it.
struct VideoGeometry {
  float fps = 0;
  cv::Size frameSize;
  int frameCount = 0;  // frames the run may process (fixations are laid out for these)
};

// What every frame of a run reads and nobody writes while frames are processed.
// The cascades are the exception: a search changes its classifier, so each
// thread that processes frames needs a context with cascades of its own.
struct RunContext {
  // Borrows settings; keeps the run's gaze samples, and lays out their
  // fixations per frame when the metrics or the map files need them.
  // cascades is needed when the face weight is not 0 and may be null otherwise.
  RunContext(const Settings& settings, const VideoGeometry& video, std::vector<POI> ellipseList,
             FaceCascades* cascades, bool scoreMetrics);
  // The same run with other cascades; the gaze data are shared, not copied.
  RunContext(const RunContext& run, FaceCascades* cascades);

 private:
  struct GazeData {
    std::vector<POI> ellipseList;
    std::optional<VideoFixations> fixations;
  };
  static std::shared_ptr<const GazeData> layOutGaze(const Settings& s, const VideoGeometry& video,
                                                    std::vector<POI> ellipseList,
                                                    bool scoreMetrics);
  // Declared before the references into it.
  std::shared_ptr<const GazeData> gaze_;

 public:
  const Settings& settings;
  const float fps;
  const std::vector<POI>& ellipseList;
  FaceCascades* const cascades;
  const bool scoreMetrics;  // the standard metrics are computed for every frame
  const double gtSigmaPixels;
  // Every frame's fixations; present when gaze data is used and the metrics
  // or the map files need them.
  const std::optional<VideoFixations>& fixations;
};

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

// The four cue maps of a frame as they enter the fusion: 8-bit, frame size.
// A cue whose weight is 0 (and motion before the third frame) is all zero.
struct CueMaps {
  cv::Mat contrastMat, gaussianMat, facesMat, movementMat;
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
cv::Mat fuseAndSmooth(const CueMaps& cues, const Settings& s);
// The display images of a frame: its maps themselves, not copies (the
// composition only reads them).
DisplayImages buildDisplayImages(const FrameInput& f, const CueMaps& cues, const GazeImages& g);

// The frame's ground truth (fixation and density maps) and its scores by the
// standard metrics, into m; nothing without gaze data.
void scoreFrameMaps(int k, const RunContext& ctx, FrameMaps* m);

// Runs every step for one frame: cues, fuse and smooth, the gaze images and
// the metrics that score it, and the composed output frame. Touches nothing shared but the
// cascades, so its results depend on the frame and ctx alone.
FrameMaps processFrame(const FrameInput& f, const RunContext& ctx, ColourWorkspace& colour);

// What the run writes for every frame besides the video, in frame order.
class FrameRecorder {
 public:
  // mapsDir empty: no map files. withGaze: also gaze masks, fixation and
  // density maps.
  FrameRecorder(const std::string& mapsDir, bool withGaze, Metric& metric);
  // Scores frame k into the metric, keeps its metric row and writes its map
  // files. After the first map that cannot be written no more are tried.
  // Returns false (err: the line to print) when a map could not be written.
  bool record(int k, const FrameMaps& f, std::string* err);
  bool mapsFailed() const { return mapsFailed_; }
  // The metric rows so far, with their header: the CSV file's text.
  const std::string& metricsCsv() const { return csv_; }
  const MetricAccumulator& metricScores() const { return scores_; }

 private:
  bool writeMap(const cv::Mat& map, const std::string& prefix, int k, std::string* err);

  const std::string mapsDir_;
  const bool withGaze_;
  Metric& metric_;
  bool mapsFailed_ = false;
  std::string csv_;
  MetricAccumulator scores_;
};

struct RunStats {
  int imagesCounter = 0;
  // Processor seconds of the whole process (every thread) spent on the
  // processed frames, from the first frame's read to the last frame's write.
  float totalTime = 0;
  double wallSeconds = 0;  // wall-clock seconds over the same span
  bool failed = false;     // a frame could not be processed
};

// Reads and processes up to framesToProcess frames, writing each composed frame
// to outputVideo and recording it, and printing progress lines on the base of
// announcedFrames (0: no known total). Stops with "Missed frame: k" (no line break) at the first
// frame it cannot read (quietly when no total is known), and with one line naming the frame and the
// library's error at the first frame it cannot process; the frames before it stay written and
// scored.
RunStats runFrameLoop(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                      int announcedFrames, const RunContext& ctx, FrameRecorder& recorder,
                      std::ostream& out);

}  // namespace vistrel
