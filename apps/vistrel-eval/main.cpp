#include <fcntl.h>
#include <unistd.h>

#include <iomanip>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

#include "cli/numbers.h"
#include "readers/dataset_reader.h"
#include "results/run_summary.h"
#include "results/summary_merge.h"
#include "scoring/compare.h"
#include "scoring/video_scoring.h"
#include "version.h"
#include "vistrel-eval/eval_command.h"

namespace vistrel {
namespace {

const int kExitOk = 0;
const int kExitFileFailed = 1;
const int kExitBadCommandLine = 2;

const char* const kDatasetSummaryName = "dataset.json";

std::string secondsText(double seconds) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(2) << seconds;
  return s.str();
}

// "NAME: 20 frames, 18 scored, 0.05 s" (and the frames left out, if any).
std::string progressLine(const std::string& name, const VideoScores& v) {
  std::string line = name + ": " + std::to_string(v.summary.framesProcessed) + " frames, " +
                     std::to_string(v.summary.framesScored) + " scored, ";
  if (v.skippedFrames > 0) line += std::to_string(v.skippedFrames) + " left out, ";
  return line + secondsText(v.summary.wallSeconds) + " s";
}

int scoreOneVideo(const EvalCommand& c, std::ostream& out) {
  VideoScores scores;
  std::string err;
  if (!scoreVideo(c.prediction, c.groundTruth, c.options, &scores, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  for (const std::string& line : scores.notes) out << line << std::endl;
  out << progressLine(c.prediction, scores) << std::endl;
  if (!writeMetricFiles(c.out, scores.table, scores.summary, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  out << "Wrote " << c.out << ".csv and " << c.out << ".json" << std::endl;
  return scores.skippedFrames > 0 ? kExitFileFailed : kExitOk;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

int scoreDataset(const EvalCommand& c, std::ostream& out) {
  DatasetVideos dataset;
  std::string err;
  if (!listDatasetVideos(c.prediction, c.groundTruthRoot, &dataset, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  if (!dataset.predictionOnly.empty())
    out << "Not scored, no ground truth: " << joinNames(dataset.predictionOnly) << std::endl;
  if (!dataset.groundTruthOnly.empty())
    out << "Not scored, no prediction: " << joinNames(dataset.groundTruthOnly) << std::endl;
  if (dataset.videos.empty()) {
    out << "No video is in both " << c.prediction << " and " << c.groundTruthRoot << std::endl;
    return kExitFileFailed;
  }
  const std::string datasetPath = c.out + "/" + kDatasetSummaryName;
  for (const DatasetVideo& v : dataset.videos)
    if (v.name + ".json" == kDatasetSummaryName) {
      out << "A video named " << v.name << " would overwrite " << datasetPath << std::endl;
      return kExitFileFailed;
    }

  int status = kExitOk;
  std::vector<std::string> written;
  for (const DatasetVideo& v : dataset.videos) {
    GroundTruthSource gt;
    gt.kind = GroundTruthSource::Kind::kFixationMaps;
    gt.path = v.fixations;
    gt.density = v.density;
    VideoScores scores;
    if (!scoreVideo(v.prediction, gt, c.options, &scores, &err)) {
      out << v.name << ": " << err << std::endl;
      status = kExitFileFailed;
      continue;
    }
    for (const std::string& line : scores.notes) out << v.name << ": " << line << std::endl;
    out << progressLine(v.name, scores) << std::endl;
    if (scores.skippedFrames > 0) status = kExitFileFailed;
    const std::string prefix = c.out + "/" + v.name;
    if (!writeMetricFiles(prefix, scores.table, scores.summary, &err)) {
      out << err << std::endl;
      return kExitFileFailed;
    }
    written.push_back(prefix + ".json");
  }
  if (written.empty()) {
    out << "No video could be scored: no " << datasetPath << std::endl;
    return kExitFileFailed;
  }
  // The videos were all scored with the same settings; only the source of
  // the density can differ between them, and the merge says so.
  std::vector<std::string> notes;
  if (!mergeSummaryFiles(written, datasetPath, true, &notes, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  for (const std::string& line : notes) out << line << std::endl;
  out << "Wrote the scores of " << written.size() << " video" << (written.size() == 1 ? "" : "s")
      << " and " << datasetPath << std::endl;
  return status;
}

int merge(const EvalCommand& c, std::ostream& out) {
  std::vector<std::string> notes;
  std::string err;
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
  const bool done = c.mode == EvalMode::kReport ? writeDatasetReport(c.out, say, &err)
                                                : runComparison(c.compare, say, &status, &err);
  if (!done) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  return status;
}

// The image decoders also complain about a damaged file on standard error;
// the program's own line on standard output already names the file. So
// standard error goes nowhere, except the reports of a sanitized build.
void keepDecodersQuiet() {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
#ifdef __SANITIZE_ADDRESS__
  const intptr_t reports = ::dup(STDERR_FILENO);
  if (reports >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(reports));
#endif
  ::dup2(devNull, STDERR_FILENO);
  ::close(devNull);
}

int run(int argc, char** argv) {
  std::ostream& out = std::cout;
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
      return scoreOneVideo(c, out);
    case EvalMode::kDataset:
      return scoreDataset(c, out);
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
  // The console belongs to the program's own lines.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  vistrel::keepDecodersQuiet();
  // Frames are already scored side by side; the library's own threads would
  // only compete with them.
  cv::setNumThreads(1);
  try {
    return vistrel::run(argc, argv);
  } catch (const cv::Exception& e) {
    std::cout << "OpenCV error: " << e.err << " (in " << e.func << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
  }
  return vistrel::kExitFileFailed;
}
