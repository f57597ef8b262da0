/*
 * Turns a video frame into its saliency map, scores and output picture. FrameReader numbers the
 * frames and pairs each grey image with the one before, so that frames can later be processed in
 * any order. processFrame chains the steps: the cue maps are fused and smoothed into SM, the gaze
 * images and scores are made from SM, and the picture is composed last from the cue maps and gaze
 * images.
 */
#include "run/frame_steps.h"

#include <opencv2/imgproc.hpp>

#include "colour/cue_rendering.h"
#include "cue_blur.h"
#include "cues/motion.h"

namespace vistrel {

cv::Mat fuseCues(const cv::Mat& facesMat, const cv::Mat& movementMat, const cv::Mat& contrastMat,
                 const cv::Mat& gaussianMat, const Weights& w) {
  // The order of the terms matters because partial sums are rounded to 8 bits. With all four maps
  // at 1 and weights 0.2, 0.2, 0.3 and 0.3 in this order, the partial sums 0.4, 0.3 and 0.3 each
  // round to 0, though the exact sum is 1.
  cv::Mat SM = facesMat * w.w_face + movementMat * w.w_movement + contrastMat * w.w_globalContrast +
               gaussianMat * w.w_gaussianDist;
  return SM;
}

bool FrameReader::read(FrameInput* frame) {
  cv::Mat im;
  cap_ >> im;
  // Leaves the counter, the previous grey image and *frame as they were.
  if (im.empty()) return false;
  frame->index = next_++;
  frame->im = im;
  // The tool's grey frame weighs the channels as if the frame were RGB. A new
  // buffer every frame: the one before is still the predecessor's grey frame.
  cv::Mat imBW;
  cv::cvtColor(im, imBW, cv::COLOR_RGB2GRAY);
  frame->imBW = imBW;
  // Must come before prevImBW_ is replaced, or the frame would be compared with itself. These
  // assignments share pixels rather than copy them.
  frame->prevImBW = prevImBW_;
  prevImBW_ = imBW;
  return true;
}

namespace {

cv::Mat zeroMap(const cv::Mat& im) { return cv::Mat::zeros(im.rows, im.cols, CV_8UC1); }

}  // namespace

CueMaps computeCues(const FrameInput& f, const RunContext& ctx, ColourWorkspace& colour) {
  const Settings& s = ctx.settings;
  CueMaps c;
  runColourPipeline(f.im, s.w_gaussianDist != 0, colour, c.contrastMat, c.gaussianMat);
  // A face weight of 0 skips the search, and a black map of the frame's size keeps the fusion's
  // inputs alike. The cascades are dereferenced only for a nonzero weight, so ctx.cascades may be
  // null otherwise.
  c.facesMat = s.w_face != 0 ? detectFaces(f.im, *ctx.cascades) : zeroMap(f.im);
  // Motion starts on the third frame, against the frame just before.
  c.movementMat =
      s.w_movement != 0 && f.index >= 2 ? detectMotion(f.prevImBW, f.imBW) : zeroMap(f.im);
  return c;
}

cv::Mat fuseAndSmooth(const CueMaps& c, const Weights& w) {
  cv::Mat SM = fuseCues(c.facesMat, c.movementMat, c.contrastMat, c.gaussianMat, w);
  equaliseMap(SM);
  blurCue(SM, SM, kCueBlur.width);
  return SM;
}

DisplayImages buildDisplayImages(const FrameInput& f, const CueMaps& c, const GazeImages& g) {
  // Filled by position: two matrices swapped here would still compile, so the order must follow
  // the fields of DisplayImages.
  return {f.im,       f.imBW,        c.contrastMat,     c.gaussianMat,
          c.facesMat, c.movementMat, g.SMasHeatmap,     g.heatmapOnImage,
          g.bwSM,     g.groundTruth, g.groundTruthGreen};
}

void scoreFrameMaps(int k, const RunContext& ctx, FrameMaps* m) {
  // Frames past the end of the gaze data keep an empty fixation map, which FrameRecorder takes as
  // the sign to write neither fixation nor density files.
  if (!ctx.fixations || k >= ctx.fixations->frameCount()) return;
  m->fixationMap = ctx.fixations->fixationMap(k);
  m->density = densityMap(m->fixationMap, ctx.gtSigmaPixels);
  // The two maps are set before this exit, so they can be written even when no metrics are wanted.
  if (!ctx.scoreMetrics) return;
  const uint64_t seed = ctx.settings.seed;
  m->scores = scoreFrame(m->SM, m->fixationMap, m->density,
                         ctx.fixations->otherFixationUnion(k, seed), seed, k, ctx.settings.jitter);
}

FrameMaps processFrame(const FrameInput& f, const RunContext& ctx, ColourWorkspace& colour) {
  const Settings& s = ctx.settings;
  FrameMaps m;
  m.cues = computeCues(f, ctx, colour);
  m.SM = fuseAndSmooth(m.cues, s);
  m.gaze =
      buildGazeImages(f.im, m.SM, f.index, ctx.fps, hasGazeData(s), ctx.ellipseList, s.gazeLift);
  scoreFrameMaps(f.index, ctx, &m);
  DisplayImages d = buildDisplayImages(f, m.cues, m.gaze);
  m.chosenVideo = composeOutput(d, s.outputType, s);
  return m;
}

}  // namespace vistrel
