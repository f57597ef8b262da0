#include <malloc.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "cues/faces.h"
#include "results/atomic_file.h"
#include "results/auc_files.h"
#include "readers/gaze_records.h"
#include "evaluation/metric.h"
#include "results/run_summary.h"
#include "run/cli.h"
#include "run/frame_loop.h"
#include "run/pipeline.h"
#include "run/probe.h"
#include "run/video_io.h"
#include "settings.h"
#include "version.h"

namespace vistrel {
namespace {

const int kExitOk = 0;
const int kExitRunFailed = 1;
const int kExitBadCommandLine = 2;

// The evaluation files' names inside the AUC folder.
const char* const kAucFolder = "AUC";
// The metric files' name under --out.
const char* const kMetricsName = "metrics";

// Creates dir and any missing folder above it; false (with the reason) when
// it is still not a folder.
bool ensureFolder(const std::string& dir, std::string* reason) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (std::filesystem::is_directory(dir)) return true;
  *reason = ec ? ec.message() : "not a folder";
  return false;
}

// The run's summary as its JSON file holds it.
RunSummary summaryOf(const Settings& s, const RunContext& ctx, const RunStats& stats,
                     const FrameRecorder& recorder, const Metric& M, double wallSeconds) {
  RunSummary r;
  r.program = kProgramVistrel;
  r.version = kVersionDate;
  r.video = s.dataPath;
  r.framesProcessed = stats.imagesCounter;
  r.framesScored = recorder.metricScores().framesScored();
  r.weights = FusionWeights{s.w_globalContrast, s.w_gaussianDist, s.w_face, s.w_movement};
  if (s.gtSigma > 0) r.gtSigma = s.gtSigma;
  r.gtSigmaPixels = ctx.gtSigmaPixels;
  r.seed = s.seed;
  r.jitter = s.jitter;
  r.metrics = recorder.metricScores().summaries();
  if (hasGazeData(s)) r.pooled = pooledSummary(M);
  r.wallSeconds = wallSeconds;
  return r;
}

// Writes the metric rows and then the summary, which is the run's last file:
// its presence means the run completed.
bool writeMetricFiles(const std::string& prefix, const std::string& csv, const RunSummary& summary,
                      std::string* err) {
  const std::string folder = std::filesystem::path(prefix).parent_path().string();
  std::string reason;
  if (!folder.empty() && !ensureFolder(folder, &reason)) {
    *err = "Metrics folder cannot be created: " + folder + " (" + reason + ")";
    return false;
  }
  return writeFileAtomically(prefix + ".csv", csv, err) &&
         writeRunSummary(prefix + ".json", summary, err);
}

// Where a run's results go: beside the input and in ./AUC/, or all under --out.
// metricsPrefix is empty when no metric files are written.
struct ResultPaths {
  std::string video, aucFolder, metricsPrefix;
};

ResultPaths resultPaths(const Settings& s) {
  ResultPaths p;
  if (s.outDir.empty()) {
    p.video = outputName(s.dataPath);
    p.aucFolder = std::string("./") + kAucFolder;
  } else {
    const std::filesystem::path out(s.outDir);
    p.video = (out / outputName(std::filesystem::path(s.dataPath).filename().string())).string();
    p.aucFolder = (out / kAucFolder).string();
    p.metricsPrefix = (out / kMetricsName).string();
  }
  if (!s.metricsPrefix.empty()) p.metricsPrefix = s.metricsPrefix;
  return p;
}

// --probe: one line on each video for batch scripts that size their
// requests; 1 when a video cannot be opened (its line says so).
int probeVideos(const CommandLine& c, std::ostream& out) {
  int status = kExitOk;
  for (const std::string& path : c.probeVideos) {
    VideoProbe p;
    std::string err;
    if (probeVideo(path, c.settings, &p, &err)) {
      out << probeLine(path, p) << std::endl;
    } else {
      out << err << " video=" << path << std::endl;
      status = kExitRunFailed;
    }
  }
  return status;
}

// --check-options: the refusal line alone, or the options given.
int checkOptions(const CommandLine& c, ParseOutcome outcome, const std::string& err,
                 std::ostream& out) {
  if (outcome == ParseOutcome::Rejected || outcome == ParseOutcome::TooManyWords) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  out << checkedOptionsLine(c) << std::endl;
  return kExitOk;
}

int run(int argc, char** argv) {
  std::ostream& out = std::cout;
  CommandLine command;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string err;
  const ParseOutcome outcome = parseArguments(args, &command, &err);
  // What scripts read is their line alone, without the banner.
  if (command.checkOnly) return checkOptions(command, outcome, err, out);
  if (outcome == ParseOutcome::Version) {
    printVersion(out);
    return kExitOk;
  }
  if (outcome == ParseOutcome::Probe) return probeVideos(command, out);
  if (outcome == ParseOutcome::OutputNames) {
    for (const std::string& path : command.nameVideos)
      out << "name=" << resultName(path) << " video=" << path << std::endl;
    return kExitOk;
  }

  printBanner(out);
  switch (outcome) {
    case ParseOutcome::Usage:
      outputHowToUse(out);
      return kExitOk;
    case ParseOutcome::Help:
      printHelp(out);
      return kExitOk;
    case ParseOutcome::Rejected:
      out << err << std::endl;
      outputHowToUse(out);
      return kExitBadCommandLine;
    case ParseOutcome::TooManyWords:
      outputHowToUse(out);
      return kExitBadCommandLine;
    case ParseOutcome::Version:
    case ParseOutcome::Probe:
    case ParseOutcome::OutputNames:
    case ParseOutcome::Run:
      break;
  }
  const Settings& settings = command.settings;

  // Everything a run needs from outside is read and checked before any video
  // is opened, so that a bad input never truncates an earlier output.
  std::vector<POI> ellipseList;
  std::vector<std::string> gazeMessages;
  if (hasGazeData(settings)) {
    std::vector<std::string> csvPaths;
    if (!listGazeFiles(settings.csvPath, &csvPaths, &err)) {
      out << err << std::endl;
      return kExitBadCommandLine;
    }
    ellipseList = loadGazeRecords(csvPaths, &gazeMessages);
  }
  FaceCascades cascades;
  const std::vector<std::string> cascadeDirs = {".", VISTREL_DATA_DIR};
  if (settings.w_face != 0 && !loadFaceCascades(&cascades, cascadeDirs, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  for (const auto& [folder, what] :
       {std::pair{settings.mapsDir, "Maps"}, std::pair{settings.outDir, "Output"}}) {
    std::string reason;
    if (!folder.empty() && !ensureFolder(folder, &reason)) {
      out << what << " folder cannot be created: " << folder << " (" << reason << ")" << std::endl;
      return kExitBadCommandLine;
    }
  }
  const ResultPaths paths = resultPaths(settings);

  printSettings(out, settings);
  const auto started = std::chrono::steady_clock::now();

  cv::VideoCapture cap;
  InputVideo input;
  OutputVideo outputVideo;
  const bool inputOpened = openInput(settings.dataPath, settings.maxFrames, &cap, &input, &err);
  bool outputOpened = false;
  if (!inputOpened) {
    out << err << std::endl;
  } else {
    if (!isPlausibleFps(input.reportedFps))
      out << "Frame rate " << input.reportedFps << " of the input is not plausible; the output is "
          << "written at " << kFallbackFps << " fps" << std::endl;
    out << "Opening video: " << paths.video << std::endl;
    outputOpened = outputVideo.open(paths.video, input.fps, input.frameSize, &err);
    if (!outputOpened) out << err << std::endl;
  }
  out << "Processing..." << std::endl;
  for (const std::string& line : gazeMessages) out << line << std::endl;

  int framesToProcess = 0;
  if (inputOpened && outputOpened)
    framesToProcess = input.announced.known     ? input.announced.count
                      : settings.maxFrames >= 0 ? settings.maxFrames
                                                : INT_MAX;
  Metric M;
  const VideoGeometry geometry{input.fps, input.frameSize, framesToProcess};
  const RunContext ctx(settings, geometry, std::move(ellipseList),
                       settings.w_face != 0 ? &cascades : nullptr, !paths.metricsPrefix.empty());
  FrameRecorder recorder(settings.mapsDir, hasGazeData(settings), M);
  const int announcedFrames = input.announced.known ? input.announced.count : 0;
  const RunStats stats =
      runPipeline(cap, outputVideo, framesToProcess, announcedFrames, ctx, cascadeDirs, recorder,
                  planThreads(settings.threads, input.frameSize), out);
  bool videoWritten = true;
  if (outputOpened && !outputVideo.finish(&err)) {
    out << err << std::endl;
    videoWritten = false;
  }

  out << "Writing global AUC..." << std::endl;
  std::string reason;
  bool resultsOk = true;
  if (!ensureFolder(paths.aucFolder, &reason)) {
    out << "AUC folder cannot be created: " << paths.aucFolder << " (" << reason << ")"
        << std::endl;
    resultsOk = false;
  }
  if (!drawGlobalAUCplot(M, paths.aucFolder + "/" + kAucPlotFile, &err)) {
    out << err << std::endl;
    resultsOk = false;
  }
  if (!saveAUC(M, paths.aucFolder + "/" + kAucValueFile, &err)) {
    out << err << std::endl;
    resultsOk = false;
  }

  if (!paths.metricsPrefix.empty()) {
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const RunSummary summary = summaryOf(settings, ctx, stats, recorder, M, wallSeconds);
    if (!writeMetricFiles(paths.metricsPrefix, recorder.metricsCsv(), summary, &err)) {
      out << err << std::endl;
      resultsOk = false;
    }
  }

  out << "Number of processed frames per one second: "
      << static_cast<float>(stats.imagesCounter) / stats.totalTime << std::endl;
  out << "Total time: " << stats.totalTime << " [s] " << std::endl;

  const bool videosOk = inputOpened && outputOpened && videoWritten && !stats.failed;
  return videosOk && resultsOk && !recorder.mapsFailed() ? kExitOk : kExitRunFailed;
}

}  // namespace
}  // namespace vistrel

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Every frame takes and frees the same large buffers. By default the
  // allocator gives them back to the system and takes them again page by
  // page, which costs more than much of the work done in them; it keeps up to
  // 32 MB instead (buffers above 32 MB, as in 4K frames, still go back at
  // once). One pool for all threads: a frame's buffers are freed by another
  // thread than the one that made them, and pools per thread would each keep
  // their own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
#endif
  // The console belongs to the tool's own report; the library's warnings about
  // backends it tried would only bury it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // Nor do the decoder's complaints while a damaged file is read back.
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  try {
    return vistrel::run(argc, argv);
  } catch (const cv::Exception& e) {
    std::cout << "OpenCV error: " << e.err << " (in " << e.func << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
  }
  return vistrel::kExitRunFailed;
}
