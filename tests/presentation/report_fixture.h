/*
 * Draws a small dataset, scores it and fills a ReportData with the results. drawComparison first
 * makes the frames and fixations of all videos, then scores each model and baseline frame by
 * frame, gathering per-frame values, ROC counts and strip thumbnails. From these it takes means
 * per video, then means over videos, and last the paired tests. Drawing has to be finished before
 * scoring starts, because the prior baseline of one video is built from the fixation points of the
 * whole set. Random numbers come from seeded generators.
 */
#pragma once

// A comparison drawn in the test, from the scores to the report's data: three
// videos with four viewers each, three models of different quality and the
// three baselines, scored with the library's metrics and statistics. The
// report tests, the browser test and the README's screenshot use it.

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "presentation/report.h"
#include "scoring/baselines.h"
#include "scoring/statistics.h"

namespace vistrel {
namespace testing_support {

// names holds the same list as data.models; a position in it is the model index of perFrame,
// perVideo, summary, roc and each strip's thumbnails.
struct DrawnComparison {
  ReportData data;
  std::vector<std::string> names;  // models then baselines
};

// A frame of a drawn video: a soft bright object moving across a textured
// background, so that the strips look like video frames.
inline cv::Mat drawnFrame(cv::Size size, cv::Point2d object, int video) {
  // The channel values fit a uchar without wrapping: blue lies in 20 to 100, green in 60 to 120,
  // and red is 110 at most for video 2.
  cv::Mat frame(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(
          static_cast<uchar>(60 + 40 * std::sin(x * 0.07 + video)),
          static_cast<uchar>(90 + 30 * std::cos(y * 0.05)), static_cast<uchar>(70 + 20 * video));
  cv::circle(frame, object, size.height / 7, cv::Scalar(40, 200, 240), -1, cv::LINE_AA);
  // Drawn after the object, so it covers the object where they meet, as at the start of video 1:
  // the rectangle spans x 20 to 51 and y 64 to 79, and the object's centre is near (32, 68).
  cv::rectangle(frame,
                cv::Rect(size.width / 8, size.height * 2 / 3, size.width / 5, size.height / 6),
                cv::Scalar(200, 120, 60), -1);
  return frame;
}

// Viewers look at the object, with a spread of their own; a few look away.
inline DrawnComparison drawComparison(int framesPerVideo = 24, uint64_t seed = 0) {
  const cv::Size size(160, 96);
  const int videos = 3, viewers = 4;
  const double sigma = defaultGtSigma(size.width) * 2;
  const std::vector<std::string> models = {"object-tracker", "edge-saliency", "noise"};
  const std::vector<std::string> baselines = {"centre", "prior", "humans"};
  cv::RNG rng(static_cast<uint64_t>(7 + seed));

  struct Video {
    std::vector<cv::Mat> frames;
    std::vector<std::vector<std::vector<cv::Point>>> viewers;  // [frame][viewer]
    std::vector<std::vector<cv::Point>> points;                // [frame]
    std::vector<cv::Point2d> object;
  };
  std::vector<Video> drawn(videos);
  std::vector<VideoFixationPoints> allPoints;
  for (int v = 0; v < videos; ++v) {
    Video& video = drawn[v];
    for (int k = 0; k < framesPerVideo; ++k) {
      // t stays below 1, so the object's centre moves from x = 32 to just under 128 and keeps to y
      // between 24 and 72, inside the 160 x 96 frame.
      const double t = k / double(framesPerVideo);
      const cv::Point2d object(size.width * (0.2 + 0.6 * t),
                               size.height * (0.5 + 0.25 * std::sin(6 * t + v)));
      video.object.push_back(object);
      video.frames.push_back(drawnFrame(size, object, v));
      std::vector<std::vector<cv::Point>> perViewer(viewers);
      std::vector<cv::Point> all;
      for (int i = 0; i < viewers; ++i) {
        // Hits frames 3, 10 and 17 of 24. The skipped viewers keep their empty lists, so perViewer
        // has one entry per viewer in every frame, and viewer 0 still leaves every frame with
        // fixations.
        if (k % 7 == 3 && i > 0) continue;  // some frames with one viewer only
        for (int j = 0; j < 2; ++j) {       // two fixations a viewer
          const bool away = rng.uniform(0.0, 1.0) < 0.15;
          cv::Point p = away ? cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height))
                             : cv::Point(static_cast<int>(object.x + rng.gaussian(6)),
                                         static_cast<int>(object.y + rng.gaussian(6)));
          // The Gaussian spread can carry a point over the border; clamping keeps each one a valid
          // pixel of the maps.
          p.x = std::min(std::max(p.x, 0), size.width - 1);
          p.y = std::min(std::max(p.y, 0), size.height - 1);
          perViewer[i].push_back(p);
          all.push_back(p);
        }
      }
      video.viewers.push_back(perViewer);
      video.points.push_back(all);
    }
    allPoints.push_back({size, video.points});
  }

  // Each model's map of frame k of video v.
  const auto modelMap = [&](size_t model, int v, int k) {
    cv::Mat map = cv::Mat::zeros(size, CV_8UC1);
    const Video& video = drawn[v];
    if (model == 0) {
      cv::circle(map, video.object[k], size.height / 6, cv::Scalar(255), -1);
      cv::GaussianBlur(map, map, cv::Size(0, 0), 6);
    } else if (model == 1) {
      cv::Mat grey;
      cv::cvtColor(video.frames[k], grey, cv::COLOR_BGR2GRAY);
      cv::Canny(grey, map, 40, 120);
      cv::GaussianBlur(map, map, cv::Size(0, 0), 5);
      // Blurring thin edges lowers their peak well under 255; this stretches the map back over the
      // full 8-bit range.
      cv::normalize(map, map, 0, 255, cv::NORM_MINMAX);
    } else {
      // Seeded by video and frame alone, so the noise map of a frame is the same at each call and
      // does not change with the seed argument.
      cv::RNG noise(static_cast<uint64_t>(1000 * v + k));
      noise.fill(map, cv::RNG::UNIFORM, 0, 256);
      cv::GaussianBlur(map, map, cv::Size(0, 0), 4);
    }
    return map;
  };

  const std::vector<std::string> names = [&] {
    std::vector<std::string> n = models;
    n.insert(n.end(), baselines.begin(), baselines.end());
    return n;
  }();
  const size_t M = names.size();
  const cv::Mat centre = centreBiasMap(size);

  DrawnComparison out;
  ReportData& d = out.data;
  out.names = names;
  d.title = "Comparison of 3 models on 3 videos";
  d.notes = {"Drawn dataset: 3 videos of " + std::to_string(framesPerVideo) +
                 " frames, 4 viewers; every model has every video.",
             "Shuffled AUC's negatives: other frames of the same video.",
             "With fewer than 6 videos the tests have little power."};
  const char* labels[] = {"AUC-Judd", "AUC-Borji", "sAUC", "NSS", "CC", "SIM", "KLD"};
  // The labels must stand in the order of kMetricNames. The flag marks a metric where lower is
  // better, which holds for the last one only, KLD.
  for (int m = 0; m < kMetricCount; ++m)
    d.metrics.push_back({kMetricNames[m], labels[m], m == kMetricCount - 1});
  d.models = names;
  // A count, not a list: the last this many entries of models are the baselines, so they have to
  // stay at the end of names.
  d.baselines = baselines.size();
  for (int v = 0; v < videos; ++v) d.videos.push_back("clip-" + std::to_string(v + 1));
  // Indexed as [model][video][metric][frame].
  d.perFrame.assign(M, std::vector<std::vector<std::vector<double>>>(
                           videos, std::vector<std::vector<double>>(kMetricCount)));
  d.roc.resize(M);
  // The arrays start at zero and gather counts over the frames of all videos, so each model gets
  // one pooled ROC curve.
  std::vector<std::array<uint64_t, 256>> fixated(M), other(M);
  d.strips.resize(videos);

  for (int v = 0; v < videos; ++v) {
    const Video& video = drawn[v];
    const VideoFixations fixations(video.points, size);
    const cv::Mat prior = leaveOneOutPrior(allPoints, v, sigma);
    std::vector<int> withFixations = fixations.framesWithFixations();
    // Takes the middles of four equal parts: with 8 frames, all having fixations, these are frames
    // 1, 3, 5 and 7.
    d.strips[v].frames = evenlyChosenFrames(withFixations, 4);
    d.strips[v].thumbnails.assign(M, {});
    d.strips[v].videoFrames = true;
    for (int k = 0; k < framesPerVideo; ++k) {
      const cv::Mat fix = fixations.fixationMap(k);
      const cv::Mat density = densityMap(fix, sigma);
      const cv::Mat others = fixations.otherFixationUnion(k, seed);
      for (size_t m = 0; m < M; ++m) {
        FrameScores s;
        cv::Mat map;
        if (m < models.size()) {
          map = modelMap(m, v, k);
        } else if (names[m] == "centre") {
          map = centre;
        } else if (names[m] == "prior") {
          map = prior;
        }
        // This baseline is scored from the separate viewers' points rather than from one map, so
        // it adds no ROC counts.
        if (names[m] == "humans") {
          s = humansFrameScores(video.viewers[k], size, sigma, others, seed, k, true);
          map = densityMap(fix, sigma);  // shown in the strip: all viewers' density
        } else {
          s = scoreFrame(map, fix, density, others, seed, k, true);
          addRocCounts(map, fix, &fixated[m], &other[m]);
        }
        const std::array<double, kMetricCount> values = metricValues(s);
        // One value is added for each frame, so a value's position is its frame number.
        for (int q = 0; q < kMetricCount; ++q) d.perFrame[m][v][q].push_back(values[q]);
        // Frames are visited in rising order, so the i-th thumbnail of a model belongs to the i-th
        // chosen frame.
        if (std::find(d.strips[v].frames.begin(), d.strips[v].frames.end(), k) !=
            d.strips[v].frames.end())
          d.strips[v].thumbnails[m].push_back(
              reportThumbnail(video.frames[k], map, video.points[k], 150));
      }
    }
  }
  // The humans row keeps its default ROC, as nothing was counted for it.
  for (size_t m = 0; m < M; ++m)
    if (names[m] != "humans") d.roc[m] = rocFromCounts(fixated[m], other[m]);

  // Per video: the mean over frames with its t interval; over videos: the
  // mean of those means with its t interval; tests against the first model.
  d.perVideo.assign(M, std::vector<std::vector<ReportEstimate>>(kMetricCount));
  d.summary.assign(M, std::vector<ReportEstimate>(kMetricCount));
  std::vector<std::vector<std::vector<double>>> videoMeans(
      M, std::vector<std::vector<double>>(kMetricCount));
  for (size_t m = 0; m < M; ++m)
    for (int q = 0; q < kMetricCount; ++q) {
      for (int v = 0; v < videos; ++v) {
        const VideoSpread f = spreadOverVideos(d.perFrame[m][v][q]);
        d.perVideo[m][q].push_back({f.mean, f.interval.low, f.interval.high});
        // Only the mean goes on to the next level, so each video weighs the same in the summary,
        // and its interval rests on 3 values, not on the number of frames.
        videoMeans[m][q].push_back(f.mean);
      }
      const VideoSpread s = spreadOverVideos(videoMeans[m][q]);
      d.summary[m][q] = {s.mean, s.interval.low, s.interval.high};
    }
  std::vector<PairedComparison> comparisons;
  // Starts at 1 because model 0 is the reference. The baselines are tested too: 5 rows times 7
  // metrics make 35 tests, and both lists grow together so that index i means the same test in
  // each.
  for (size_t m = 1; m < M; ++m)
    for (int q = 0; q < kMetricCount; ++q) {
      comparisons.push_back(comparePaired(videoMeans[m][q], videoMeans[0][q], seed));
      d.tests.push_back({names[m], names[0], kMetricNames[q]});
    }
  // Holm's correction depends on how many tests are in the family, so it runs once all 35 are
  // collected and before the p-values are copied below; holmPerMetric = false tells the report
  // that the family spans all metrics.
  adjustComparisons(&comparisons);
  d.holmPerMetric = false;
  for (size_t i = 0; i < comparisons.size(); ++i) {
    const PairedComparison& c = comparisons[i];
    ReportTest& t = d.tests[i];
    t.videos = c.videos;
    t.meanDifference = c.meanDifference;
    t.low = c.interval.low;
    t.high = c.interval.high;
    t.wilcoxonP = c.wilcoxonP;
    t.holmP = c.holmP;
  }
  return out;
}

}  // namespace testing_support
}  // namespace vistrel
