#include "run/frame_loop.h"

#include <cstdio>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cues/motion.h"
#include "evaluation/gaze_map.h"
#include "presentation/composition.h"

namespace vistrel {

cv::Mat fuseCues(const cv::Mat& facesMat, const cv::Mat& movementMat, const cv::Mat& contrastMat,
                 const cv::Mat& gaussianMat, const Settings& s) {
  cv::Mat SM = facesMat * s.w_face + movementMat * s.w_movement + contrastMat * s.w_globalContrast +
               gaussianMat * s.w_gaussianDist;
  return SM;
}

bool isProgressFrame(int k, int n) {
  const int step = n / 10;
  return step == 0 || k % step == 0;
}

float progressPercentage(int k, int n) {
  return static_cast<float>(k) * 100 / static_cast<float>(n);
}

std::string mapFileName(const std::string& prefix, int frameIndex) {
  char number[32];
  std::snprintf(number, sizeof number, "%05d", frameIndex);
  return prefix + number + ".png";
}

namespace {

void writeMap(const cv::Mat& map, const std::string& prefix, int k, RunContext& ctx,
              std::ostream& out) {
  if (ctx.mapWriteFailed) return;
  const std::string path = ctx.settings->mapsDir + "/" + mapFileName(prefix, k);
  bool written = false;
  try {
    written = cv::imwrite(path, map);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    out << "Map file cannot be written: " << path << std::endl;
    ctx.mapWriteFailed = true;
  }
}

cv::Mat zeroMap(const cv::Mat& im) { return cv::Mat::zeros(im.rows, im.cols, CV_8UC1); }

}  // namespace

FrameMaps processFrame(const cv::Mat& im, int k, RunContext& ctx, std::ostream& out) {
  const Settings& s = *ctx.settings;
  FrameMaps f;
  runColourPipeline(im, s.w_gaussianDist != 0, ctx.colour, f.contrastMat, f.gaussianMat);
  f.facesMat = s.w_face != 0 ? detectFaces(im, *ctx.cascades) : zeroMap(im);

  // The tool's grey frame weighs the channels as if the frame were RGB.
  cv::Mat imBW;
  cv::cvtColor(im, imBW, cv::COLOR_RGB2GRAY);
  if (s.w_movement != 0) {
    f.movementMat = k >= 2 ? detectMotion(ctx.prevImage, imBW) : zeroMap(im);
    ctx.prevImage = imBW.clone();
  } else {
    f.movementMat = zeroMap(im);
  }

  cv::Mat SM = fuseCues(f.facesMat, f.movementMat, f.contrastMat, f.gaussianMat, s);
  cv::equalizeHist(SM, SM);
  cv::GaussianBlur(SM, SM, cv::Size(51, 51), 0, 0, cv::BORDER_DEFAULT);
  f.SM = SM;

  GazeImages g = buildGazeImages(im, SM, k, ctx.fps, hasGazeData(s), ctx.ellipseList);
  ctx.M->calculateAUC(g.nGT, g.bwSM, k);
  f.nGT = g.nGT;

  if (!s.mapsDir.empty()) {
    writeMap(f.SM, "sm_", k, ctx, out);
    writeMap(f.contrastMat, "contrast_", k, ctx, out);
    writeMap(f.gaussianMat, "distribution_", k, ctx, out);
    writeMap(f.facesMat, "faces_", k, ctx, out);
    writeMap(f.movementMat, "motion_", k, ctx, out);
    if (hasGazeData(s)) writeMap(f.nGT, "gazemask_", k, ctx, out);
  }

  // The composition writes captions and blends into its images; the maps kept
  // in f stay as they entered the fusion.
  DisplayImages d;
  d.im = im.clone();
  d.imBW = imBW;
  d.contrastMat = f.contrastMat.clone();
  d.gaussianMat = f.gaussianMat.clone();
  d.facesMat = f.facesMat.clone();
  d.movementMat = f.movementMat.clone();
  d.SMasHeatmap = g.SMasHeatmap;
  d.heatmapOnImage = g.heatmapOnImage;
  d.bwSM = g.bwSM;
  d.groundTruth = g.groundTruth;
  d.groundTruthGreen = g.groundTruthGreen;
  f.chosenVideo = composeOutput(d, s.outputType,
                                {s.w_globalContrast, s.w_gaussianDist, s.w_face, s.w_movement});
  return f;
}

RunStats runFrameLoop(cv::VideoCapture& cap, cv::VideoWriter& outputVideo, int framesToProcess,
                      int announcedFrames, RunContext& ctx, std::ostream& out) {
  RunStats stats;
  cv::Mat im;
  for (int totalImages = 0; totalImages < framesToProcess; ++totalImages) {
    const clock_t st = clock();
    cap >> im;
    if (im.empty()) {
      out << "Missed frame: " << totalImages << std::flush;
      break;
    }
    FrameMaps f;
    try {
      f = processFrame(im, totalImages, ctx, out);
    } catch (const cv::Exception& e) {
      out << "Frame " << totalImages << " cannot be processed: " << e.err << std::endl;
      stats.failed = true;
      break;
    }
    outputVideo << f.chosenVideo;
    const clock_t et = clock();
    stats.totalTime += static_cast<double>(et - st) / 1000000;
    stats.imagesCounter = totalImages + 1;
    if (isProgressFrame(totalImages, announcedFrames)) {
      out << progressPercentage(totalImages, announcedFrames) << "%" << std::endl;
    }
  }
  return stats;
}

}  // namespace vistrel
