#include "scoring/video_scoring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "evaluation/ground_truth.h"
#include "readers/dataset_reader.h"
#include "readers/fixation_table.h"
#include "readers/gaze_records.h"
#include "version.h"

namespace vistrel {

namespace {

bool fail(std::string* err, const std::string& line) {
  if (err) *err = line;
  return false;
}

std::string sizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

std::string plural(int64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The ground truth of a video's frames before any prediction is scored:
// shuffled AUC needs every frame's fixations first.
struct Truth {
  int frames = 0;  // the frames scored: those both sides have
  cv::Size size;   // the ground truth's frame size
  std::vector<std::vector<cv::Point>> points;
  std::vector<std::string> failure;       // per frame: why it cannot be scored; empty: fine
  std::vector<std::string> densityPaths;  // per frame, when the dataset has density maps
};

// Lists the maps of a folder argument; a folder without maps is an error.
bool listMaps(const std::string& argument, const char* what, std::vector<std::string>* paths,
              std::string* prefix, std::string* err) {
  const MapFolder folder = parseMapFolder(argument);
  if (!listMapFiles(folder, paths, err)) return false;
  if (paths->empty()) {
    if (folder.prefix.empty()) return fail(err, std::string("No ") + what + " in " + argument);
    return fail(err, std::string("No ") + what + " in " + argument +
                         " (no such folder, and no map in " + folder.dir +
                         " whose name starts with " + folder.prefix + ")");
  }
  *prefix = folder.prefix;
  return true;
}

// One line when two folders' names part ways although their first frames'
// names agree: a map missing in the middle shifts every later pair.
void checkPairing(const std::vector<std::string>& a, const std::string& aPrefix, const char* aWhat,
                  const std::vector<std::string>& b, const std::string& bPrefix, const char* bWhat,
                  int frames, std::vector<std::string>* notes) {
  if (frames == 0 || frameKey(a[0], aPrefix) != frameKey(b[0], bPrefix)) return;
  for (int k = 1; k < frames; ++k)
    if (frameKey(a[k], aPrefix) != frameKey(b[k], bPrefix)) {
      notes->push_back(std::string("Frames are paired by their position in name order: ") + aWhat +
                       " " + a[k] + " goes with " + bWhat + " " + b[k]);
      return;
    }
}

bool loadFixationMaps(const std::vector<std::string>& predPaths, const std::string& predPrefix,
                      const GroundTruthSource& gt, int threads, Truth* truth,
                      std::vector<std::string>* notes, std::string* err) {
  std::vector<std::string> fixPaths, densityPaths;
  std::string fixPrefix, densityPrefix;
  if (!listMaps(gt.path, "fixation maps", &fixPaths, &fixPrefix, err)) return false;
  if (!gt.density.empty() &&
      !listMaps(gt.density, "density maps", &densityPaths, &densityPrefix, err))
    return false;
  size_t frames = std::min(predPaths.size(), fixPaths.size());
  if (!densityPaths.empty()) frames = std::min(frames, densityPaths.size());
  const int n = static_cast<int>(frames);
  if (predPaths.size() > frames || fixPaths.size() > frames || densityPaths.size() > frames) {
    std::string line = "Scored the " + plural(n, "frame") + " both sides have; left out: " +
                       plural(predPaths.size() - frames, "prediction map") + ", " +
                       plural(fixPaths.size() - frames, "fixation map");
    if (!densityPaths.empty()) line += ", " + plural(densityPaths.size() - frames, "density map");
    notes->push_back(line);
  }
  checkPairing(predPaths, predPrefix, "prediction", fixPaths, fixPrefix, "fixation map", n, notes);
  if (!densityPaths.empty())
    checkPairing(densityPaths, densityPrefix, "density map", fixPaths, fixPrefix, "fixation map", n,
                 notes);

  truth->frames = n;
  truth->points.assign(n, {});
  truth->failure.assign(n, "");
  std::vector<cv::Size> sizes(n);
  parallelFor(n, threads, [&](int k) {
    try {
      readFixationMap(fixPaths[k], &truth->points[k], &sizes[k], &truth->failure[k]);
    } catch (const cv::Exception& e) {
      truth->failure[k] = "Map file cannot be read: " + fixPaths[k] + " (" + e.err + ")";
    } catch (const std::exception& e) {
      truth->failure[k] = "Map file cannot be read: " + fixPaths[k] + " (" + e.what() + ")";
    }
  });
  int first = 0;
  while (first < n && !truth->failure[first].empty()) ++first;
  if (first == n) return fail(err, truth->failure[0]);
  truth->size = sizes[first];
  for (int k = first + 1; k < n; ++k)
    if (truth->failure[k].empty() && sizes[k] != truth->size) {
      truth->failure[k] = "Fixation map " + fixPaths[k] + " is " + sizeText(sizes[k]) + ", not " +
                          sizeText(truth->size) + " like " + fixPaths[first];
      truth->points[k].clear();
    }
  if (!densityPaths.empty()) densityPaths.resize(frames);
  truth->densityPaths = densityPaths;
  return true;
}

// The size of the first prediction map that can be read.
bool predictionSize(const std::vector<std::string>& predPaths, const std::string& prediction,
                    cv::Size* size, std::string* err) {
  for (const std::string& path : predPaths) {
    cv::Mat map;
    if (readGreyMap(path, &map, nullptr)) return *size = map.size(), true;
  }
  return fail(err, "No prediction map in " + prediction + " can be read");
}

bool loadTable(const std::vector<std::string>& predPaths, const std::string& prediction,
               const GroundTruthSource& gt, Truth* truth, std::vector<std::string>* notes,
               std::string* err) {
  std::vector<FixationRow> rows;
  if (!loadFixationTable(gt.path, gt.firstFrame, &rows, err)) return false;
  if (!predictionSize(predPaths, prediction, &truth->size, err)) return false;
  truth->frames = static_cast<int>(predPaths.size());
  TablePoints table = tablePointsPerFrame(rows, truth->frames, truth->size);
  if (table.afterLastFrame > 0)
    notes->push_back("Left out " + plural(table.afterLastFrame, "row") + " of " + gt.path +
                     " on frames after the last prediction map (" + plural(truth->frames, "map") +
                     ")");
  if (table.outsideFrame > 0)
    notes->push_back("Left out " + plural(table.outsideFrame, "row") + " of " + gt.path +
                     " outside the " + sizeText(truth->size) + " frame");
  truth->points = std::move(table.perFrame);
  truth->failure.assign(truth->frames, "");
  return true;
}

bool loadGaze(const std::vector<std::string>& predPaths, const std::string& prediction,
              const GroundTruthSource& gt, Truth* truth, std::vector<std::string>* notes,
              std::string* err) {
  std::vector<std::string> csvPaths;
  if (!listGazeFiles(gt.path, &csvPaths, err)) return false;
  const std::vector<POI> ellipseList = loadGazeRecords(csvPaths, notes);
  if (!predictionSize(predPaths, prediction, &truth->size, err)) return false;
  truth->frames = static_cast<int>(predPaths.size());
  const VideoFixations fixations(ellipseList, truth->frames, gt.fps, truth->size);
  truth->points.resize(truth->frames);
  for (int k = 0; k < truth->frames; ++k) truth->points[k] = fixations.points(k);
  truth->failure.assign(truth->frames, "");
  return true;
}

// What scoring one frame gave.
struct FrameResult {
  bool scored = false;
  FrameScores scores;
  std::string failure;
  cv::Size predictionSize, densitySize;
};

// Reads a map and brings it to the ground truth's size.
bool readResized(const std::string& path, cv::Size size, cv::Mat* map, cv::Size* original,
                 std::string* err) {
  if (!readGreyMap(path, map, err)) return false;
  *original = map->size();
  if (map->size() != size) cv::resize(*map, *map, size, 0, 0, cv::INTER_LINEAR);
  return true;
}

FrameResult scoreOneFrame(int k, const std::string& predPath, const Truth& truth,
                          const VideoFixations& fixations, double sigma,
                          const ScoringOptions& options) {
  FrameResult r;
  if (!truth.failure[k].empty()) return r.failure = truth.failure[k], r;
  try {
    cv::Mat S, density;
    if (!readResized(predPath, truth.size, &S, &r.predictionSize, &r.failure)) return r;
    if (!truth.densityPaths.empty() &&
        !readResized(truth.densityPaths[k], truth.size, &density, &r.densitySize, &r.failure))
      return r;
    const cv::Mat fix = fixations.fixationMap(k);
    const bool fixated = !fixations.points(k).empty();
    // A frame without fixations has no scores: its density is never looked at.
    if (density.empty())
      density = fixated ? densityMap(fix, sigma) : cv::Mat::zeros(truth.size, CV_8UC1);
    cv::Mat others;
    if (fixated)
      others = options.shuffledNegatives ? options.shuffledNegatives(k, truth.size)
                                         : fixations.otherFixationUnion(k, options.seed);
    r.scores = scoreFrame(S, fix, density, others, options.seed, k, options.jitter);
    r.scored = true;
  } catch (const cv::Exception& e) {
    r.failure = "Frame " + std::to_string(k) + " (" + predPath + ") cannot be scored: " + e.err;
  } catch (const std::exception& e) {
    r.failure = "Frame " + std::to_string(k) + " (" + predPath + ") cannot be scored: " + e.what();
  }
  return r;
}

// "Prediction maps of 320x180 resized to ..." once, for the first frame that needed it.
void noteResize(const std::vector<FrameResult>& results, cv::Size size, const char* what,
                cv::Size FrameResult::*original, std::vector<std::string>* notes) {
  for (const FrameResult& r : results)
    if (r.scored && r.*original != size) {
      notes->push_back(std::string(what) + " of " + sizeText(r.*original) +
                       " resized to the ground truth's " + sizeText(size) + " (bilinear)");
      return;
    }
}

}  // namespace

void parallelFor(int count, int threads, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int k = next++; k < count; k = next++) fn(k);
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

bool scoreVideo(const std::string& prediction, const GroundTruthSource& gt,
                const ScoringOptions& options, VideoScores* scores, std::string* err) {
  const auto start = std::chrono::steady_clock::now();
  VideoScores out;
  std::vector<std::string> predPaths;
  std::string predPrefix;
  if (!listMaps(prediction, "maps", &predPaths, &predPrefix, err)) return false;

  Truth truth;
  bool loaded = false;
  switch (gt.kind) {
    case GroundTruthSource::Kind::kFixationMaps:
      loaded =
          loadFixationMaps(predPaths, predPrefix, gt, options.threads, &truth, &out.notes, err);
      break;
    case GroundTruthSource::Kind::kFixationTable:
      loaded = loadTable(predPaths, prediction, gt, &truth, &out.notes, err);
      break;
    case GroundTruthSource::Kind::kGaze:
      loaded = loadGaze(predPaths, prediction, gt, &truth, &out.notes, err);
      break;
  }
  if (!loaded) return false;

  const VideoFixations fixations(truth.points, truth.size);
  const bool datasetDensity = !truth.densityPaths.empty();
  const double sigma = options.gtSigma ? *options.gtSigma : defaultGtSigma(truth.size.width);
  std::vector<FrameResult> results(truth.frames);
  parallelFor(truth.frames, options.threads, [&](int k) {
    results[k] = scoreOneFrame(k, predPaths[k], truth, fixations, sigma, options);
  });

  noteResize(results, truth.size, "Prediction maps", &FrameResult::predictionSize, &out.notes);
  if (datasetDensity)
    noteResize(results, truth.size, "Density maps", &FrameResult::densitySize, &out.notes);
  for (int k = 0; k < truth.frames; ++k) {
    const FrameResult& r = results[k];
    if (!r.scored) {
      out.notes.push_back(r.failure + "; frame " + std::to_string(k) + " left out");
      ++out.skippedFrames;
      continue;
    }
    out.table.add(k, r.scores);
  }

  RunSummary& s = out.summary;
  s.program = kProgramEval;
  s.settings = {kVersionDate, options.gtSigma, datasetDensity ? "dataset" : "fixations",
                options.seed, options.jitter};
  s.prediction = prediction;
  s.groundTruth = gt.path;
  setScores(out.table, &s);
  // Density maps of the dataset were not made with any sigma.
  s.gtSigmaPixels = datasetDensity ? 0 : sigma;
  // Every frame was tried; frames left out are named in the notes.
  s.completed = true;
  s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *scores = std::move(out);
  return true;
}

}  // namespace vistrel
