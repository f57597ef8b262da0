/*
 * Takes a video frame by frame from the capture to the output file. FrameReader delivers a frame
 * with its own and the preceding grey image; processFrame turns it into cue maps, a fused saliency
 * map, gaze images, scores and a composed picture; FrameRecorder then keeps scores and map files,
 * and runFrameLoop writes the picture. RunContext carries the settings and gaze data that the
 * steps read. What passes from one frame to the next lies in the reader and the recorder, so
 * frames must be read and recorded in order.
 */
#include "run/frame_loop.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "cue_blur.h"
#include "cues/motion.h"

namespace vistrel {

namespace {

// Progress of a run whose length is not known comes every this many frames.
const int kUncountedProgressStep = 100;

}  // namespace

cv::Mat fuseCues(const cv::Mat& facesMat, const cv::Mat& movementMat, const cv::Mat& contrastMat,
                 const cv::Mat& gaussianMat, const Settings& s) {
  // Keep the order of the terms: partial sums are rounded to 8 bits, so another order can change
  // pixels. With weights bounded by correctWeights the total stays within the 8-bit range.
  cv::Mat SM = facesMat * s.w_face + movementMat * s.w_movement + contrastMat * s.w_globalContrast +
               gaussianMat * s.w_gaussianDist;
  return SM;
}

bool isProgressFrame(int k, int n) {
  if (n < 1) return k % kUncountedProgressStep == 0;
  const int step = n / 10;
  // The test for 0 comes first because n below 10 gives a step of 0, and a remainder by 0 is
  // undefined. For n = 95 the step is 9, so frames 0, 9, 18 and so on to 90 get a line.
  return step == 0 || k % step == 0;
}

std::string progressLine(int k, int n) {
  if (n < 1) return "Frame " + std::to_string(k);
  std::ostringstream line;
  line << progressPercentage(k, n) << "%";
  return line.str();
}

// n must not be 0; progressLine sees to that. k counts from 0, so the last of 10 frames shows 90,
// not 100. Converting k before multiplying avoids integer overflow.
float progressPercentage(int k, int n) {
  return static_cast<float>(k) * 100 / static_cast<float>(n);
}

// Five digits are a minimum: "sm_" and 7 give sm_00007.png, while an index of 100000 or more
// simply gets longer.
std::string mapFileName(const std::string& prefix, int frameIndex) {
  char number[32];
  std::snprintf(number, sizeof number, "%05d", frameIndex);
  return prefix + number + ".png";
}

std::shared_ptr<const RunContext::GazeData> RunContext::layOutGaze(const Settings& s,
                                                                   const VideoGeometry& video,
                                                                   std::vector<POI> ellipseList,
                                                                   bool scoreMetrics) {
  auto gaze = std::make_shared<GazeData>();
  // The list is stored before the fixations are made, because they are built from the stored list;
  // the parameter is empty or unspecified after the move.
  gaze->ellipseList = std::move(ellipseList);
  const bool needed = scoreMetrics || !s.mapsDir.empty();
  // Without a frame size no fixations can be laid out; the optional then stays empty and
  // scoreFrameMaps does nothing.
  if (hasGazeData(s) && needed && !video.frameSize.empty())
    gaze->fixations.emplace(gaze->ellipseList, video.frameCount, video.fps, video.frameSize,
                            s.gazeLift);
  return gaze;
}

// gaze_ is initialised first, and ellipseList and fixations refer into it. The settings are held
// by reference, so the caller's object has to outlive the context. A gtSigma of 0 or less selects
// the default derived from the frame width.
RunContext::RunContext(const Settings& settings, const VideoGeometry& video,
                       std::vector<POI> ellipseList, FaceCascades* cascades, bool scoreMetrics)
    : gaze_(layOutGaze(settings, video, std::move(ellipseList), scoreMetrics)),
      settings(settings),
      fps(video.fps),
      ellipseList(gaze_->ellipseList),
      cascades(cascades),
      scoreMetrics(scoreMetrics),
      gtSigmaPixels(settings.gtSigma > 0 ? settings.gtSigma
                                         : defaultGtSigma(video.frameSize.width)),
      fixations(gaze_->fixations) {}

// The references are bound through this object's own gaze_, so the gaze data live on even if run
// is destroyed first. The settings remain those borrowed by run.
RunContext::RunContext(const RunContext& run, FaceCascades* cascades)
    : gaze_(run.gaze_),
      settings(run.settings),
      fps(run.fps),
      ellipseList(gaze_->ellipseList),
      cascades(cascades),
      scoreMetrics(run.scoreMetrics),
      gtSigmaPixels(run.gtSigmaPixels),
      fixations(gaze_->fixations) {}

bool FrameReader::read(FrameInput* frame) {
  cv::Mat im;
  cap_ >> im;
  // On failure the caller's frame, the index and the stored grey image all stay unchanged.
  if (im.empty()) return false;
  frame->index = next_++;
  frame->im = im;
  // The tool's grey frame weighs the channels as if the frame were RGB. A new
  // buffer every frame: the one before is still the predecessor's grey frame.
  cv::Mat imBW;
  cv::cvtColor(im, imBW, cv::COLOR_RGB2GRAY);
  frame->imBW = imBW;
  // The old grey image is handed out before it is replaced; the other way round motion would
  // compare a frame with itself.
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
  // cascades is dereferenced only when faces have a weight, which is why it may be null otherwise.
  // The zero map keeps size and type right for the sum in fuseCues.
  c.facesMat = s.w_face != 0 ? detectFaces(f.im, *ctx.cascades) : zeroMap(f.im);
  // Motion starts on the third frame, against the frame just before.
  c.movementMat =
      s.w_movement != 0 && f.index >= 2 ? detectMotion(f.prevImBW, f.imBW) : zeroMap(f.im);
  return c;
}

cv::Mat fuseAndSmooth(const CueMaps& c, const Settings& s) {
  cv::Mat SM = fuseCues(c.facesMat, c.movementMat, c.contrastMat, c.gaussianMat, s);
  // Equalising comes before the blur, which then softens the steps between grey levels that the
  // stretching has widened.
  cv::equalizeHist(SM, SM);
  cv::GaussianBlur(SM, SM, kCueBlur, 0, 0, cv::BORDER_DEFAULT);
  return SM;
}

DisplayImages buildDisplayImages(const FrameInput& f, const CueMaps& c, const GazeImages& g) {
  // The values are matched by position, so their order must follow the members of DisplayImages.
  return {f.im,       f.imBW,        c.contrastMat,     c.gaussianMat,
          c.facesMat, c.movementMat, g.SMasHeatmap,     g.heatmapOnImage,
          g.bwSM,     g.groundTruth, g.groundTruthGreen};
}

void scoreFrameMaps(int k, const RunContext& ctx, FrameMaps* m) {
  // A frame beyond those laid out gets no ground truth: its maps stay empty, which
  // FrameRecorder::record checks before writing them.
  if (!ctx.fixations || k >= ctx.fixations->frameCount()) return;
  m->fixationMap = ctx.fixations->fixationMap(k);
  m->density = densityMap(m->fixationMap, ctx.gtSigmaPixels);
  // With map files but no metrics the density is still needed, the scores are not.
  if (!ctx.scoreMetrics) return;
  const uint64_t seed = ctx.settings.seed;
  m->scores = scoreFrame(m->SM, m->fixationMap, m->density,
                         ctx.fixations->otherFixationUnion(k, seed), seed, k, ctx.settings.jitter);
}

// The order follows the data: the gaze images and scores need the finished SM, and the composition
// needs the cues and the gaze images.
FrameMaps processFrame(const FrameInput& f, const RunContext& ctx, ColourWorkspace& colour) {
  const Settings& s = ctx.settings;
  FrameMaps m;
  m.cues = computeCues(f, ctx, colour);
  m.SM = fuseAndSmooth(m.cues, s);
  m.gaze =
      buildGazeImages(f.im, m.SM, f.index, ctx.fps, hasGazeData(s), ctx.ellipseList, s.gazeLift);
  scoreFrameMaps(f.index, ctx, &m);
  DisplayImages d = buildDisplayImages(f, m.cues, m.gaze);
  m.chosenVideo = composeOutput(d, s.outputType,
                                {s.w_globalContrast, s.w_gaussianDist, s.w_face, s.w_movement});
  return m;
}

FrameRecorder::FrameRecorder(const std::string& mapsDir, bool withGaze, Metric& metric)
    : mapsDir_(mapsDir), withGaze_(withGaze), metric_(metric), csv_(metricsCsvHeader() + "\n") {}

bool FrameRecorder::writeMap(const cv::Mat& map, const std::string& prefix, int k,
                             std::string* err) {
  // Answers true after an earlier failure, so the error is reported once and not again for every
  // later frame.
  if (mapsFailed_) return true;
  const std::string path = mapsDir_ + "/" + mapFileName(prefix, k);
  bool written = false;
  try {
    // imwrite can fail by returning false or by throwing; both are treated alike.
    written = cv::imwrite(path, map);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    if (err) *err = "Map file cannot be written: " + path;
    mapsFailed_ = true;
  }
  return written;
}

bool FrameRecorder::record(int k, const FrameMaps& f, std::string* err) {
  // Metric, row and scores are taken before any file is written, so a failed map file does not
  // cost the frame its scores.
  metric_.calculateAUC(f.gaze.nGT, f.gaze.bwSM);
  csv_ += metricsCsvRow(k, f.scores) + "\n";
  scores_.add(k, f.scores);
  if (mapsDir_.empty()) return true;
  bool ok = writeMap(f.SM, "sm_", k, err);
  // The && skips the frame's remaining maps after the first failure, which also keeps err on the
  // file that failed.
  ok = ok && writeMap(f.cues.contrastMat, "contrast_", k, err);
  ok = ok && writeMap(f.cues.gaussianMat, "distribution_", k, err);
  ok = ok && writeMap(f.cues.facesMat, "faces_", k, err);
  ok = ok && writeMap(f.cues.movementMat, "motion_", k, err);
  if (withGaze_) ok = ok && writeMap(f.gaze.nGT, "gazemask_", k, err);
  if (withGaze_ && !f.fixationMap.empty()) {
    // Fixations are stored as 1, almost black in a PNG; times 255 they show as white.
    ok = ok && writeMap(f.fixationMap * 255, "fixations_", k, err);
    ok = ok && writeMap(f.density, "density_", k, err);
  }
  return ok;
}

RunStats runFrameLoop(cv::VideoCapture& cap, OutputVideo& outputVideo, int framesToProcess,
                      int announcedFrames, const RunContext& ctx, FrameRecorder& recorder,
                      std::ostream& out) {
  RunStats stats;
  FrameReader reader(cap);
  ColourWorkspace colour;
  FrameInput frame;
  const auto wallStart = std::chrono::steady_clock::now();
  for (int totalImages = 0; totalImages < framesToProcess; ++totalImages) {
    // clock measures processor time, so several busy threads can make totalTime exceed
    // wallSeconds.
    const clock_t st = clock();
    if (!reader.read(&frame)) {
      // Without a known length, the end of the stream is the end of the run.
      if (announcedFrames > 0) out << "Missed frame: " << totalImages << std::flush;
      break;
    }
    FrameMaps f;
    try {
      // A frame that throws is neither recorded nor written, and the loop ends with the statistics
      // of the frame before it.
      f = processFrame(frame, ctx, colour);
    } catch (const cv::Exception& e) {
      out << "Frame " << totalImages << " cannot be processed: " << e.err << std::endl;
      stats.failed = true;
      break;
    }
    std::string err;
    // A map file that cannot be written only prints a line; the video and the scores go on.
    if (!recorder.record(totalImages, f, &err)) out << err << std::endl;
    outputVideo.write(f.chosenVideo);
    const clock_t et = clock();
    stats.totalTime += static_cast<double>(et - st) / CLOCKS_PER_SEC;
    // Updated after the write, so a break above leaves the count at the frames completed.
    stats.imagesCounter = totalImages + 1;
    stats.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (isProgressFrame(totalImages, announcedFrames)) {
      out << progressLine(totalImages, announcedFrames) << std::endl;
    }
  }
  return stats;
}

}  // namespace vistrel
