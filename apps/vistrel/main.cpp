#include <malloc.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "cues/faces.h"
#include "evaluation/metric.h"
#include "readers/gaze_records.h"
#include "results/atomic_file.h"
#include "results/auc_files.h"
#include "results/maps_manifest.h"
#include "results/run_files.h"
#include "results/run_summary.h"
#include "run/cli.h"
#include "run/frame_recorder.h"
#include "run/pipeline.h"
#include "run/probe.h"
#include "run/run_context.h"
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

// The folders the face cascades are looked for in, in order.
const std::vector<std::string>& cascadeDirs() {
  static const std::vector<std::string> kDirs = cascadeSearchDirs(VISTREL_DATA_DIR);
  return kDirs;
}

// Everything a run needs from outside, read and checked before any video is
// opened, so that a bad input never truncates an earlier output.
struct RunInputs {
  std::vector<POI> ellipseList;
  std::vector<std::string> gazeMessages;  // printed once the run starts
  int unreadGazeFiles = 0;                // skipped or read only in part: the run ends with 1
  FaceCascades cascades;                  // loaded when the face weight is not 0
  ResultPaths paths;
  FolderClaim mapsClaim, outClaim;  // --maps and --out, held for the whole run
};

// Reads the gaze folder and the cascades and creates the folders named on the
// command line. False with err, the line to print, at the first that fails.
bool prepareRun(const Settings& s, RunInputs* in, std::string* err) {
  if (hasGazeData(s)) {
    std::vector<std::string> csvPaths;
    if (!listGazeFiles(s.csvPath, &csvPaths, err)) return false;
    in->ellipseList = loadGazeRecords(csvPaths, &in->gazeMessages, &in->unreadGazeFiles);
  }
  if (s.w_face != 0 && !loadFaceCascades(&in->cascades, cascadeDirs(), err)) return false;
  in->paths = resultPaths(s);
  // No result replaces what the run reads (a metrics prefix inside the gaze
  // folder, an output video that is the input).
  const ResultPaths& p = in->paths;
  std::vector<std::string> outputs{p.video, p.aucFolder + "/" + kAucPlotFile,
                                   p.aucFolder + "/" + kAucValueFile};
  if (!p.metricsPrefix.empty()) {
    outputs.push_back(p.metricsPrefix + ".csv");
    outputs.push_back(p.metricsPrefix + ".json");
  }
  if (!s.mapsDir.empty()) outputs.push_back(s.mapsDir + "/" + kMapsManifestName);
  std::vector<std::string> inputs{s.dataPath};
  if (hasGazeData(s)) inputs.push_back(s.csvPath);
  if (!checkOutputsAreNotInputs(inputs, outputs, err)) return false;
  if (!s.mapsDir.empty() && !ensureFolder(s.mapsDir, "Maps folder", err)) return false;
  if (!s.outDir.empty() && !ensureFolder(s.outDir, "Output folder", err)) return false;
  // One run at a time writes a folder: two would mix their maps, and leave a
  // maps.json that claims the other run's maps.
  if (!s.mapsDir.empty() && !in->mapsClaim.claim(s.mapsDir, err)) return false;
  std::error_code ec;
  const bool sameFolder =
      !s.mapsDir.empty() && std::filesystem::equivalent(s.outDir, s.mapsDir, ec);
  return s.outDir.empty() || sameFolder || in->outClaim.claim(s.outDir, err);
}

// The run's two videos and how many frames to take from the input.
struct RunVideos {
  cv::VideoCapture cap;
  InputVideo input;
  OutputVideo output;
  bool opened = false;  // both videos are open
  int framesToProcess = 0;
  int announcedFrames = 0;  // 0: the input announces no count
};

// Opens the input and then the output video at outputPath, printing the
// lines of the videos' Part; a video that cannot be opened leaves no frame
// to process.
void openVideos(const Settings& s, const std::string& outputPath, RunVideos* v, std::ostream& out) {
  std::string err;
  if (!openInput(s.dataPath, s.maxFrames, &v->cap, &v->input, &err)) {
    // Stored transcripts hold the first line as it is; the second says why.
    out << err << std::endl;
    out << "Video cannot be opened: " << s.dataPath << " (" << whyNotAVideo(s.dataPath) << ")"
        << std::endl;
    return;
  }
  const InputVideo& in = v->input;
  if (!isPlausibleFps(in.reportedFps))
    out << "Frame rate " << in.reportedFps << " of the input is not plausible; the output is "
        << "written at " << kFallbackFps << " fps" << std::endl;
  out << "Opening video: " << outputPath << std::endl;
  if (in.announced.known) v->announcedFrames = in.announced.count;
  if (!v->output.open(outputPath, in.fps, in.frameSize, &err)) {
    out << err << std::endl;
    return;
  }
  v->opened = true;
  v->framesToProcess = in.announced.known ? in.announced.count
                       : s.maxFrames >= 0 ? s.maxFrames
                                          : INT_MAX;
}

// The run's summary as its JSON file holds it.
RunSummary summaryOf(const Settings& s, const RunContext& ctx, const FrameRecorder& recorder,
                     const Metric& M, const InputVideo& input, const RunStats& stats) {
  RunSummary r;
  if (input.header.known) r.framesAnnounced = input.header.count;
  r.endedEarly = stats.endedEarly;
  r.program = kProgramVistrel;
  r.settings.version = kVersionDate;
  if (s.gtSigma > 0) r.settings.gtSigma = s.gtSigma;
  r.settings.seed = s.seed;
  r.settings.jitter = s.jitter;
  r.video = s.dataPath;
  if (hasGazeData(s)) r.gaze = s.csvPath;
  r.weights = static_cast<const Weights&>(s);
  r.gtSigmaPixels = ctx.gtSigmaPixels;
  setScores(recorder.scores(), &r);
  if (hasGazeData(s)) {
    r.gazeLift = s.gazeLift;
    r.fixations = kGazeFixationsDefinition;
    r.pooled = pooledSummary(M);
  }
  return r;
}

// Writes the AUC files and, when they are asked for, the metric files, whose
// summary is the run's last file and says whether the run completed (the
// videos and the frames did, framesOk, and every result before it was
// written). Prints a line for each file that fails; returns whether all
// were written.
bool writeResults(const Settings& s, const ResultPaths& paths, const RunContext& ctx,
                  const FrameRecorder& recorder, const Metric& M, const InputVideo& input,
                  const RunStats& stats, bool framesOk,
                  std::chrono::steady_clock::time_point started, std::ostream& out) {
  out << "Writing global AUC..." << std::endl;
  std::string err;
  bool ok = true;
  const auto check = [&](bool written) {
    if (!written) out << err << std::endl;
    ok = ok && written;
  };
  check(ensureFolder(paths.aucFolder, "AUC folder", &err));
  check(drawGlobalAUCplot(M, paths.aucFolder + "/" + kAucPlotFile, &err));
  check(saveAUC(M, paths.aucFolder + "/" + kAucValueFile, &err));
  // Fixations were laid out for metric files or fixation maps.
  if (ctx.fixations) out << gazeFixationsLine(s.gazeLift) << std::endl;
  if (paths.metricsPrefix.empty()) return ok;

  RunSummary summary = summaryOf(s, ctx, recorder, M, input, stats);
  summary.completed = framesOk && ok && !recorder.mapsFailed();
  summary.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  check(writeMetricFiles(paths.metricsPrefix, recorder.scores(), summary, &err));
  return ok;
}

// A run of Vistrel once the command line is read: preparing, running the
// frames and writing the results.
int runVideo(const Settings& settings, std::ostream& out) {
  RunInputs inputs;
  std::string err;
  if (!prepareRun(settings, &inputs, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  printSettings(out, settings);
  const auto started = std::chrono::steady_clock::now();
  RunVideos videos;
  openVideos(settings, inputs.paths.video, &videos, out);
  out << "Processing..." << std::endl;
  for (const std::string& line : inputs.gazeMessages) out << line << std::endl;

  Metric M;
  const InputVideo& input = videos.input;
  const RunContext ctx(
      settings, {input.fps, input.frameSize, videos.framesToProcess}, std::move(inputs.ellipseList),
      settings.w_face != 0 ? &inputs.cascades : nullptr, !inputs.paths.metricsPrefix.empty());
  FrameRecorder recorder(settings.mapsDir, hasGazeData(settings), M);
  const RunStats stats =
      runPipeline(videos.cap, videos.output, videos.framesToProcess, videos.announcedFrames, ctx,
                  recorder, planThreads(settings.threads, input.frameSize), out);
  bool videosOk = videos.opened && !stats.failed;
  if (videos.opened && !videos.output.finish(&err)) {
    out << err << std::endl;
    videosOk = false;
  }
  // A stream that opened but gave no frame (a header alone) was not processed.
  if (videos.opened && stats.imagesCounter == 0) {
    out << "No frame could be read from " << settings.dataPath << ": the run did not complete"
        << std::endl;
    videosOk = false;
  }
  // The maps folder says it is complete only after a run that went through
  // every frame and wrote every map; before the summary, which then vouches
  // for it too.
  if (videosOk && !recorder.mapsFailed() &&
      !recorder.finishMaps(settings.dataPath, stats.endedEarly, &err)) {
    out << err << std::endl;
    videosOk = false;
  }

  const bool resultsOk =
      writeResults(settings, inputs.paths, ctx, recorder, M, input, stats, videosOk, started, out);
  // No frame in no time is 0 / 0, printed as "nan" on every machine (the
  // quotient's own sign bit differs between processors).
  const float rate = static_cast<float>(stats.imagesCounter) / stats.totalTime;
  out << "Number of processed frames per one second: "
      << (std::isnan(rate) ? std::numeric_limits<float>::quiet_NaN() : rate) << std::endl;
  out << "Total time: " << stats.totalTime << " [s] " << std::endl;
  // A gaze file skipped or read in part was named when it happened; the run
  // went on without it, but its results lack that viewer.
  const bool gazeOk = inputs.unreadGazeFiles == 0;
  return videosOk && resultsOk && gazeOk && !recorder.mapsFailed() ? kExitOk : kExitRunFailed;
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

  return runVideo(settings, out);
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
