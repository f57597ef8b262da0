#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

#include "readers/dataset_reader.h"
#include "results/summary_merge.h"
#include "scoring/compare.h"
#include "scoring/video_scoring.h"
#include "version.h"

namespace vistrel {
namespace {

const int kExitOk = 0;
const int kExitFileFailed = 1;
const int kExitBadCommandLine = 2;

const char* const kDefaultPrefix = "metrics";
const char* const kDefaultDatasetFolder = "metrics";
const char* const kDefaultMergeOutput = "dataset.json";
const char* const kDatasetSummaryName = "dataset.json";
const double kMaxGtSigma = 1000;
const double kMaxFps = 1000;
const int kMaxThreads = 256;

const char* const kHelp =
    R"(vistrel-eval: scores saliency maps against eye-tracking ground truth with
AUC-Judd, AUC-Borji, shuffled AUC, NSS, CC, SIM and KLD.

One video:
  vistrel-eval --pred MAPS GROUND-TRUTH [--out PREFIX] [options]
    GROUND-TRUTH is one of
      --fixations MAPS [--density MAPS]   fixation maps (non-zero = fixation), and
                                          the dataset's density maps for CC, SIM, KLD
      --fixation-table FILE [--first-frame 0|1]
                                          CSV with the columns frame, x, y [, subject]
      --gaze DIR --fps F                  a gaze folder as Vistrel -c reads it
    MAPS is a folder (its images in natural name order: 2.png before 10.png),
    or a folder and a file-name prefix: out/maps/sm_ takes out/maps/sm_*.
    Writes PREFIX.csv (one row per frame) and PREFIX.json (the summary);
    PREFIX defaults to "metrics".
A dataset:
  vistrel-eval --pred ROOT --gt ROOT [--layout videos] [--out DIR] [options]
    Each sub-folder of both roots is a video: GT/<video>/fixation/ (with
    GT/<video>/maps/ as density) or GT/<video>/ itself, PRED/<video>/ (or
    PRED/<video>/maps/). Writes DIR/<video>.csv, DIR/<video>.json and
    DIR/dataset.json; DIR defaults to "metrics".
Merging run summaries (of Vistrel --metrics or vistrel-eval):
  vistrel-eval merge A.json B.json ... [--out dataset.json] [--force]
    Refuses summaries made with another version, gt_sigma, density, seed or
    jitter, unless --force.
Comparing models (and baselines) on one dataset:
  vistrel-eval compare --gt ROOT --model NAME=ROOT[:PREFIX] --model ... --out DIR
                       [--reference NAME] [--baseline centre|prior|humans ...]
                       [--sauc-negatives same-video|other-videos] [--first-frame 0|1]
    Ground truth as in dataset mode, or ROOT/<video>.csv fixation tables (a
    subject column tells each fixation's viewer; humans needs it). Writes
    DIR/<model>/ as dataset mode does, and DIR/scores.csv, summary.csv,
    tests.csv, table.md, table.tex and report.html; prints the table.
The report of a dataset-mode folder:
  vistrel-eval report DIR
Options:
  --gt-sigma PX   blur of the density made from fixations (default: 2 % of the width)
  --seed N        seed of the random draws of the AUCs (default 0)
  --no-jitter     AUC-Judd without its tie-breaking random values
  --threads N     frames scored at once (default: the number of cores)
  --help, --version
Exit status: 0 done, 1 a file could not be read or written, 2 bad command line.
)";

enum class Mode { kHelp, kVersion, kVideo, kDataset, kMerge, kCompare, kReport };

struct Command {
  Mode mode = Mode::kVideo;
  std::string prediction, groundTruthRoot, out;
  GroundTruthSource groundTruth;
  bool hasGroundTruth = false;
  ScoringOptions options;
  std::vector<std::string> summaries;
  bool force = false;
  CompareOptions compare;
};

bool readWhole(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// A positive number up to max, in plain decimal notation.
bool readPositive(const std::string& text, double max, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(v > 0) || !(v <= max)) return false;
  *out = v;
  return true;
}

std::string numberText(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The numeric options every scoring mode shares; false with err when the
// value is not allowed.
bool readScoringOption(const std::string& word, const std::string& value, ScoringOptions* options,
                       std::string* err);

// Parses compare's options (after the word compare) into *c.
bool parseCompare(const std::vector<std::string>& args, Command* c, std::string* err) {
  const auto reject = [&](const std::string& line) {
    *err = line;
    return false;
  };
  CompareOptions& o = c->compare;
  std::set<std::string> seen;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool repeatable = word == "--model" || word == "--baseline";
    if (!repeatable && seen.count(word)) return reject(word + " is given twice");
    seen.insert(word);
    if (word == "--no-jitter") {
      o.scoring.jitter = false;
      continue;
    }
    static const std::set<std::string> kOptions = {
        "--gt",          "--model",    "--out",  "--reference", "--baseline", "--sauc-negatives",
        "--first-frame", "--gt-sigma", "--seed", "--threads"};
    if (!kOptions.count(word)) {
      if (word.compare(0, 1, "-") != 0)
        return reject("Unexpected argument \"" + word + "\" (options come as --name value)");
      return reject("Unknown option " + word +
                    " for compare (vistrel-eval --help lists the options)");
    }
    if (i + 1 >= args.size()) return reject(word + " needs a value");
    const std::string& value = args[++i];
    if (word == "--gt") {
      o.groundTruthRoot = value;
    } else if (word == "--model") {
      ModelSource m;
      if (!parseModelArgument(value, &m, err)) return false;
      o.models.push_back(m);
    } else if (word == "--out") {
      if (value.empty()) return reject("--out needs a non-empty path");
      o.out = value;
    } else if (word == "--reference") {
      o.reference = value;
    } else if (word == "--baseline") {
      Baseline b;
      if (value == "centre" || value == "center") {
        b = Baseline::kCentre;
      } else if (value == "prior") {
        b = Baseline::kPrior;
      } else if (value == "humans") {
        b = Baseline::kHumans;
      } else {
        return reject("--baseline takes centre, prior or humans, not \"" + value + "\"");
      }
      if (std::find(o.baselines.begin(), o.baselines.end(), b) != o.baselines.end())
        return reject("--baseline " + value + " is given twice");
      o.baselines.push_back(b);
    } else if (word == "--sauc-negatives") {
      if (value == "same-video") {
        o.negatives = ShuffledNegatives::kSameVideo;
      } else if (value == "other-videos") {
        o.negatives = ShuffledNegatives::kOtherVideos;
      } else {
        return reject("--sauc-negatives takes same-video or other-videos, not \"" + value + "\"");
      }
    } else if (word == "--first-frame") {
      if (value != "0" && value != "1")
        return reject("--first-frame takes 0 or 1, not \"" + value + "\"");
      o.firstFrame = value == "1";
    } else if (!readScoringOption(word, value, &o.scoring, err)) {
      return false;
    }
  }
  if (o.groundTruthRoot.empty()) return reject("compare needs --gt, the ground truth's root");
  if (o.models.empty()) return reject("compare needs at least one --model NAME=ROOT[:PREFIX]");
  if (o.out.empty()) return reject("compare needs --out, the folder to write into");
  c->mode = Mode::kCompare;
  return true;
}

bool readScoringOption(const std::string& word, const std::string& value, ScoringOptions* options,
                       std::string* err) {
  const auto reject = [&](const std::string& line) {
    *err = line;
    return false;
  };
  if (word == "--gt-sigma") {
    double sigma = 0;
    if (!readPositive(value, kMaxGtSigma, &sigma))
      return reject("--gt-sigma takes a number of pixels above 0 and at most " +
                    numberText(kMaxGtSigma) + ", not \"" + value + "\"");
    options->gtSigma = sigma;
  } else if (word == "--seed") {
    if (!readWhole(value, &options->seed))
      return reject("--seed takes a whole number from 0 to 18446744073709551615, not \"" + value +
                    "\"");
  } else if (word == "--threads") {
    uint64_t threads = 0;
    if (!readWhole(value, &threads) || threads < 1 || threads > kMaxThreads)
      return reject("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) +
                    ", not \"" + value + "\"");
    options->threads = static_cast<int>(threads);
  }
  return true;
}

// Parses the command line into *c. Returns false with err, the line to print.
bool parseCommand(const std::vector<std::string>& args, Command* c, std::string* err) {
  const auto reject = [&](const std::string& line) {
    *err = line;
    return false;
  };
  if (args.empty()) return reject("Nothing to do (vistrel-eval --help shows how to use it)");
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return c->mode = Mode::kHelp, true;
    if (a == "--version") return c->mode = Mode::kVersion, true;
  }
  if (args[0] == "compare") return parseCompare(args, c, err);
  if (args[0] == "report") {
    if (args.size() != 2) return reject("report takes one folder: vistrel-eval report DIR");
    c->mode = Mode::kReport;
    c->out = args[1];
    return true;
  }
  std::set<std::string> seen;
  size_t i = 0;
  if (args[0] == "merge") {
    c->mode = Mode::kMerge;
    c->out = kDefaultMergeOutput;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (c->mode == Mode::kMerge && word.compare(0, 2, "--") != 0) {
      c->summaries.push_back(word);
      continue;
    }
    if (seen.count(word)) return reject(word + " is given twice");
    seen.insert(word);
    if (word == "--no-jitter" && c->mode != Mode::kMerge) {
      c->options.jitter = false;
      continue;
    }
    if (word == "--force" && c->mode == Mode::kMerge) {
      c->force = true;
      continue;
    }
    static const std::set<std::string> kVideoOptions = {
        "--pred",     "--fixations", "--density", "--fixation-table", "--first-frame",
        "--gaze",     "--fps",       "--gt",      "--layout",         "--out",
        "--gt-sigma", "--seed",      "--threads"};
    const bool known = c->mode == Mode::kMerge ? word == "--out" : kVideoOptions.count(word) > 0;
    if (!known) {
      if (word.compare(0, 1, "-") != 0)
        return reject("Unexpected argument \"" + word + "\" (options come as --name value)");
      return reject("Unknown option " + word + (c->mode == Mode::kMerge ? " for merge" : "") +
                    " (vistrel-eval --help lists the options)");
    }
    if (i + 1 >= args.size()) return reject(word + " needs a value");
    const std::string& value = args[++i];
    if (word == "--out") {
      if (value.empty()) return reject("--out needs a non-empty path");
      c->out = value;
    } else if (word == "--pred") {
      c->prediction = value;
    } else if (word == "--fixations" || word == "--fixation-table" || word == "--gaze") {
      if (c->hasGroundTruth || seen.count("--gt"))
        return reject("Give one ground truth: --fixations, --fixation-table, --gaze or --gt");
      c->hasGroundTruth = true;
      c->groundTruth.path = value;
      c->groundTruth.kind = word == "--fixations"        ? GroundTruthSource::Kind::kFixationMaps
                            : word == "--fixation-table" ? GroundTruthSource::Kind::kFixationTable
                                                         : GroundTruthSource::Kind::kGaze;
    } else if (word == "--gt") {
      if (c->hasGroundTruth)
        return reject("Give one ground truth: --fixations, --fixation-table, --gaze or --gt");
      c->groundTruthRoot = value;
    } else if (word == "--density") {
      c->groundTruth.density = value;
    } else if (word == "--first-frame") {
      if (value != "0" && value != "1")
        return reject("--first-frame takes 0 or 1, not \"" + value + "\"");
      c->groundTruth.firstFrame = value == "1";
    } else if (word == "--fps") {
      double fps = 0;
      if (!readPositive(value, kMaxFps, &fps))
        return reject("--fps takes a frame rate above 0 and at most " + numberText(kMaxFps) +
                      ", not \"" + value + "\"");
      c->groundTruth.fps = static_cast<float>(fps);
    } else if (word == "--layout") {
      if (value != "videos") return reject("--layout takes \"videos\", not \"" + value + "\"");
    } else if (word == "--gt-sigma") {
      double sigma = 0;
      if (!readPositive(value, kMaxGtSigma, &sigma))
        return reject("--gt-sigma takes a number of pixels above 0 and at most " +
                      numberText(kMaxGtSigma) + ", not \"" + value + "\"");
      c->options.gtSigma = sigma;
    } else if (word == "--seed") {
      if (!readWhole(value, &c->options.seed))
        return reject("--seed takes a whole number from 0 to 18446744073709551615, not \"" + value +
                      "\"");
    } else if (word == "--threads") {
      uint64_t threads = 0;
      if (!readWhole(value, &threads) || threads < 1 || threads > kMaxThreads)
        return reject("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) +
                      ", not \"" + value + "\"");
      c->options.threads = static_cast<int>(threads);
    }
  }

  if (c->mode == Mode::kMerge) {
    if (c->summaries.empty()) return reject("merge needs at least one summary file");
    std::set<std::string> names;
    const std::string output = summaryName(c->out, c->out);
    for (const std::string& path : c->summaries) {
      if (!names.insert(summaryName(path, c->out)).second)
        return reject("Summary " + path + " is given twice");
      if (summaryName(path, c->out) == output)
        return reject(path + " is both a summary to merge and the output");
    }
    return true;
  }
  if (c->prediction.empty()) return reject("--pred is missing: the folder of the maps to score");
  const bool dataset = seen.count("--gt") > 0;
  if (!dataset && !c->hasGroundTruth)
    return reject("No ground truth: give --fixations, --fixation-table, --gaze or --gt");
  const auto only = [&](const char* option, bool allowed, const char* with) {
    if (seen.count(option) && !allowed)
      return reject(std::string(option) + " goes only with " + with);
    return true;
  };
  using Kind = GroundTruthSource::Kind;
  const Kind kind = c->groundTruth.kind;
  if (!only("--density", c->hasGroundTruth && kind == Kind::kFixationMaps, "--fixations") ||
      !only("--first-frame", c->hasGroundTruth && kind == Kind::kFixationTable,
            "--fixation-table") ||
      !only("--fps", c->hasGroundTruth && kind == Kind::kGaze, "--gaze") ||
      !only("--layout", dataset, "--gt"))
    return false;
  if (c->hasGroundTruth && kind == Kind::kGaze && !seen.count("--fps"))
    return reject("--gaze needs --fps, the frame rate of the video the maps come from");
  c->mode = dataset ? Mode::kDataset : Mode::kVideo;
  if (c->out.empty()) c->out = dataset ? kDefaultDatasetFolder : kDefaultPrefix;
  return true;
}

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

int scoreOneVideo(const Command& c, std::ostream& out) {
  VideoScores scores;
  std::string err;
  if (!scoreVideo(c.prediction, c.groundTruth, c.options, &scores, &err)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  for (const std::string& line : scores.notes) out << line << std::endl;
  out << progressLine(c.prediction, scores) << std::endl;
  if (!writeVideoScores(c.out, scores, &err)) {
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

int scoreDataset(const Command& c, std::ostream& out) {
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
    if (!writeVideoScores(prefix, scores, &err)) {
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

int merge(const Command& c, std::ostream& out) {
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
  Command c;
  const unsigned cores = std::thread::hardware_concurrency();
  c.options.threads = cores > 0 ? static_cast<int>(std::min<unsigned>(cores, kMaxThreads)) : 1;
  c.compare.scoring.threads = c.options.threads;
  std::string err;
  if (!parseCommand(std::vector<std::string>(argv + 1, argv + argc), &c, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
  switch (c.mode) {
    case Mode::kHelp:
      out << kHelp << std::flush;
      return kExitOk;
    case Mode::kVersion:
      out << "vistrel-eval " << kVersionDate << std::endl;
      return kExitOk;
    case Mode::kVideo:
      return scoreOneVideo(c, out);
    case Mode::kDataset:
      return scoreDataset(c, out);
    case Mode::kMerge:
      return merge(c, out);
    case Mode::kCompare:
    case Mode::kReport: {
      const auto say = [&out](const std::string& line) { out << line << std::endl; };
      if (c.mode == Mode::kReport)
        return writeDatasetReport(c.out, say, &err) ? kExitOk
                                                    : (out << err << std::endl, kExitFileFailed);
      int status = kExitOk;
      if (!runComparison(c.compare, say, &status, &err)) {
        out << err << std::endl;
        return kExitFileFailed;
      }
      return status;
    }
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
