#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "evaluation/ground_truth.h"
#include "readers/dataset_reader.h"
#include "results/summary_merge.h"
#include "scoring/video_scoring.h"
#include "version.h"
#include "vistrel-eval/stderr_filter.h"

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
    DIR/dataset.json; DIR defaults to "metrics". A DIR that holds results
    already is refused; --replace removes those an earlier run wrote first.
Merging run summaries (of Vistrel --metrics or vistrel-eval):
  vistrel-eval merge A.json B.json ... [--out dataset.json] [--force]
    Refuses summaries made with another version, gt_sigma, density, seed or
    jitter, unless --force.
Options:
  --gt-sigma PX   blur of the density made from fixations (default: 2 % of the width)
  --seed N        seed of the random draws of the AUCs (default 0)
  --no-jitter     AUC-Judd without its tie-breaking random values
  --threads N     frames scored at once (default: the number of cores)
  --allow-missing frames or videos present on one side only are expected:
                  status 0 (they are still listed and counted)
  --replace       (with --gt) remove an earlier run's results from DIR first
  --help, --version
Exit status: 0 done, 1 a file could not be read or written, 2 bad command line.
)";

enum class Mode { kHelp, kVersion, kVideo, kDataset, kMerge };

struct Command {
  Mode mode = Mode::kVideo;
  std::string prediction, groundTruthRoot, out;
  GroundTruthSource groundTruth;
  bool hasGroundTruth = false;
  ScoringOptions options;
  std::vector<std::string> summaries;
  bool force = false;
  bool replace = false;       // dataset mode: remove an earlier run's results from --out
  bool allowMissing = false;  // frames or videos on one side only end with status 0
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
    if (word == "--replace" && c->mode != Mode::kMerge) {
      c->replace = true;
      continue;
    }
    if (word == "--allow-missing" && c->mode != Mode::kMerge) {
      c->allowMissing = true;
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
      if (sigma < kLeastGtSigma)
        return reject(
            "--gt-sigma takes at least 0.1 pixels (a narrower Gaussian makes no "
            "density), not \"" +
            value + "\"");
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
      !only("--layout", dataset, "--gt") || !only("--replace", dataset, "--gt"))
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

// The line that ends a run with frames or videos on one side only.
std::string missingLine(int64_t frames, size_t videos) {
  std::string what;
  if (videos > 0) what = std::to_string(videos) + " video" + (videos == 1 ? "" : "s");
  if (frames > 0)
    what += (what.empty() ? "" : " and ") + std::to_string(frames) + " frame" +
            (frames == 1 ? "" : "s");
  return "Not scored, present on one side only: " + what +
         " (listed above); --allow-missing accepts that with status 0";
}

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

int scoreOneVideo(const Command& c, std::ostream& out) {
  VideoScores scores;
  std::string err;
  if (!checkVideoPrefix(c.out, &err)) {
    out << err << std::endl;
    return kExitBadCommandLine;
  }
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
  int status = scores.skippedFrames > 0 ? kExitFileFailed : kExitOk;
  if (scores.framesLeftOut > 0 && !c.allowMissing) {
    out << missingLine(scores.framesLeftOut, 0) << std::endl;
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
bool clearEarlierResults(const Command& c, std::ostream& out) {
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

int scoreDataset(const Command& c, std::ostream& out) {
  DatasetVideos dataset;
  std::string err;
  if (!listDatasetVideos(c.prediction, c.groundTruthRoot, &dataset, &err)) {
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
  const std::string datasetPath = c.out + "/" + kDatasetSummaryName;
  for (const DatasetVideo& v : dataset.videos)
    if (v.name + ".json" == kDatasetSummaryName) {
      out << "A video named " << v.name << " would overwrite " << datasetPath << std::endl;
      return kExitFileFailed;
    }
  if (!clearEarlierResults(c, out)) return kExitFileFailed;

  int status = kExitOk;
  std::vector<std::string> written;
  int64_t framesLeftOut = 0;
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
    framesLeftOut += scores.framesLeftOut;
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
  DatasetSummary merged;
  const DatasetSources sources{c.prediction, c.groundTruthRoot, dataset.predictionOnly,
                               dataset.groundTruthOnly};
  if (!mergeSummaryFiles(written, datasetPath, true, &notes, &err, &merged, sources)) {
    out << err << std::endl;
    return kExitFileFailed;
  }
  for (const std::string& line : notes) out << line << std::endl;
  out << "Wrote the scores of " << written.size() << " video" << (written.size() == 1 ? "" : "s")
      << " and " << datasetPath << std::endl;
  const size_t videosLeftOut = dataset.predictionOnly.size() + dataset.groundTruthOnly.size();
  if ((videosLeftOut > 0 || framesLeftOut > 0) && !c.allowMissing) {
    out << missingLine(framesLeftOut, videosLeftOut) << std::endl;
    status = kExitFileFailed;
  }
  printTable(merged, out);
  return status;
}

int merge(const Command& c, std::ostream& out) {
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

int run(int argc, char** argv) {
  std::ostream& out = std::cout;
  Command c;
  const unsigned cores = std::thread::hardware_concurrency();
  c.options.threads = cores > 0 ? static_cast<int>(std::min<unsigned>(cores, kMaxThreads)) : 1;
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
  vistrel::DecoderChatterFilter filter;
  // Frames are already scored side by side; the library's own threads would
  // only compete with them.
  cv::setNumThreads(1);
  int status = vistrel::kExitFileFailed;
  try {
    status = vistrel::run(argc, argv);
  } catch (const cv::Exception& e) {
    std::cout << "OpenCV error: " << e.err << " (in " << e.func << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << std::endl;
  }
  std::cout << std::flush;
  filter.finish();
  return status;
}
