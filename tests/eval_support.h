#pragma once

// Small videos of saliency maps and fixations, drawn in the tests, with the
// scores the definitions give for them.

#include <sys/stat.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "results/run_summary.h"
#include "results/score_table.h"

namespace vistrel {
namespace testing_support {

// A video as a dataset holds it: per frame the fixation points and a model's
// prediction (8-bit grey).
struct DrawnVideo {
  cv::Size size;
  std::vector<std::vector<cv::Point>> points;
  std::vector<cv::Mat> prediction;
};

// Draws a video of the given number of frames: a few fixations a frame
// (frame 1 has none), and a prediction that is bright near most of them, over
// a noisy background.
inline DrawnVideo drawVideo(int frames, cv::Size size, uint64_t seed) {
  DrawnVideo v;
  v.size = size;
  cv::RNG rng(seed);
  for (int k = 0; k < frames; ++k) {
    std::vector<cv::Point> points;
    const int count = k == 1 ? 0 : 2 + rng.uniform(0, 5);
    for (int i = 0; i < count; ++i)
      points.push_back({rng.uniform(0, size.width), rng.uniform(0, size.height)});
    cv::Mat S(size, CV_8UC1);
    rng.fill(S, cv::RNG::UNIFORM, 0, 90);
    for (size_t i = 0; i + 1 < points.size(); ++i)
      cv::circle(S, points[i], size.width / 8, cv::Scalar(150 + 20 * static_cast<int>(i)), -1);
    cv::GaussianBlur(S, S, cv::Size(5, 5), 0);
    v.points.push_back(points);
    v.prediction.push_back(S);
  }
  return v;
}

// "0001.png": a frame's file name as the video datasets give it (1-based).
inline std::string datasetName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d.png", k + 1);
  return name;
}

// Writes maps[k] to folder/prefix + name(k), creating the folder.
template <typename Name>
void writeMaps(const std::string& folder, const std::vector<cv::Mat>& maps, Name name,
               const std::string& prefix = "") {
  mkdir(folder.c_str(), 0755);
  for (size_t k = 0; k < maps.size(); ++k)
    cv::imwrite(folder + "/" + prefix + name(static_cast<int>(k)), maps[k]);
}

// The fixation maps of a video as datasets store them: 255 at every fixation.
inline std::vector<cv::Mat> fixationImages(const DrawnVideo& v) {
  std::vector<cv::Mat> maps;
  for (const auto& points : v.points) maps.push_back(fixationMap(points, v.size) * 255);
  return maps;
}

// Density maps made from a video's fixations with sigma.
inline std::vector<cv::Mat> densityImages(const DrawnVideo& v, double sigma) {
  std::vector<cv::Mat> maps;
  for (const auto& points : v.points)
    maps.push_back(densityMap(fixationMap(points, v.size), sigma));
  return maps;
}

// The CSV the definitions give for frames 0 .. frames - 1 of a video (all of
// them by default), its prediction read as it was drawn, its density from
// the given maps or else made from the fixations with sigma.
inline std::string expectedCsv(const DrawnVideo& v, uint64_t seed, bool jitter, double sigma,
                               const std::vector<cv::Mat>& densities = {}, int frames = -1) {
  if (frames < 0) frames = static_cast<int>(v.points.size());
  const VideoFixations fixations(
      std::vector<std::vector<cv::Point>>(v.points.begin(), v.points.begin() + frames), v.size);
  std::string csv = metricsCsvHeader() + "\n";
  for (int k = 0; k < frames; ++k) {
    const cv::Mat fix = fixations.fixationMap(k);
    const cv::Mat density = densities.empty() ? densityMap(fix, sigma) : densities[k];
    const FrameScores s = scoreFrame(v.prediction[k], fix, density,
                                     fixations.otherFixationUnion(k, seed), seed, k, jitter);
    csv += metricsCsvRow(k, s) + "\n";
  }
  return csv;
}

}  // namespace testing_support
}  // namespace vistrel
