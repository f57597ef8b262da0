/*
 * Merges the summaries of single runs into one dataset summary and writes it as JSON.
 * mergeSummaryFiles drives the work: it checks the paths, reads the summaries, passes them to
 * mergeSummaries and writes the text that formatDatasetSummary makes. mergeSummaries sorts by
 * name, refuses repeated videos and incomplete runs, compares settings, and adds up the counts
 * only after countsAddUp has tested the main totals for overflow. findEarlierResults stands apart
 * from the merge and splits a folder's result files into those recognised by their content and the
 * rest.
 */
#include "results/summary_merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "evaluation/metric.h"
#include "readers/dataset_reader.h"
#include "results/atomic_file.h"
#include "results/run_files.h"
#include "version.h"

namespace vistrel {

namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN, so a statistic without a value becomes an explicit null.
Json numberOrNull(double v) { return std::isnan(v) ? Json(nullptr) : Json(v); }

// Whether every count the merge adds up (frames, scores per metric, histogram
// bins and their totals) fits in its 64-bit type over all the summaries.
bool countsAddUp(const std::vector<NamedSummary>& summaries) {
  int64_t frames = 0, scored = 0, leftOut = 0;
  std::array<int64_t, kMetricCount> scores{};
  PooledSummary bins;
  uint64_t gazePixels = 0, nonGazePixels = 0;
  bool overflow = false;
  for (const NamedSummary& n : summaries) {
    const RunSummary& s = n.summary;
    // The builtin stores the wrapped sum and returns true on overflow. The flag is only ever
    // or-ed, so one overflow decides the result and the wrapped totals after it do no harm.
    overflow |= __builtin_add_overflow(frames, s.framesProcessed, &frames);
    overflow |= __builtin_add_overflow(scored, s.framesScored, &scored);
    overflow |= __builtin_add_overflow(leftOut, s.framesLeftOut, &leftOut);
    for (int m = 0; m < kMetricCount; ++m)
      overflow |= __builtin_add_overflow(scores[m], s.metrics[m].count, &scores[m]);
    // Histograms are optional; a summary without them takes part in the frame and score counts
    // alone.
    if (!s.pooled) continue;
    for (int v = 0; v < 256; ++v) {
      const uint64_t gaze = s.pooled->gazeHistogram[v], nonGaze = s.pooled->nonGazeHistogram[v];
      overflow |= __builtin_add_overflow(bins.gazeHistogram[v], gaze, &bins.gazeHistogram[v]);
      overflow |=
          __builtin_add_overflow(bins.nonGazeHistogram[v], nonGaze, &bins.nonGazeHistogram[v]);
      // The totals are tested as well as the bins, because 256 bins can each fit in 64 bits while
      // their sum does not.
      overflow |= __builtin_add_overflow(gazePixels, gaze, &gazePixels);
      overflow |= __builtin_add_overflow(nonGazePixels, nonGaze, &nonGazePixels);
    }
  }
  return !overflow;
}

// Weighs one metric two ways: once per video and once per frame. Take video A with scores 1 and 3
// (count 2, mean 2, squared deviation 2) and video B with the single score 5. The video mean is (2
// + 5) / 2 = 3.5, the frame mean (4 + 5) / 3 = 3. The squares are 1 * 2 + 2 * 1 for A and 1 * 4
// for B, 8 in all, so frameStd is sqrt(8 / 2) = 2, the same as from 1, 3 and 5 directly.
DatasetMetric mergeMetric(const std::vector<NamedSummary>& summaries, int m) {
  DatasetMetric d;
  std::vector<double> means;
  double sum = 0;
  for (const NamedSummary& n : summaries) {
    const MetricSummary& s = n.summary.metrics[m];
    // A video without a score for this metric has a NaN mean, which would turn the results of all
    // the others into NaN.
    if (s.count == 0) continue;
    means.push_back(s.mean);
    d.frames += s.count;
    sum += s.sum;
  }
  const MetricSummary overVideos = summarize(means);
  d.videos = overVideos.count;
  // With no scores the NaN defaults stay in place, and the division by d.frames below is not
  // reached.
  if (d.videos == 0) return d;
  d.videoMean = overVideos.mean;
  d.videoStd = overVideos.std;
  d.frameMean = sum / d.frames;
  if (d.frames > 1) {
    // Each video's squared deviations about its own mean, plus its frames'
    // shift from the mean of all frames.
    double squares = 0;
    for (const NamedSummary& n : summaries) {
      const MetricSummary& s = n.summary.metrics[m];
      if (s.count == 0) continue;
      // The deviation of a single score is NaN, and zero times NaN is still NaN, so such a video
      // must skip this term and add only its shift.
      if (s.count > 1) squares += (s.count - 1) * s.std * s.std;
      squares += s.count * (s.mean - d.frameMean) * (s.mean - d.frameMean);
    }
    d.frameStd = std::sqrt(squares / (d.frames - 1));
  }
  return d;
}

}  // namespace

// The prefix keeps a ground truth and an input video with the same path from giving equal texts.
std::string videoOf(const RunSummary& s) {
  if (s.video) return *s.video;
  if (s.groundTruth) return "ground truth " + *s.groundTruth;
  return "";
}

// The result is built in a local and moved to the caller at the very end, so a refused merge
// leaves *dataset as it was. force lifts only the refusals made through differ; repeated videos,
// incomplete runs and overflowing counts are refused regardless.
bool mergeSummaries(std::vector<NamedSummary> summaries, bool force, DatasetSummary* dataset,
                    std::string* err) {
  if (summaries.empty()) {
    if (err) *err = "No summary to merge";
    return false;
  }
  // The order fixes which summary counts as the first in comparisons and messages, and the order
  // in which floating-point sums are taken. Sorting must therefore come before everything below.
  std::stable_sort(
      summaries.begin(), summaries.end(),
      [](const NamedSummary& a, const NamedSummary& b) { return naturalLess(a.name, b.name); });
  // Two models' scores of one video, or one summary under two names, would
  // count the video twice.
  // One file under two spellings (relative and absolute, through a link) is
  // one video too, where the path leads to a file from here.
  std::map<std::string, std::string> videos;
  std::map<std::pair<dev_t, ino_t>, std::string> files;
  for (const NamedSummary& n : summaries) {
    const std::string video = videoOf(n.summary);
    if (video.empty()) continue;
    // emplace keeps an existing entry, so for a repeated text the iterator leads to the summary
    // that had it earlier, which the message then names.
    const auto [it, added] = videos.emplace(video, n.name);
    std::string earlier = it->second;
    struct stat st;
    // A non-empty videoOf means that one of the two is set, so groundTruth can be read when video
    // is not.
    const std::string& path = n.summary.video ? *n.summary.video : *n.summary.groundTruth;
    // Only a text not met before needs the file comparison; a repeated one is refused already.
    // Device and inode catch the same file behind a different path.
    if (added && ::stat(path.c_str(), &st) == 0) {
      const auto [file, first] = files.emplace(std::make_pair(st.st_dev, st.st_ino), n.name);
      if (first) continue;
      earlier = file->second;
    } else if (added) {
      // The path leads nowhere from this machine, so the comparison by text is all there is and
      // the summary passes.
      continue;
    }
    if (err)
      *err = "Summaries " + earlier + " and " + n.name + " are of the same video (" +
             shownInMessage(video) + "); merge takes one summary per video";
    return false;
  }
  // A run that stopped on a failure has the scores of part of its video.
  for (const NamedSummary& n : summaries)
    if (!n.summary.completed) {
      if (err)
        *err = "Summary " + n.name + " is of a run that did not complete (\"completed\": false)";
      return false;
    }
  DatasetSummary d;
  // A reference into the sorted vector, which must not be reordered or resized from here on.
  const NamedSummary& first = summaries.front();
  // Two summaries that differ in what: refused, or with --force noted once.
  const auto differ = [&](const std::string& what, const std::string& a, const std::string& aText,
                          const std::string& b, const std::string& bText) {
    if (!force) {
      if (err)
        *err = "Summaries " + a + " and " + b + " differ in " + what + " (" +
               shownInMessage(aText) + " and " + shownInMessage(bText) +
               "); --force merges them anyway";
      return false;
    }
    // The callers leave their loop after the first difference they find, so a setting is listed
    // once however many summaries disagree on it.
    d.differing.push_back(what);
    return true;
  };
  const auto expected = sharedSettingTexts(first.summary.settings);
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, text] = expected[i];
    for (const NamedSummary& n : summaries) {
      // The lists are matched by position: entry i must be the same setting for each summary, as
      // only the values are compared, not the names.
      const std::string value = sharedSettingTexts(n.summary.settings)[i].second;
      if (value == text) continue;
      if (!differ(name, first.name, text, n.name, value)) return false;
      break;
    }
  }
  // Fixations of gaze files taken two ways, or with two lifts, are not the
  // same ground truth (not a shared setting: only gaze summaries have it).
  const auto fixationsText = [](const RunSummary& s) {
    // Missing values become text too, so two summaries that record nothing agree, while one that
    // records a lift differs from one that does not.
    if (!s.fixations && !s.gazeLift) return std::string("not recorded");
    return s.fixations.value_or("not recorded") + ", lift " +
           (s.gazeLift ? formatNumber(*s.gazeLift) : std::string("not recorded"));
  };
  // A run that scored no frame (no gaze data) took no fixations: it agrees
  // with any. The first summary that scored frames sets the definition.
  const NamedSummary* reference = nullptr;
  for (const NamedSummary& n : summaries) {
    if (!n.summary.fixations && n.summary.framesScored == 0) continue;
    if (!reference) reference = &n;
    const std::string text = fixationsText(reference->summary), value = fixationsText(n.summary);
    if (value == text) continue;
    if (!differ("fixations", reference->name, text, n.name, value)) return false;
    break;
  }
  // The negatives of shuffled AUC, and the model itself (Vistrel's weights),
  // change what a number means.
  const auto negativesText = [](const RunSummary& s) {
    // An unset value counts as own_video, so a summary that leaves it out agrees with one that
    // spells it out.
    return s.saucNegatives.value_or("own_video");
  };
  for (const NamedSummary& n : summaries) {
    const std::string text = negativesText(first.summary), value = negativesText(n.summary);
    if (value == text) continue;
    if (!differ("sauc_negatives", first.name, text, n.name, value)) return false;
    break;
  }
  const auto weightsText = [](const Weights& w) {
    // The weights are compared as text with 12 significant digits, so differences beyond that
    // precision do not count.
    std::string text;
    for (const auto& [name, value] : weightValues(w))
      text += (text.empty() ? "" : ", ") + std::string(name) + " " + formatNumber(value);
    return text;
  };
  const NamedSummary* weighted = nullptr;
  for (const NamedSummary& n : summaries) {
    // Summaries without weights are passed over, not treated as different; the first one that has
    // them sets the text to compare with.
    if (!n.summary.weights) continue;
    if (!weighted) weighted = &n;
    const std::string text = weightsText(*weighted->summary.weights);
    const std::string value = weightsText(*n.summary.weights);
    if (value == text) continue;
    if (!differ("weights", weighted->name, text, n.name, value)) return false;
    break;
  }
  // Left unset when the reference records neither value, so that "not recorded" alone does not
  // reach the output.
  if (reference && (reference->summary.fixations || reference->summary.gazeLift))
    d.fixations = fixationsText(reference->summary);
  d.saucNegatives = first.summary.saucNegatives;
  if (weighted) d.weights = weighted->summary.weights;
  // This must precede the loop below, which adds without checks: signed overflow there would be
  // undefined.
  if (!countsAddUp(summaries)) {
    if (err) *err = "The counts of these summaries add up to more than a 64-bit count holds";
    return false;
  }
  d.settings = first.summary.settings;
  Metric pooled;
  for (const NamedSummary& n : summaries) {
    d.summaries.push_back(n.name);
    d.framesProcessed += n.summary.framesProcessed;
    d.framesScored += n.summary.framesScored;
    d.framesFlatPrediction += n.summary.framesFlatPrediction;
    d.framesEmptyDensity += n.summary.framesEmptyDensity;
    d.framesLeftOut += n.summary.framesLeftOut;
    if (n.summary.pooled) {
      // Histograms are added, not AUC values averaged: the AUC of the pooled pixels does not
      // follow from the AUC of each video.
      pooled.add(Metric(n.summary.pooled->gazeHistogram, n.summary.pooled->nonGazeHistogram));
      ++d.pooledSummaries;
    }
  }
  for (int m = 0; m < kMetricCount; ++m) d.metrics[m] = mergeMetric(summaries, m);
  // Without histograms pooled stays unset, and the JSON then has no "pooled" block.
  if (d.pooledSummaries > 0) d.pooled = pooledSummary(pooled);
  *dataset = std::move(d);
  return true;
}

// The JSON type keeps keys in the order they are inserted, so the order of these assignments is
// the order in the file; moving one changes the bytes written.
std::string formatDatasetSummary(const DatasetSummary& d) {
  const auto differs = [&](const char* name) {
    return std::find(d.differing.begin(), d.differing.end(), name) != d.differing.end();
  };
  // After a forced merge the settings hold the first summary's values. A setting listed as
  // differing is written as null instead, since that value does not speak for the whole dataset.
  const auto shared = [&](const char* name, Json value) {
    return differs(name) ? Json(nullptr) : value;
  };
  Json root;
  root["program"] = kProgramEval;
  root["version"] = kVersionDate;
  if (d.sources) {
    root["prediction_root"] = d.sources->predictionRoot;
    root["ground_truth_root"] = d.sources->groundTruthRoot;
  }
  root["summaries"] = d.summaries;
  root["videos"] = d.summaries.size();
  if (d.sources)
    root["videos_left_out"] = Json{{"without_ground_truth", d.sources->withoutGroundTruth},
                                   {"without_prediction", d.sources->withoutPrediction}};
  root["frames_processed"] = d.framesProcessed;
  root["frames_scored"] = d.framesScored;
  root["frames_flat_prediction"] = d.framesFlatPrediction;
  root["frames_without_density"] = d.framesEmptyDensity;
  root["frames_left_out"] = d.framesLeftOut;
  const SharedSettings& s = d.settings;
  root["settings"] = Json{
      {"version", shared("version", s.version)},
      {"gt_sigma", shared("gt_sigma", s.gtSigma ? Json(*s.gtSigma) : Json("auto"))},
      {"density", shared("density", s.density)},
      {"seed", shared("seed", s.seed)},
      {"jitter", shared("jitter", s.jitter)},
  };
  // Written only when set, so that the usual dataset summary is unchanged.
  if (d.fixations || differs("fixations"))
    root["settings"]["fixations"] = shared("fixations", d.fixations.value_or(""));
  // The second condition covers a first summary that records no negatives while a later one
  // differs: the key still appears, as null.
  if (d.saucNegatives || differs("sauc_negatives"))
    root["settings"]["sauc_negatives"] =
        shared("sauc_negatives", d.saucNegatives.value_or("own_video"));
  // Weights can be listed as differing only when a summary records some, and d.weights is then
  // set, so no test of differs is needed here.
  if (d.weights) {
    Json weights;
    for (const auto& [name, value] : weightValues(*d.weights)) weights[name] = value;
    root["settings"]["weights"] = shared("weights", weights);
  }
  Json metrics;
  for (int m = 0; m < kMetricCount; ++m) {
    const DatasetMetric& one = d.metrics[m];
    metrics[kMetricNames[m]] = Json{{"video_mean", numberOrNull(one.videoMean)},
                                    {"video_std", numberOrNull(one.videoStd)},
                                    {"videos", one.videos},
                                    {"frame_mean", numberOrNull(one.frameMean)},
                                    {"frame_std", numberOrNull(one.frameStd)},
                                    {"frames", one.frames}};
  }
  root["metrics"] = metrics;
  if (d.pooled) {
    root["pooled"] = Json{{"summaries", d.pooledSummaries},
                          {"global_auc", d.pooled->globalAuc},
                          {"gaze_histogram", d.pooled->gazeHistogram},
                          {"non_gaze_histogram", d.pooled->nonGazeHistogram}};
  }
  return root.dump(2) + "\n";
}

// Works on the text of the paths alone, so links are not followed and the files need not exist.
// For /data/runs/a.json and the output /data/out/dataset.json the name is ../runs/a.json. The
// absolute path is used when no relative one can be formed.
std::string summaryName(const std::string& path, const std::string& outputPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = fs::absolute(path, ec).lexically_normal();
  const fs::path folder = fs::absolute(outputPath, ec).lexically_normal().parent_path();
  const fs::path relative = file.lexically_relative(folder);
  return relative.empty() ? file.string() : relative.string();
}

bool checkMergePaths(const std::vector<std::string>& paths, const std::string& outputPath,
                     std::string* err) {
  const auto fail = [&](const std::string& line) {
    if (err) *err = line;
    return false;
  };
  // The last component is empty for a path that ends in a slash, as well as for an empty path.
  const std::string last = std::filesystem::path(outputPath).filename().string();
  if (outputPath.empty() || last.empty() || last == "." || last == "..")
    return fail("Cannot write " + outputPath + ": it names a folder, not a file");
  struct stat st;
  const auto identity = [&](const std::string& path, std::pair<dev_t, ino_t>* id) {
    // stat follows links, so a link and its target give the same pair. False means that the path
    // could not be examined, and id is then not set.
    if (::stat(path.c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
  };
  // Named relative to its own folder, the output is reduced to its file name, in the same form as
  // the summary names it is compared with below.
  const std::string outputName = summaryName(outputPath, outputPath);
  std::map<std::string, std::string> byName;
  std::map<std::pair<dev_t, ino_t>, std::string> byIdentity;
  for (const std::string& path : paths) {
    const std::string name = summaryName(path, outputPath);
    // The names are normalized, so a.json and ./a.json clash here even if neither exists.
    if (!byName.emplace(name, path).second) return fail("Summary " + path + " is given twice");
    std::pair<dev_t, ino_t> id;
    const bool exists = identity(path, &id);
    if (name == outputName || outputThatIsInput({path}, {outputPath}))
      return fail(path + " is both a summary to merge and the output");
    // This comes after the test against the output, so that a clash by name is reported for a
    // missing file too. Without an identity there is nothing more to compare.
    if (!exists) continue;
    const auto [it, added] = byIdentity.emplace(id, path);
    if (!added) return fail("Summary " + path + " is the same file as " + it->second);
  }
  return mayReplace(outputPath, err);
}

bool mergeSummaryFiles(const std::vector<std::string>& paths, const std::string& outputPath,
                       bool force, std::vector<std::string>* notes, std::string* err,
                       DatasetSummary* merged, const std::optional<DatasetSources>& sources) {
  // Runs before any summary is read or folder made, so a refusal here leaves the disk unchanged.
  if (!checkMergePaths(paths, outputPath, err)) return false;
  std::vector<NamedSummary> summaries;
  for (const std::string& path : paths) {
    NamedSummary n;
    n.name = summaryName(path, outputPath);
    if (!readRunSummary(path, &n.summary, err)) return false;
    summaries.push_back(std::move(n));
  }
  int64_t endedEarly = 0;
  // Counted now because the vector is moved into mergeSummaries below and cannot be used
  // afterwards.
  for (const NamedSummary& n : summaries) endedEarly += n.summary.endedEarly;
  DatasetSummary dataset;
  if (!mergeSummaries(std::move(summaries), force, &dataset, err)) return false;
  // Set after the merge, which replaces the whole of dataset when it succeeds.
  dataset.sources = sources;
  if (endedEarly > 0)
    notes->push_back(std::to_string(endedEarly) + " of " + std::to_string(paths.size()) +
                     " summaries are of videos that ended before the frames they announced "
                     "(\"ended_early\")");
  if (!dataset.differing.empty()) {
    std::string names;
    for (const std::string& name : dataset.differing) names += (names.empty() ? "" : ", ") + name;
    notes->push_back("Merged although the summaries differ in " + names + " (written as null in " +
                     outputPath + ")");
  }
  // No note is given when none of the summaries carries histograms: pooled is then unset.
  if (dataset.pooled && dataset.pooledSummaries < static_cast<int64_t>(paths.size()))
    notes->push_back("Pooled global AUC over the " + std::to_string(dataset.pooledSummaries) +
                     " of " + std::to_string(paths.size()) +
                     " summaries that carry pooled histograms");
  // The folders made for the output, deepest first, go again if it cannot be
  // written: a failed merge leaves nothing behind.
  std::vector<std::filesystem::path> made;
  std::error_code ec;
  for (std::filesystem::path folder = std::filesystem::path(outputPath).parent_path();
       !folder.empty() && !std::filesystem::exists(folder, ec); folder = folder.parent_path()) {
    // Collected before anything is created, since afterwards new and old folders look alike. For
    // out/a/b/dataset.json with only out present, the list is out/a/b, then out/a.
    made.push_back(folder);
    // The root is its own parent, so without this stop the loop might not end. A relative path
    // ends by running out of components.
    if (folder == folder.parent_path()) break;
  }
  const std::string folder = std::filesystem::path(outputPath).parent_path().string();
  if (!folder.empty() && !ensureFolder(folder, "Output folder", err)) return false;
  if (writeFileAtomically(outputPath, formatDatasetSummary(dataset), err)) {
    // The caller gets the dataset only once the file is written; the text was made before this
    // move empties the local.
    if (merged) *merged = std::move(dataset);
    return true;
  }
  // rmdir removes empty folders only, so one that has gained other content stays. A parent is
  // empty only after its child is gone, hence the deepest first.
  for (const std::filesystem::path& made1 : made) ::rmdir(made1.c_str());
  return false;
}

bool findEarlierResults(const std::string& folder, EarlierResults* found, std::string* err) {
  namespace fs = std::filesystem;
  *found = {};
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (err) *err = "Cannot read folder " + folder + ": " + ec.message();
    return false;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (name[0] != '.' && (ext == ".json" || ext == ".csv")) names.push_back(name);
  }
  // A directory is listed in no set order; sorting makes both lists repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (fs::path(folder) / name).string();
    // Stays false unless the content proves otherwise, so a file that cannot be read or parsed
    // ends up among the others.
    bool ours = false;
    // symlink_status looks at the link itself, so a symbolic link counts among the others even
    // when its target is a result file of this program.
    if (fs::is_regular_file(fs::symlink_status(path, ec))) {
      std::ifstream in(path, std::ios::binary);
      if (fs::path(name).extension() == ".csv") {
        std::string first;
        // Its rows name their prediction files, or (before they did) not.
        ours = std::getline(in, first) &&
               (first == metricsCsvHeader() || first == metricsCsvHeader() + ",file");
      } else {
        std::ostringstream text;
        text << in.rdbuf();
        RunSummary summary;
        // With exceptions turned off, malformed text gives a discarded value, for which
        // is_object() is false.
        const Json j = Json::parse(text.str(), nullptr, false);
        // The order of these tests matters: looking up a missing key with [] in a const object is
        // undefined, so contains must come first.
        const bool dataset = j.is_object() && j.contains("program") &&
                             j["program"] == kProgramEval && j.contains("summaries");
        // No error text is asked for: a file that does not parse as a run summary is not a failure
        // here, just not ours.
        ours = dataset || (parseRunSummary(text.str(), path, &summary, nullptr) &&
                           summary.program == kProgramEval);
      }
    }
    (ours ? found->ours : found->others).push_back(name);
  }
  return true;
}

}  // namespace vistrel
