#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "colour/pipeline.h"
#include "cues/faces.h"
#include "evaluation/gaze_records.h"
#include "evaluation/metric.h"
#include "settings.h"

namespace vistrel {

// The fused saliency map before equalisation: the library's 8-bit matrix
// expression faces*wf + motion*wm + contrast*wc + distribution*wg, whose
// rounding after each partial sum is part of the result.
cv::Mat fuseCues(const cv::Mat& facesMat, const cv::Mat& movementMat, const cv::Mat& contrastMat,
                 const cv::Mat& gaussianMat, const Settings& s);

// Whether frame k of n announced frames gets a progress line: every tenth of
// the run, and every frame when fewer than 10 are announced.
bool isProgressFrame(int k, int n);
// The percentage a progress line shows for frame k of n (32-bit float).
float progressPercentage(int k, int n);

// The name of a map file: prefix, the frame index zero-padded to 5 digits, ".png".
std::string mapFileName(const std::string& prefix, int frameIndex);

// The run's long-lived objects that the frame loop uses.
struct RunContext {
  const Settings* settings = nullptr;
  float fps = 0;
  std::vector<POI> ellipseList;
  Metric* M = nullptr;
  FaceCascades* cascades = nullptr;  // needed when w_face is not 0
  ColourWorkspace colour;
  cv::Mat prevImage;  // grey frame of the last frame that went through the motion step
  bool mapWriteFailed = false;
};

// What one frame produced, for the maps and for tests.
struct FrameMaps {
  cv::Mat contrastMat, gaussianMat, facesMat, movementMat;
  cv::Mat SM;   // final saliency map (equalised and blurred)
  cv::Mat nGT;  // gaze mask
  cv::Mat chosenVideo;
};

// Runs everything for frame k (the frame im, 8-bit BGR): cues, fusion, gaze
// map and scoring into ctx.M, composition. Writes the map files when
// settings->mapsDir is set.
FrameMaps processFrame(const cv::Mat& im, int k, RunContext& ctx, std::ostream& out);

struct RunStats {
  int imagesCounter = 0;
  float totalTime = 0;  // processor seconds spent on processed frames
  bool failed = false;  // a frame could not be processed
};

// Reads and processes up to framesToProcess frames, writing each composed frame
// to outputVideo and printing progress lines on the base of announcedFrames.
// Stops with "Missed frame: k" (no line break) at the first frame it cannot read,
// and with one line naming the frame and the library's error at the first frame
// it cannot process; the frames before it stay written and scored.
RunStats runFrameLoop(cv::VideoCapture& cap, cv::VideoWriter& outputVideo, int framesToProcess,
                      int announcedFrames, RunContext& ctx, std::ostream& out);

}  // namespace vistrel
