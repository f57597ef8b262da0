#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/numbers.h"
#include "evaluation/gaze_sample.h"
#include "readers/dataset_reader.h"
#include "readers/gaze_records.h"
#include "results/atomic_file.h"
#include "results/run_files.h"
#include "results/run_summary.h"
#include "results/summary_merge.h"
#include "scoring/compare.h"
#include "scoring/dataset_scoring.h"
#include "scoring/video_scoring.h"
#include "version.h"
#include "vistrel-eval/eval_command.h"
#include "vistrel-eval/frame_progress.h"
#include "vistrel-eval/stderr_filter.h"

namespace vistrel {
namespace {

const int kExitOk = 0;
const int kExitFileFailed = 1;
const int kExitBadCommandLine = 2;

const char* const kDatasetSummaryName = "dataset.json";

// The table that ends a scoring run: the mean of each metric over the
// frames of one video, or over the videos of a dataset.
void printTable(const std::array<double, kMetricCount>& means,
                const std::array<int64_t, kMetricCount>& counts, const std::string& countLabel,
                std::ostream& out) {
  for (const std::string& line : metricTable(means, counts, countLabel)) out << line << std::endl;
}

void printTable(const RunSummary& s, std::ostream& out) {
  std::array<double, kMetricCount> means;
  std::array<int64_t, kMetricCount> counts;
  for (int m = 0; m < kMetricCount; ++m)
    means[m] = s.metrics[m].mean, counts[m] = s.metrics[m].count;
  printTable(means, counts, "frames", out);
}

void printTable(const DatasetSummary& d, std::ostream& out) {
  std::array<double, kMetricCount> means;
  std::array<int64_t, kMetricCount> counts;
  for (int m = 0; m < kMetricCount; ++m)
    means[m] = d.metrics[m].videoMean, counts[m] = d.metrics[m].videos;
  printTable(means, counts, "videos", out);
}

// What a scoring run reads: its maps (the map files of their folders whose
// names start with the prefix), its ground truth's table or gaze folder and
// the video that gives its frame size.
std::vector<std::string> scoringInputs(const EvalCommand& c) {
  std::vector<std::string> inputs{c.video};
  const auto maps = [&](const std::string& argument) {
    const MapFolder folder = parseMapFolder(argument);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (isMapFileName(name) && name.compare(0, folder.prefix.size(), folder.prefix) == 0)
        inputs.push_back(it->path().string());
    }
  };
  const GroundTruthSource& gt = c.groundTruth;
  maps(c.prediction);
  if (gt.kind == GroundTruthSource::Kind::kFixationMaps)
    maps(gt.path);
  else
    inputs.push_back(gt.path);
  if (!gt.density.empty()) maps(gt.density);
  return inputs;
}

int scoreOneVideo(const EvalCommand& c, FrameProgress& progress, std::ostream& out) {
  VideoScores scores;
  std::string err;
  if (!checkVideoPrefix(c.out, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  if (!checkOutputsAreNotInputs(scoringInputs(c), {c.out + ".csv", c.out + ".json"}, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  ScoringOptions options = c.options;
  options.frameDone = progress.forVideo(c.prediction);
  const bool scored = scoreVideo(c.prediction, c.groundTruth, options, &scores, &err);
  progress.clear();
  if (!scored) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  for (const std::string& line : scores.notes) out << line << std::endl;
  if (c.groundTruth.kind == GroundTruthSource::Kind::kGaze)
    out << gazeFixationsLine(c.groundTruth.gazeLift) << std::endl;
  out << progressLine(c.prediction, scores) << std::endl;
  if (!writeMetricFiles(c.out, scores.table, scores.summary, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  out << "Wrote " << c.out << ".csv and " << c.out << ".json" << std::endl;
  // A gaze file that could not be read is a file that could not be read,
  // even though the others were scored.
  int status = scores.skippedFrames > 0 || scores.unreadGazeFiles > 0 ? kExitFileFailed : kExitOk;
  if (scores.framesLeftOut > 0 && !c.allowMissing) {
    out << leftOutLine(scores.framesLeftOut, 0) << std::endl;
    status = kExitFileFailed;
  }
  // Ground truth without a single fixation (an empty table, gaze files in
  // another format, all-black fixation maps) scores nothing: not a success.
  if (scores.summary.framesProcessed > 0 && scores.summary.framesScored == 0) {
    out << "No frame was scored: the ground truth holds no fixation on any of the "
        << scores.summary.framesProcessed << " frames" << std::endl;
    status = kExitFileFailed;
  }
  printTable(scores.summary, out);
  return status;
}

// "a, b, c and 2 more": the first names of a list.
std::string firstNames(const std::vector<std::string>& names, size_t shown = 3) {
  std::string text;
  for (size_t i = 0; i < std::min(shown, names.size()); ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

// A dataset's summary never stands beside another run's per-video results,
// which a later glob or merge would mix in: an --out that holds results is
// refused, or with --replace cleared of those an earlier vistrel-eval run
// wrote (never of any other file). Returns false after printing the line.
bool clearEarlierResults(const EvalCommand& c, std::ostream& out) {
  EarlierResults found;
  std::string err;
  if (!findEarlierResults(c.out, &found, &err)) {
    out << err << std::endl;
    return false;
  }
  if (found.ours.empty() && found.others.empty()) return true;
  std::vector<std::string> all = found.ours;
  all.insert(all.end(), found.others.begin(), found.others.end());
  std::sort(all.begin(), all.end());
  if (!c.replace) {
    out << c.out << " holds results already (" << firstNames(all)
        << "): --replace removes those of an earlier vistrel-eval run, or give another --out"
        << std::endl;
    return false;
  }
  if (!found.others.empty()) {
    out << c.out << " holds " << firstNames(found.others)
        << ", not written by vistrel-eval: --replace removes only its own results; move "
        << (found.others.size() == 1 ? "it" : "them") << ", or give another --out" << std::endl;
    return false;
  }
  for (const std::string& name : found.ours) {
    const std::string path = c.out + "/" + name;
    if (std::remove(path.c_str()) != 0) {
      out << "Cannot remove " << path << ": " << std::strerror(errno) << std::endl;
      return false;
    }
  }
  out << "Removed the results of an earlier run from " << c.out << ": " << found.ours.size()
      << " file" << (found.ours.size() == 1 ? "" : "s") << " (" << firstNames(found.ours) << ")"
      << std::endl;
  return true;
}

int scoreDatasetMode(const EvalCommand& c, FrameProgress& progress, std::ostream& out) {
  DatasetVideos dataset;
  std::string err;
  if (!listDatasetVideos(parseRootAndPrefix(c.prediction), c.groundTruthRoot, &dataset, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  const auto videos = [](const std::vector<std::string>& names) {
    return std::to_string(names.size()) + " video" + (names.size() == 1 ? "" : "s") + " (" +
           firstNames(names, 5) + ")";
  };
  if (!dataset.predictionOnly.empty())
    out << "Not scored, no ground truth: " << videos(dataset.predictionOnly) << std::endl;
  if (!dataset.groundTruthOnly.empty())
    out << "Not scored, no prediction: " << videos(dataset.groundTruthOnly) << std::endl;
  if (dataset.videos.empty()) {
    out << "No video is in both " << c.prediction << " and " << c.groundTruthRoot << std::endl;
    return kExitFileFailed;
  }
  // A video folder holding several kinds of map (Vistrel's --maps output) is
  // never scored silently as whichever kind comes first.
  const MapFolder root = parseRootAndPrefix(c.prediction);
  if (root.prefix.empty())
    for (const DatasetVideo& v : dataset.videos) {
      std::vector<std::string> kinds;
      if (!listMapKinds(v.prediction, &kinds, &err)) continue;  // scoring names it
      if (kinds.size() < 2) continue;
      std::string names;
      for (const std::string& kind : kinds) names += (names.empty() ? "" : ", ") + kind;
      const bool saliency = std::find(kinds.begin(), kinds.end(), "sm_") != kinds.end();
      out << v.prediction << " holds " << kinds.size()
          << " kinds of map, by the start of their names: " << names
          << "; name the one to score: --pred " << root.dir << ":"
          << (saliency ? "sm_" : kinds.back()) << std::endl;
      return kExitFileFailed;
    }
  // Video folders of gaze files, or of fixation maps: one form, never mixed.
  std::vector<std::string> gazeVideos, mapVideos;
  for (const DatasetVideo& v : dataset.videos)
    (isGazeFolder(v.fixations) ? gazeVideos : mapVideos).push_back(v.name);
  const auto given = [&c](const char* option) {
    return std::find(c.given.begin(), c.given.end(), option) != c.given.end();
  };
  if (!gazeVideos.empty() && !mapVideos.empty()) {
    out << "Ground truth " << c.groundTruthRoot << " holds video folders of gaze files ("
        << firstNames(gazeVideos) << ") and of fixation maps (" << firstNames(mapVideos)
        << "): keep one form" << std::endl;
    return kExitFileFailed;
  }
  const bool gaze = !gazeVideos.empty();
  for (const char* option : {"--fps", "--gaze-lift", "--frame-size"})
    if (!gaze && given(option)) {
      out << option << " goes only with gaze folders: " << c.groundTruthRoot
          << " holds fixation maps" << std::endl;
      return kExitBadCommandLine;
    }
  if (gaze && !given("--fps")) {
    out << "Gaze folders need --fps, the frame rate of the videos the maps come from" << std::endl;
    return kExitBadCommandLine;
  }
  if (gaze && !given("--gaze-lift")) {
    out << "Gaze folders need --gaze-lift F: " << kGazeLiftChoice << std::endl;
    return kExitBadCommandLine;
  }
  const std::string datasetPath = c.out + "/" + kDatasetSummaryName;
  for (const DatasetVideo& v : dataset.videos)
    if (v.name + ".json" == kDatasetSummaryName) {
      out << "A video named " << v.name << " would overwrite " << datasetPath << std::endl;
      return kExitFileFailed;
    }
  // One run at a time writes a dataset's folder.
  FolderClaim claim;
  if (!ensureFolder(c.out, "Metrics folder", &err) || !claim.claim(c.out, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  if (!clearEarlierResults(c, out)) return kExitFileFailed;

  std::vector<VideoToScore> toScore;
  for (const DatasetVideo& v : dataset.videos) {
    VideoToScore video;
    video.name = v.name;
    video.prediction = v.prediction;
    video.groundTruth.kind = GroundTruthSource::Kind::kFixationMaps;
    video.groundTruth.path = v.fixations;
    video.groundTruth.density = v.density;
    video.groundTruth.denseFixations = c.groundTruth.denseFixations;
    if (gaze) {
      video.groundTruth.kind = GroundTruthSource::Kind::kGaze;
      video.groundTruth.fps = c.groundTruth.fps;
      video.groundTruth.gazeLift = c.groundTruth.gazeLift;
      video.groundTruth.frameSize = c.groundTruth.frameSize;
    }
    toScore.push_back(video);
  }
  DatasetScoring how;
  how.options = c.options;
  how.out = c.out;
  how.frameDone = [&progress](const std::string& video) { return progress.forVideo(video); };
  how.videoDone = [&progress] { progress.clear(); };
  how.sources = {c.prediction, c.groundTruthRoot, dataset.predictionOnly, dataset.groundTruthOnly};
  DatasetScores scores;
  const auto say = [&out](const std::string& line) { out << line << std::endl; };
  if (!scoreDataset(toScore, how, say, &scores, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  if (scores.videos.empty()) {
    out << "No video could be scored: no " << datasetPath << std::endl;
    return kExitFileFailed;
  }
  int status = scores.unread ? kExitFileFailed : kExitOk;
  const DatasetSummary& merged = scores.merged;
  out << "Wrote the scores of " << scores.videos.size() << " video"
      << (scores.videos.size() == 1 ? "" : "s") << " and " << datasetPath << std::endl;
  const size_t videosLeftOut = dataset.predictionOnly.size() + dataset.groundTruthOnly.size();
  if ((videosLeftOut > 0 || scores.framesLeftOut > 0) && !c.allowMissing) {
    out << leftOutLine(scores.framesLeftOut, videosLeftOut) << std::endl;
    status = kExitFileFailed;
  }
  printTable(merged, out);
  return status;
}

int merge(const EvalCommand& c, std::ostream& out) {
  std::vector<std::string> notes;
  std::string err;
  // Links and other spellings of one file are as wrong a command line as
  // the same spelling twice.
  if (!checkMergePaths(c.summaries, c.out, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  if (!mergeSummaryFiles(c.summaries, c.out, c.force, &notes, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  for (const std::string& line : notes) out << line << std::endl;
  out << "Merged " << c.summaries.size() << " summar" << (c.summaries.size() == 1 ? "y" : "ies")
      << " into " << c.out << std::endl;
  return kExitOk;
}

// Comparing models, or the report of one model's dataset folder: their lines
// as they come, the table last.
int compareOrReport(const EvalCommand& c, std::ostream& out) {
  const auto say = [&out](const std::string& line) { out << line << std::endl; };
  std::string err;
  int status = kExitOk;
  if (c.mode == EvalMode::kCompare && !checkCompareNames(c.compare, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  // A comparison's folder keeps the record of its report.
  std::error_code ec;
  const bool comparison =
      c.mode == EvalMode::kReport &&
      std::filesystem::exists(std::filesystem::symlink_status(c.out + "/" + kComparisonRecord, ec));
  const bool done = c.mode != EvalMode::kReport ? runComparison(c.compare, say, &status, &err)
                    : comparison                ? writeComparisonReportAgain(c.out, say, &err)
                                                : writeDatasetReport(c.out, say, &err);
  if (!done) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  return status;
}
// Progress inside a video goes to progressFd (-1: none).
int run(int argc, char** argv, int progressFd) {
  std::ostream& out = std::cout;
  FrameProgress progress(progressFd);
  EvalCommand c;
  const unsigned cores = std::thread::hardware_concurrency();
  c.options.threads = cores > 0 ? static_cast<int>(std::min<uint64_t>(cores, kMostThreads)) : 1;
  std::string err;
  if (!parseEvalCommand(std::vector<std::string>(argv + 1, argv + argc), &c, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  switch (c.mode) {
    case EvalMode::kHelp:
      printEvalHelp(out);
      return kExitOk;
    case EvalMode::kVersion:
      out << "vistrel-eval " << kVersionDate << std::endl;
      return kExitOk;
    case EvalMode::kVideo:
      if (!c.video.empty() && !readVideoFrameSize(c.video, &c.groundTruth.frameSize, &err)) {
        out << err << std::endl;
        return kExitFileFailed;
      }
      return scoreOneVideo(c, progress, out);
    case EvalMode::kDataset:
      return scoreDatasetMode(c, progress, out);
    case EvalMode::kMerge:
      return merge(c, out);
    case EvalMode::kCompare:
    case EvalMode::kReport:
      return compareOrReport(c, out);
  }
  return kExitOk;
}

}  // namespace
}  // namespace vistrel

int main(int argc, char** argv) {
  // The console belongs to the program's own lines: OpenCV's log (its
  // decoders' and its own warnings) is off, the decoders' own lines are
  // filtered out of standard error, and everything else still shows.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // The progress line is drawn on the terminal itself: the filter passes on
  // whole lines only.
  const int progressFd = vistrel::progressTerminal();
  vistrel::DecoderChatterFilter filter;
  // Frames are already scored side by side; the library's own threads would
  // only compete with them.
  cv::setNumThreads(1);
  int status = vistrel::kExitFileFailed;
  try {
    status = vistrel::run(argc, argv, progressFd);
  } catch (const cv::Exception& e) {
    std::cout << "OpenCV error: " << e.err << " (in " << e.func << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
  }
  std::cout << std::flush;
  filter.finish();
  return status;
}
