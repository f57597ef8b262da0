/*
 * Takes the videos through scoreVideo one at a time and turns each result into said lines, files
 * and an entry of the result. The merge works from the .json paths gathered on the way, so it has
 * to come after the loop. Everything collects in a local result that reaches the caller only when
 * all files were written.
 */
#include "scoring/dataset_scoring.h"

#include <iomanip>
#include <sstream>

#include "results/run_summary.h"

namespace vistrel {

std::string progressLine(const std::string& name, const VideoScores& v) {
  // A stream fixes the seconds at two decimals, where std::to_string would print six.
  std::ostringstream seconds;
  seconds << std::fixed << std::setprecision(2) << v.summary.wallSeconds;
  std::string line = name + ": " + std::to_string(v.summary.framesProcessed) + " frames, " +
                     std::to_string(v.summary.framesScored) + " scored, ";
  if (v.skippedFrames > 0) line += std::to_string(v.skippedFrames) + " left out, ";
  return line + seconds.str() + " s";
}

bool scoreDataset(const std::vector<VideoToScore>& videos, const DatasetScoring& how,
                  const std::function<void(const std::string&)>& say, DatasetScores* scores,
                  std::string* err) {
  DatasetScores out;
  const std::string lead = how.label.empty() ? "" : how.label + "/";
  std::vector<std::string> written;
  for (const VideoToScore& v : videos) {
    // A fresh copy for each video keeps one video's negatives or frame callback from carrying over
    // to the next.
    ScoringOptions options = how.options;
    if (v.shuffledNegatives) options.shuffledNegatives = v.shuffledNegatives;
    if (how.frameDone) options.frameDone = how.frameDone(v.name);
    VideoScores one;
    std::string why;
    const bool scored = scoreVideo(v.prediction, v.groundTruth, options, &one, &why);
    // Called before the outcome is looked at, so progress also moves on past a video that failed.
    if (how.videoDone) how.videoDone();
    if (!scored) {
      say(lead + v.name + ": " + why);
      out.unread = true;
      continue;
    }
    // Has to be set before writeMetricFiles is given the summary.
    if (!how.saucNegatives.empty()) one.summary.saucNegatives = how.saucNegatives;
    for (const std::string& line : one.notes) say(lead + v.name + ": " + line);
    say(progressLine(lead + v.name, one));
    if (one.skippedFrames > 0 || one.unreadGazeFiles > 0) out.unread = true;
    out.framesLeftOut += one.framesLeftOut;
    const std::string prefix = how.out + "/" + v.name;
    if (!writeMetricFiles(prefix, one.table, one.summary, err)) return false;
    written.push_back(prefix + ".json");
    // Moves the scores away, so whatever reads them stays above this line.
    out.videos.emplace(v.name, std::move(one));
  }
  if (!written.empty()) {
    // The videos were all scored with the same settings; only the source of
    // the density can differ between them, and the merge says so.
    std::vector<std::string> notes;
    if (!mergeSummaryFiles(written, how.out + "/dataset.json", true, &notes, err, &out.merged,
                           how.sources))
      return false;
    for (const std::string& line : notes) say(how.label.empty() ? line : how.label + ": " + line);
  }
  *scores = std::move(out);
  return true;
}

}  // namespace vistrel
