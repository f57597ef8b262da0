#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "cues/faces.h"
#include "evaluation/gaze_records.h"
#include "evaluation/metric.h"
#include "run/cli.h"
#include "run/frame_loop.h"
#include "run/video_io.h"
#include "settings.h"

namespace vistrel {
namespace {

const int kExitOk = 0;
const int kExitRunFailed = 1;
const int kExitBadCommandLine = 2;

// Creates dir, and any missing folder above it; false when it is still not a folder.
bool ensureFolder(const std::string& dir, std::string& reason) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    reason = "not a folder";
    return false;
  }
  const size_t slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !ensureFolder(dir.substr(0, slash), reason))
    return false;
  if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return true;
  reason = std::strerror(errno);
  return false;
}

int run(int argc, char** argv) {
  std::ostream& out = std::cout;
  printBanner(out);

  Settings settings;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parseArguments(args, settings);
  switch (parsed.outcome) {
    case ParseOutcome::Usage:
      outputHowToUse(out);
      return kExitOk;
    case ParseOutcome::Help:
      printHelp(out);
      return kExitOk;
    case ParseOutcome::Version:
      printVersion(out);
      return kExitOk;
    case ParseOutcome::Rejected:
      for (const std::string& line : parsed.messages) out << line << std::endl;
      outputHowToUse(out);
      return kExitBadCommandLine;
    case ParseOutcome::Run:
      break;
  }

  // Everything a run needs from outside is checked before any video is opened.
  std::vector<std::string> csvPaths;
  if (hasGazeData(settings) && !listGazeFiles(settings.csvPath, csvPaths)) {
    out << "Gaze folder cannot be opened: " << settings.csvPath << std::endl;
    return kExitBadCommandLine;
  }
  FaceCascades cascades;
  if (settings.w_face != 0) {
    std::string error;
    if (!loadFaceCascades(cascades, {".", VISTREL_DATA_DIR}, error)) {
      out << error << std::endl;
      return kExitBadCommandLine;
    }
  }
  if (!settings.mapsDir.empty()) {
    std::string reason;
    if (!ensureFolder(settings.mapsDir, reason)) {
      out << "Maps folder cannot be created: " << settings.mapsDir << " (" << reason << ")"
          << std::endl;
      return kExitBadCommandLine;
    }
  }

  printSettings(out, settings);

  cv::VideoCapture cap;
  cv::VideoWriter outputVideo;
  const OpenedVideos videos = readFiles(settings, cap, outputVideo, out);
  out << "Processing..." << std::endl;

  Metric M;
  RunContext ctx;
  ctx.settings = &settings;
  ctx.fps = videos.fps;
  ctx.M = &M;
  ctx.cascades = &cascades;
  if (hasGazeData(settings)) ctx.ellipseList = loadGazeRecords(csvPaths, out);

  const RunStats stats =
      runFrameLoop(cap, outputVideo, videos.framesToProcess, videos.announcedFrames, ctx, out);
  outputVideo.release();

  std::string reason;
  const bool folderReady = ensureFolder("./AUC", reason);
  const bool plotWritten = M.drawGlobalAUCplot("./AUC/globalAUC.jpg");
  if (!plotWritten) out << "Cannot write ./AUC/globalAUC.jpg" << std::endl;
  const bool valueWritten = M.saveAUC("./AUC/globalAUCvalue.txt");
  if (!valueWritten) out << "Cannot write ./AUC/globalAUCvalue.txt" << std::endl;

  out << "Number of processed frames per one second: "
      << static_cast<float>(stats.imagesCounter) / stats.totalTime << std::endl;
  out << "Total time: " << stats.totalTime << " [s] " << std::endl;

  const bool videosOk = videos.inputOpened && videos.outputOpened && !stats.failed;
  const bool resultsOk = folderReady && plotWritten && valueWritten && !ctx.mapWriteFailed;
  return videosOk && resultsOk ? kExitOk : kExitRunFailed;
}

}  // namespace
}  // namespace vistrel

int main(int argc, char** argv) {
  // The console belongs to the tool's own report; the library's warnings about
  // backends it tried would only bury it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  try {
    return vistrel::run(argc, argv);
  } catch (const cv::Exception& e) {
    std::cout << "OpenCV error: " << e.err << " (in " << e.func << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
  }
  return vistrel::kExitRunFailed;
}
