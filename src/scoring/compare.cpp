#include "scoring/compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "codecs/library_codecs.h"
#include "evaluation/gaze_sample.h"
#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "readers/dataset_reader.h"
#include "readers/fixation_table.h"
#include "readers/gaze_records.h"
#include "results/atomic_file.h"
#include "results/run_summary.h"
#include "results/score_table.h"
#include "results/summary_merge.h"
#include "scoring/baselines.h"
#include "scoring/dataset_scoring.h"
#include "scoring/statistics.h"
#include "version.h"

namespace vistrel {

namespace {

namespace fs = std::filesystem;
using MetricRow = std::array<double, kMetricCount>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool fail(std::string* err, const std::string& line) {
  if (err) *err = line;
  return false;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// "a, b, c and 2 more": the first names of a list.
std::string firstNames(const std::vector<std::string>& names, size_t shown = 3) {
  std::vector<std::string> first(names.begin(), names.begin() + std::min(shown, names.size()));
  std::string text = joinNames(first);
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

std::string plural(int64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Statistics are written with every digit a double holds; NaN as an empty field.
std::string fullDigits(double v) {
  if (std::isnan(v)) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Scores as the per-video CSV writes them.
std::string csvDigits(double v) { return std::isnan(v) ? "" : formatNumber(v); }

// A field of the long CSV, quoted when it holds a comma, quote or line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

using Json = nlohmann::ordered_json;

const char* const kOutputFiles[] = {"scores.csv", "summary.csv", "tests.csv",
                                    "table.md",   "table.tex",   "report.html"};
// The folder of the report's strips (kStripFolder's first part): a name no
// model may take.
const char* const kReportFolder = "report";

// One frame's row of a per-video score file.
struct FrameRow {
  int frame = 0;     // its number
  MetricRow values;  // NaN for none
  std::string file;  // the map's file name as the CSV names it ("" for none)
};

// The scores of one row of the table (a model or a baseline) on the
// compared videos: [video] the frames with a row of its CSV, by increasing
// number, so that memory follows the frames scored, not their numbers.
struct RowScores {
  std::string name;
  std::vector<std::vector<FrameRow>> frames;  // [video][i]
  // [video]: the frame number the report's per-frame curves start from (0 in
  // a comparison, whose rows pair frames by number).
  std::vector<int> first;
  std::array<uint64_t, 256> fixated{}, other{};  // ROC counts over every scored frame
  bool roc = false;
  std::vector<char> rocVideos;  // [video]: some frame of it is in the ROC counts
  // [video][i]: a model's map of the i-th frame of the video's strip (no path:
  // none), read again when the strip is drawn, so that no thumbnail is held
  // for the rest of the run.
  std::vector<std::vector<MapFrame>> stripMaps;
};

// The frames' metric values of one video, by frame number, from a per-video
// CSV into video v of the row: each frame's prediction file as the CSV names
// it ("" for none). The report's curves start from the video's first row when
// fromFirstRow (one model's report, which pairs nothing), else from frame 0.
void framesOfCsv(const std::string& csv, size_t v, RowScores* row, bool fromFirstRow = false) {
  std::vector<int> frames;
  std::vector<MetricRow> values;
  std::vector<std::string> names;
  if (!parseMetricsCsv(csv, &frames, &values, &names)) return;
  std::vector<FrameRow> rows(frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    rows[i] = {frames[i], values[i], i < names.size() ? names[i] : ""};
  // A frame given twice keeps its last row.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FrameRow& a, const FrameRow& b) { return a.frame < b.frame; });
  std::vector<FrameRow> unique;
  for (FrameRow& r : rows) {
    if (!unique.empty() && unique.back().frame == r.frame) unique.pop_back();
    unique.push_back(std::move(r));
  }
  if (row->first.size() < row->frames.size()) row->first.resize(row->frames.size(), 0);
  row->first[v] = fromFirstRow && !unique.empty() ? unique.front().frame : 0;
  row->frames[v] = std::move(unique);
}

// A row over V videos, without scores yet.
RowScores emptyRow(const std::string& name, size_t V) {
  RowScores row;
  row.name = name;
  row.frames.resize(V);
  row.stripMaps.resize(V);
  row.rocVideos.assign(V, 0);
  return row;
}

// Everything known of one video's ground truth. Its frames k = 0 .. frames - 1
// are a table's or gaze folder's frames up to its last with a fixation, or a
// folder's fixation maps in name order; only those with fixations take memory,
// so that it follows the fixations, not the largest frame number.
struct VideoTruth {
  std::string name;
  GroundTruthSource source;
  bool loaded = false;
  cv::Size size;
  int frames = 0;
  int64_t firstNumber = 0;       // tables, gaze: frame k is numbered k + firstNumber
  std::vector<int64_t> numbers;  // fixation maps: [k] its number, as the CSVs write it
  std::vector<int> fixated;      // [i]: the frames with fixations, increasing
  std::vector<std::vector<cv::Point>> points;                // [i]
  std::vector<std::vector<std::vector<cv::Point>>> viewers;  // [i][viewer]; with subjects
  size_t viewerCount = 0;
  std::vector<std::string> densityPaths;  // [k] when the dataset has them
  bool subjects = false;

  // Frame k's number as the CSVs write it.
  int64_t number(int k) const { return numbers.empty() ? k + firstNumber : numbers[k]; }
  // The frame numbered n, or -1.
  int frameOfNumber(int64_t n) const {
    if (numbers.empty())
      return n - firstNumber >= 0 && n - firstNumber < frames ? static_cast<int>(n - firstNumber)
                                                              : -1;
    // Maps' numbers increase with k (groundTruthFrameNumbers).
    const auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
    return at == numbers.end() || *at != n ? -1 : static_cast<int>(at - numbers.begin());
  }
  // The place of frame k among fixated, or -1.
  int slotOf(int k) const {
    const auto at = std::lower_bound(fixated.begin(), fixated.end(), k);
    return at == fixated.end() || *at != k ? -1 : static_cast<int>(at - fixated.begin());
  }
  const std::vector<cv::Point>& pointsOf(int k) const {
    static const std::vector<cv::Point> kNone;
    const int slot = slotOf(k);
    return slot < 0 ? kNone : points[slot];
  }
  // Frame k's points of each viewer (viewerCount lists).
  std::vector<std::vector<cv::Point>> viewersOf(int k) const {
    const int slot = slotOf(k);
    return slot < 0 ? std::vector<std::vector<cv::Point>>(viewerCount) : viewers[slot];
  }
  VideoFixations fixations() const { return VideoFixations(frames, size, fixated, points); }
  // Adds point p to frame k (frames given in increasing order), and to its
  // viewer's points when viewer >= 0.
  void add(int k, cv::Point p, int viewer) {
    if (fixated.empty() || fixated.back() != k) {
      fixated.push_back(k);
      points.emplace_back();
      if (viewerCount > 0) viewers.emplace_back(viewerCount);
    }
    points.back().push_back(p);
    if (viewer >= 0) viewers.back()[viewer].push_back(p);
  }
};

// A video folder's maps: ROOT/V, or ROOT/V/maps when ROOT/V holds no map.
std::string videoMapFolder(const std::string& root, const std::string& video) {
  const std::string dir = root + "/" + video;
  std::vector<std::string> maps;
  if (listMapFiles({dir, ""}, &maps, nullptr) && maps.empty() && fs::is_directory(dir + "/maps"))
    return dir + "/maps";
  return dir;
}

std::string withPrefix(const std::string& folder, const std::string& prefix) {
  return prefix.empty() ? folder : folder + "/" + prefix;
}

// The per-video fixation tables of a root: the names of its .csv files
// without the extension, in natural order.
bool listTables(const std::string& root, std::vector<std::string>* names, std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail(err, "Cannot read folder " + root + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".csv") == 0 &&
        fs::is_regular_file(it->path()))
      names->push_back(name.substr(0, name.size() - 4));
  }
  if (ec) return fail(err, "Cannot read folder " + root + ": " + ec.message());
  sortNatural(names);
  return true;
}

// Loads a video's fixation maps (and the density maps' paths): the frames'
// points; a frame whose map cannot be read has none (the model's own scoring
// names it).
bool loadMaps(VideoTruth* t, std::string* err) {
  std::vector<std::string> fix;
  if (!listMapFiles(parseMapFolder(t->source.path), &fix, err)) return false;
  if (fix.empty()) return fail(err, "No fixation maps in " + t->source.path);
  if (!t->source.density.empty() &&
      !listMapFiles(parseMapFolder(t->source.density), &t->densityPaths, err))
    return false;
  t->frames = static_cast<int>(fix.size());
  t->numbers = groundTruthFrameNumbers(fix);
  bool sized = false;
  for (size_t k = 0; k < fix.size(); ++k) {
    cv::Size size;
    std::vector<cv::Point> points;
    if (!readFixationMap(fix[k], t->source.denseFixations, &points, &size, nullptr)) continue;
    if (!sized) t->size = size, sized = true;
    if (size == t->size && !points.empty()) {
      t->fixated.push_back(static_cast<int>(k));
      t->points.push_back(std::move(points));
    }
  }
  if (!sized) return fail(err, "No fixation map in " + t->source.path + " can be read");
  t->loaded = true;
  return true;
}

// Loads a video's fixation table at the given frame size: points per frame,
// every frame up to the table's last, and, when the table names subjects, per
// viewer (viewers in natural order of their names).
bool loadTable(VideoTruth* t, cv::Size size, std::string* err) {
  std::vector<FixationRow> rows;
  std::vector<std::string> subjects;
  if (!loadFixationTable(t->source.path, t->source.firstFrame, &rows, err, &subjects)) return false;
  int64_t last = -1;
  for (const FixationRow& r : rows) last = std::max(last, r.frame);
  if (last + t->source.firstFrame >= kMaxFrameNumber)
    return fail(err, t->source.path + " holds frame " +
                         std::to_string(last + t->source.firstFrame) + ", beyond the largest, " +
                         std::to_string(kMaxFrameNumber - 1));
  t->frames = static_cast<int>(last + 1);
  t->firstNumber = t->source.firstFrame;
  t->size = size;
  t->subjects = subjects.size() == rows.size();
  std::map<std::string, size_t> index;
  if (t->subjects) {
    std::vector<std::string> names = subjects;
    sortNatural(&names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (size_t i = 0; i < names.size(); ++i) index[names[i]] = i;
    t->viewerCount = names.size();
  }
  // By frame, and within a frame in the table's order.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rows[a].frame < rows[b].frame; });
  for (size_t i : order) {
    const FixationRow& r = rows[i];
    const double px = std::floor(r.x), py = std::floor(r.y);
    if (px < 0 || py < 0 || px >= size.width || py >= size.height) continue;
    t->add(static_cast<int>(r.frame), cv::Point(static_cast<int>(px), static_cast<int>(py)),
           t->subjects ? static_cast<int>(index[subjects[i]]) : -1);
  }
  t->loaded = true;
  return true;
}

// Loads a video's gaze folder at its frame size and rate: points per frame
// from frame 0 to the last with a fixation, and each gaze file's per frame
// (each file one viewer). A file that is not gaze data refuses the video.
bool loadGazeTruth(VideoTruth* t, std::string* err) {
  std::vector<std::string> paths;
  std::vector<POI> samples;
  std::vector<std::string> messages;
  if (!listGazeFiles(t->source.path, &paths, err) ||
      !loadCheckedGazeRecords(paths, t->source.frameSize, &samples, &messages, nullptr, err))
    return false;
  if (paths.empty()) return fail(err, "No gaze file in " + t->source.path);
  const std::vector<GazeFixation> fixations =
      gazeFixations(samples, t->source.fps, t->source.frameSize, t->source.gazeLift);
  int last = -1;
  for (const GazeFixation& f : fixations) last = std::max(last, f.frame);
  if (last >= kMaxFrameNumber)
    return fail(err, t->source.path + " holds gaze on frame " + std::to_string(last) +
                         ", beyond the largest, " + std::to_string(kMaxFrameNumber - 1));
  t->frames = last + 1;
  t->size = t->source.frameSize;
  t->viewerCount = paths.size();
  std::vector<GazeFixation> byFrame = fixations;
  std::stable_sort(byFrame.begin(), byFrame.end(),
                   [](const GazeFixation& a, const GazeFixation& b) { return a.frame < b.frame; });
  for (const GazeFixation& f : byFrame) t->add(f.frame, f.point, f.viewer);
  t->subjects = true;
  t->loaded = true;
  return true;
}

// A point of a W_u x H_u frame on the W x H frame, as the prior maps it.
cv::Point mapPoint(cv::Point p, cv::Size from, cv::Size to) {
  if (from == to) return p;
  return cv::Point(static_cast<int>(std::floor((p.x + 0.5) * to.width / from.width)),
                   static_cast<int>(std::floor((p.y + 0.5) * to.height / from.height)));
}

// Shuffled AUC's negatives from other videos: for frame k of video `left`,
// chooseOtherFrames (10 frames, frame k's own stream of the seed) among every
// other video's frames with fixations, listed video by video, their fixation
// pixels mapped to the frame size.
class OtherVideosNegatives {
 public:
  OtherVideosNegatives(const std::vector<const VideoTruth*>& videos, uint64_t seed)
      : videos_(videos), seed_(seed) {
    for (size_t u = 0; u < videos.size(); ++u)
      for (size_t f = 0; f < videos[u]->points.size(); ++f)
        if (!videos[u]->points[f].empty()) pool_.push_back({u, f});
  }
  cv::Mat operator()(size_t left, int k, cv::Size size) const {
    // Candidates are numbered from past frame k, so that k itself is never
    // among them and the draw is the one chooseOtherFrames makes for frame k.
    std::vector<int> candidates, owners;
    for (size_t p = 0; p < pool_.size(); ++p)
      if (pool_[p].first != left) {
        candidates.push_back(k + 1 + static_cast<int>(candidates.size()));
        owners.push_back(static_cast<int>(p));
      }
    cv::Mat negatives = cv::Mat::zeros(size, CV_8UC1);
    for (int c : chooseOtherFrames(candidates, k, seed_)) {
      const auto [u, f] = pool_[owners[c - k - 1]];
      for (const cv::Point& p : videos_[u]->points[f]) {
        const cv::Point q = mapPoint(p, videos_[u]->size, size);
        if (q.x >= 0 && q.y >= 0 && q.x < size.width && q.y < size.height)
          negatives.at<uchar>(q) = 255;
      }
    }
    return negatives;
  }

 private:
  std::vector<const VideoTruth*> videos_;
  uint64_t seed_;
  std::vector<std::pair<size_t, size_t>> pool_;
};

// The file of `root` whose name up to its last '.' is `video`: "" when there
// is none; false with err when two files match (which one to show cannot be
// told).
bool findVideoFile(const std::string& root, const std::string& video, std::string* path,
                   std::string* err) {
  std::error_code ec;
  path->clear();
  std::vector<std::string> found;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.substr(0, dot) == video &&
        fs::is_regular_file(it->path()))
      found.push_back(it->path().string());
  }
  if (ec) return fail(err, "Cannot read folder " + root + ": " + ec.message());
  sortNatural(&found);
  if (found.size() > 1)
    return fail(err, "--videos " + root + " holds two videos named " + video + " (" +
                         joinNames(found) + "): keep one");
  if (!found.empty()) *path = found[0];
  return true;
}

// The frames of a video file at the given indices (from 0, increasing), read
// in order with the decoder Vistrel reads videos with; an empty Mat for a
// frame the file does not have.
std::vector<cv::Mat> readVideoFrames(const std::string& path, const std::vector<int>& indices) {
  try {
    return videoFrames(path, indices);
  } catch (const cv::Exception&) {
    return std::vector<cv::Mat>(indices.size());
  }
}

bool makeFolder(const std::string& dir, std::string* err) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir))
    return fail(err, "Folder cannot be created: " + dir + " (" +
                         (ec ? ec.message() : "not a folder") + ")");
  return true;
}

// The statistics of the rows over the videos, into the report's data and the
// three CSV texts. The reference is row `reference`; tests only with more
// than one row.
struct Tables {
  std::string summaryCsv, testsCsv;
};

Tables fillStatistics(const std::vector<RowScores>& rows, const std::vector<std::string>& videos,
                      size_t reference, uint64_t seed, ReportData* d,
                      TestPairs pairs = TestPairs::kAgainstReference,
                      HolmFamily holm = HolmFamily::kPerMetric) {
  const size_t M = rows.size(), V = videos.size();
  Tables t;
  for (int q = 0; q < kMetricCount; ++q)
    d->metrics.push_back({kMetrics[q].name, kMetrics[q].label, kMetrics[q].lowerIsBetter});
  d->videos = videos;
  // One model's report may start each video's curves at its first row.
  if (M > 0) {
    d->firstFrame.assign(V, 0);
    for (size_t v = 0; v < V && v < rows[0].first.size(); ++v) d->firstFrame[v] = rows[0].first[v];
  }
  d->perFrame.assign(M, std::vector<std::vector<std::vector<double>>>(
                            V, std::vector<std::vector<double>>(kMetricCount)));
  d->perVideo.assign(M, std::vector<std::vector<ReportEstimate>>(kMetricCount));
  d->summary.assign(M, std::vector<ReportEstimate>(kMetricCount));
  // [M][K][V]: each video's mean over its scored frames.
  std::vector<std::vector<std::vector<double>>> means(
      M, std::vector<std::vector<double>>(kMetricCount, std::vector<double>(V, kNaN)));
  // Each video's curves run over the frames some row scored, after its first
  // frame: a frame between them that no row scored breaks every curve there,
  // as a frame without a score does.
  d->frameNumbers.assign(V, {});
  for (size_t v = 0; v < V; ++v) {
    std::vector<int>& numbers = d->frameNumbers[v];
    numbers.push_back(M > 0 && v < rows[0].first.size() ? rows[0].first[v] : 0);
    for (size_t m = 0; m < M; ++m)
      for (const FrameRow& r : rows[m].frames[v])
        if (r.frame > numbers.front()) numbers.push_back(r.frame);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }
  t.summaryCsv = "model,metric,video_mean,video_std,ci_low,ci_high,videos,frame_mean,frames\n";
  for (size_t m = 0; m < M; ++m) {
    d->models.push_back(rows[m].name);
    for (int q = 0; q < kMetricCount; ++q) {
      std::vector<double> allFrames;
      for (size_t v = 0; v < V; ++v) {
        const std::vector<int>& numbers = d->frameNumbers[v];
        std::vector<double> curve(numbers.size(), kNaN), scored;
        for (const FrameRow& r : rows[m].frames[v]) {
          const double value = r.values[q];
          const auto at = std::lower_bound(numbers.begin(), numbers.end(), r.frame);
          if (at != numbers.end() && *at == r.frame) curve[at - numbers.begin()] = value;
          if (!std::isnan(value)) scored.push_back(value), allFrames.push_back(value);
        }
        d->perFrame[m][v][q] = curve;
        const VideoSpread f = spreadOverVideos(curve);
        d->perVideo[m][q].push_back({f.mean, f.interval.low, f.interval.high});
        means[m][q][v] = scored.empty() ? kNaN : meanAndStd(scored).mean;
      }
      const VideoSpread s = spreadOverVideos(means[m][q]);
      d->summary[m][q] = {s.mean, s.interval.low, s.interval.high};
      const MeanStd frames = meanAndStd(allFrames);
      t.summaryCsv += csvField(rows[m].name) + "," + kMetricNames[q] + "," + fullDigits(s.mean) +
                      "," + fullDigits(s.std) + "," + fullDigits(s.interval.low) + "," +
                      fullDigits(s.interval.high) + "," + std::to_string(s.videos) + "," +
                      fullDigits(frames.mean) + "," + std::to_string(frames.count) + "\n";
    }
  }
  if (M < 2) return t;
  std::vector<PairedComparison> comparisons;
  std::vector<int> families;  // each test's metric, or one family for all
  const auto test = [&](size_t m, size_t r) {
    for (int q = 0; q < kMetricCount; ++q) {
      comparisons.push_back(comparePaired(means[m][q], means[r][q], seed));
      d->tests.push_back({rows[m].name, rows[r].name, kMetricNames[q]});
      families.push_back(holm == HolmFamily::kPerMetric ? q : 0);
    }
  };
  for (size_t m = 0; m < M; ++m) {
    if (pairs == TestPairs::kAllPairs)
      for (size_t r = m + 1; r < M; ++r) test(m, r);
    else if (m != reference)
      test(m, reference);
  }
  adjustComparisons(&comparisons, families);
  d->holmPerMetric = holm == HolmFamily::kPerMetric;
  t.testsCsv = "model,reference,metric,videos,mean_difference,ci_low,ci_high,wilcoxon_p,holm_p\n";
  for (size_t i = 0; i < comparisons.size(); ++i) {
    const PairedComparison& c = comparisons[i];
    ReportTest& r = d->tests[i];
    r.videos = c.videos;
    r.meanDifference = c.meanDifference;
    r.low = c.interval.low;
    r.high = c.interval.high;
    r.wilcoxonP = c.wilcoxonP;
    r.holmP = c.holmP;
    t.testsCsv += csvField(r.model) + "," + csvField(r.reference) + "," + r.metric + "," +
                  std::to_string(r.videos) + "," + fullDigits(r.meanDifference) + "," +
                  fullDigits(r.low) + "," + fullDigits(r.high) + "," + fullDigits(r.wilcoxonP) +
                  "," + fullDigits(r.holmP) + "\n";
  }
  return t;
}

std::string scoresCsv(const std::vector<RowScores>& rows, const std::vector<std::string>& videos) {
  std::string text = "model,video,frame,file,metric,value\n";
  for (const RowScores& r : rows)
    for (size_t v = 0; v < videos.size(); ++v)
      for (const FrameRow& f : r.frames[v]) {
        const std::string head = csvField(r.name) + "," + csvField(videos[v]) + "," +
                                 std::to_string(f.frame) + "," + csvField(f.file) + ",";
        for (int q = 0; q < kMetricCount; ++q)
          text += head + kMetricNames[q] + "," + csvDigits(f.values[q]) + "\n";
      }
  return text;
}

bool writeAll(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
              std::string* err) {
  for (const auto& [name, text] : files)
    if (!writeFileAtomically(dir + "/" + name, text, err)) return false;
  return true;
}

// How a dataset's ground truth is laid out: video folders of fixation maps,
// one fixation table per video, or video folders of gaze files.
enum class GroundTruthForm { kMaps, kTables, kGaze };

// What a comparison knows before any scoring: the ground truth's form and
// videos, each model's videos and where their maps are, the videos compared.
struct ComparePlan {
  GroundTruthForm form = GroundTruthForm::kMaps;
  std::vector<std::string> groundTruthVideos;  // natural order
  std::map<std::string, VideoTruth> truths;
  std::vector<std::map<std::string, std::string>> predictions;  // [model]: video -> maps
  std::vector<DatasetSources> sources;  // [model]: what its dataset.json says it read
  std::vector<std::string> common;      // the videos every model has, natural order
  size_t reference = 0;
  bool humans = false;
  std::map<std::string, cv::Size> frameSizes;     // tables, gaze: each video's frame size
  std::map<std::string, float> frameRates;        // gaze: each video's frame rate
  std::map<std::string, std::string> videoFiles;  // --videos: each video's file
  // Videos and frames on one side only: listed, and status 1 unless expected.
  int64_t videosLeftOut = 0, framesLeftOut = 0;
  // Videos every model has of which no model scored a frame (their ground
  // truth could not be read, say): taken out of the comparison.
  std::vector<std::string> unscored;
};

// The rows' names: distinct, none a baseline's or an output file's; the
// reference among the models.
bool checkNames(const CompareOptions& o, ComparePlan* plan, std::string* err) {
  if (!checkCompareNames(o, err)) return false;
  // The reference: a row of the table, models first, then the baselines.
  std::vector<std::string> rows;
  for (const ModelSource& m : o.models) rows.push_back(m.name);
  for (Baseline b : o.baselines) rows.push_back(baselineName(b));
  plan->reference = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == o.reference) plan->reference = i;
  return true;
}

// Each table's or gaze folder's frame size: --frame-sizes, then --videos,
// then --frame-size; a gaze folder's frame rate: --fps, else its video's.
bool findFrameSizes(const CompareOptions& o, const std::vector<std::string>& tables,
                    ComparePlan* plan, std::string* err) {
  const bool gaze = plan->form == GroundTruthForm::kGaze;
  if (o.frameSizesFile.empty() && o.videosRoot.empty() && o.frameSize.empty())
    return fail(err, std::string(gaze ? "Gaze folders" : "Fixation tables") +
                         " need the frame size of their videos: give --frame-sizes FILE "
                         "(video,width,height), --videos DIR or, for videos of one size, "
                         "--frame-size WxH");
  if (gaze && o.fps <= 0 && o.videosRoot.empty())
    return fail(err,
                "Gaze folders need the frame rate of their videos: give --fps F or --videos DIR");
  if (gaze && !o.gazeLift)
    return fail(err, std::string("Gaze folders need --gaze-lift F: ") + kGazeLiftChoice);
  std::map<std::string, cv::Size> listed;
  if (!o.frameSizesFile.empty() && !readFrameSizes(o.frameSizesFile, &listed, err)) return false;
  for (const std::string& v : tables) {
    cv::Size size;
    double fps = o.fps;
    std::string video;
    const bool rateFromVideo = gaze && o.fps <= 0;
    if ((!listed.count(v) || rateFromVideo) && !o.videosRoot.empty() &&
        !findVideoFile(o.videosRoot, v, &video, err))
      return false;
    if (rateFromVideo) {
      if (video.empty())
        return fail(err, "The frame rate of video " + v + " is unknown (no video " + v + ".* in " +
                             o.videosRoot + "): give --fps F");
      if (!readVideoFrameSize(video, &size, err, &fps)) return false;
    }
    if (listed.count(v)) {
      size = listed.at(v);
    } else if (!video.empty()) {
      if (!readVideoFrameSize(video, &size, err)) return false;
    } else if (!o.frameSize.empty()) {
      size = o.frameSize;
    } else {
      std::string where;
      if (!o.frameSizesFile.empty()) where = "not in " + o.frameSizesFile;
      if (!o.videosRoot.empty())
        where +=
            (where.empty() ? "" : ", ") + std::string("no video ") + v + ".* in " + o.videosRoot;
      return fail(err, "The frame size of video " + v + " is unknown (" + where + "): its " +
                           (gaze ? "gaze positions" : "fixation table's pixels") +
                           " mean nothing without it");
    }
    plan->frameSizes[v] = size;
    if (gaze) plan->frameRates[v] = static_cast<float>(fps);
  }
  return true;
}

// The ground truth's form (video folders, or one fixation table per video),
// each model's videos, and the videos every model has.
bool planVideos(const CompareOptions& o, const std::function<void(const std::string&)>& say,
                ComparePlan* plan, std::string* err) {
  std::vector<std::string> tables, folders;
  if (!listTables(o.groundTruthRoot, &tables, err) ||
      !listSubfolders(o.groundTruthRoot, &folders, err))
    return false;
  if (!tables.empty() && !folders.empty())
    return fail(err, "Ground truth " + o.groundTruthRoot +
                         " holds both video folders and fixation tables (.csv): keep one form");
  if (tables.empty() && folders.empty())
    return fail(err,
                "Ground truth " + o.groundTruthRoot + " holds no video folder and no .csv table");
  std::vector<std::string> gazeFolders, mapFolders;
  for (const std::string& v : folders)
    (isGazeFolder(o.groundTruthRoot + "/" + v) ? gazeFolders : mapFolders).push_back(v);
  if (!gazeFolders.empty() && !mapFolders.empty())
    return fail(err, "Ground truth " + o.groundTruthRoot + " holds video folders of gaze files (" +
                         firstNames(gazeFolders) + ") and of fixation maps (" +
                         firstNames(mapFolders) + "): keep one form");
  plan->form = !tables.empty()        ? GroundTruthForm::kTables
               : !gazeFolders.empty() ? GroundTruthForm::kGaze
                                      : GroundTruthForm::kMaps;
  const bool perVideoFiles = plan->form != GroundTruthForm::kMaps;
  plan->groundTruthVideos = plan->form == GroundTruthForm::kTables ? tables : folders;
  if (perVideoFiles && !findFrameSizes(o, plan->groundTruthVideos, plan, err)) return false;
  if (plan->form != GroundTruthForm::kGaze && (o.fps > 0 || o.gazeLift))
    return fail(err,
                std::string(o.fps > 0 ? "--fps" : "--gaze-lift") +
                    " goes only with gaze folders: " + o.groundTruthRoot + " holds " +
                    (plan->form == GroundTruthForm::kTables ? "fixation tables" : "fixation maps"));
  plan->humans =
      std::find(o.baselines.begin(), o.baselines.end(), Baseline::kHumans) != o.baselines.end();
  if (plan->humans && plan->form == GroundTruthForm::kMaps)
    return fail(err,
                "The humans baseline needs each fixation's viewer: fixation maps do not say it "
                "(give --gt a folder of fixation tables <video>.csv with a subject column, or "
                "of gaze folders)");

  plan->predictions.assign(o.models.size(), {});
  plan->sources.assign(o.models.size(), {});
  for (size_t i = 0; i < o.models.size(); ++i) {
    const ModelSource& m = o.models[i];
    DatasetSources& sources = plan->sources[i];
    sources.predictionRoot = m.prefix.empty() ? m.root : m.root + ":" + m.prefix;
    sources.groundTruthRoot = o.groundTruthRoot;
    if (perVideoFiles) {
      const std::vector<std::string>& truthVideos = plan->groundTruthVideos;
      std::vector<std::string> sub, noTruth;
      if (!listSubfolders(m.root, &sub, err)) return false;
      for (const std::string& v : sub) {
        if (!std::binary_search(truthVideos.begin(), truthVideos.end(), v, naturalLess)) {
          // A folder without the model's maps (a batch's own batch/) is no video.
          std::vector<std::string> maps;
          if (listMapFiles(parseMapFolder(withPrefix(videoMapFolder(m.root, v), m.prefix)), &maps,
                           nullptr) &&
              !maps.empty())
            noTruth.push_back(v);
          continue;
        }
        plan->predictions[i][v] = withPrefix(videoMapFolder(m.root, v), m.prefix);
        VideoTruth& t = plan->truths[v];
        t.name = v;
        t.source.frameSize = plan->frameSizes.at(v);
        if (plan->form == GroundTruthForm::kTables) {
          t.source.kind = GroundTruthSource::Kind::kFixationTable;
          t.source.path = o.groundTruthRoot + "/" + v + ".csv";
          t.source.firstFrame = o.firstFrame;
        } else {
          t.source.kind = GroundTruthSource::Kind::kGaze;
          t.source.path = o.groundTruthRoot + "/" + v;
          t.source.fps = plan->frameRates.at(v);
          t.source.gazeLift = *o.gazeLift;
        }
      }
      if (!noTruth.empty()) say(m.name + ": not scored, no ground truth: " + joinNames(noTruth));
      sources.withoutGroundTruth = noTruth;
      for (const std::string& v : truthVideos)
        if (!plan->predictions[i].count(v)) sources.withoutPrediction.push_back(v);
      plan->videosLeftOut += static_cast<int64_t>(noTruth.size());
    } else {
      DatasetVideos dataset;
      if (!listDatasetVideos({m.root, m.prefix}, o.groundTruthRoot, &dataset, err)) return false;
      if (!dataset.predictionOnly.empty())
        say(m.name + ": not scored, no ground truth: " + joinNames(dataset.predictionOnly));
      plan->videosLeftOut += static_cast<int64_t>(dataset.predictionOnly.size());
      sources.withoutGroundTruth = dataset.predictionOnly;
      sources.withoutPrediction = dataset.groundTruthOnly;
      for (const DatasetVideo& v : dataset.videos) {
        plan->predictions[i][v.name] = v.prediction;  // with the prefix
        VideoTruth& t = plan->truths[v.name];
        t.name = v.name;
        t.source.kind = GroundTruthSource::Kind::kFixationMaps;
        t.source.path = v.fixations;
        t.source.density = v.density;
        t.source.denseFixations = o.denseFixations;
      }
    }
  }

  for (const auto& [video, truth] : plan->truths) {
    bool all = true;
    for (const auto& models : plan->predictions) all = all && models.count(video);
    if (all) plan->common.push_back(video);
  }
  sortNatural(&plan->common);
  for (size_t i = 0; i < o.models.size(); ++i) {
    std::vector<std::string> missing;
    for (const std::string& v : plan->groundTruthVideos)
      if (!plan->predictions[i].count(v)) missing.push_back(v);
    if (!missing.empty()) say(o.models[i].name + ": no maps for " + joinNames(missing));
    plan->videosLeftOut += static_cast<int64_t>(missing.size());
  }
  if (plan->common.empty()) return fail(err, "No video has maps of every model and ground truth");
  // Each row's folder holds its videos' summaries beside its dataset.json.
  if (plan->truths.count("dataset"))
    return fail(err, "A video named dataset would overwrite " + o.out + "/" + o.models[0].name +
                         "/dataset.json, the summary of the row: rename the video's folder or "
                         "table");
  return true;
}

// Whether path (existing or not) is, or lies inside, the existing file or
// folder `input`: compared by device and inode, links resolved, so another
// spelling or a link to an input is caught.
bool isOrLiesInside(const std::string& path, const std::string& input) {
  struct stat target;
  if (::stat(input.c_str(), &target) != 0) return false;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  for (;;) {
    struct stat at;
    if (::stat(p.c_str(), &at) == 0 && at.st_dev == target.st_dev && at.st_ino == target.st_ino)
      return true;
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

// compare never writes among its inputs: neither --out nor any file it
// writes may be, or lie inside, an input root or file.
bool checkOutputs(const CompareOptions& o, const ComparePlan& plan, std::string* err) {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"the ground truth", o.groundTruthRoot}};
  for (const ModelSource& m : o.models) inputs.push_back({"model " + m.name + "'s maps", m.root});
  if (!o.videosRoot.empty()) inputs.push_back({"the videos", o.videosRoot});
  if (!o.frameSizesFile.empty()) inputs.push_back({"the frame sizes", o.frameSizesFile});
  std::vector<std::string> outputs = {o.out};
  for (const char* file : kOutputFiles) outputs.push_back(o.out + "/" + file);
  outputs.push_back(o.out + "/" + kReportFolder);
  outputs.push_back(o.out + "/" + kStripFolder);
  outputs.push_back(o.out + "/" + kCurvesFolder);
  std::vector<std::string> rows;
  for (const ModelSource& m : o.models) rows.push_back(m.name);
  for (Baseline b : o.baselines) rows.push_back(baselineName(b));
  for (const std::string& row : rows) {
    outputs.push_back(o.out + "/" + row);
    outputs.push_back(o.out + "/" + row + "/dataset.json");
    for (const std::string& video : plan.common)
      for (const char* ext : {".csv", ".json"})
        outputs.push_back(o.out + "/" + row + "/" + video + ext);
  }
  for (const std::string& out : outputs)
    for (const auto& [what, input] : inputs)
      if (isOrLiesInside(out, input))
        return fail(err, "compare would write " + out + ", which is or lies inside " + what + " (" +
                             input + "), an input of the run: give another --out");
  // A row's folder (or the report's) that is a link would take the files
  // somewhere no one named.
  std::vector<std::string> folders = {o.out + "/" + kReportFolder};
  for (const std::string& row : rows) folders.push_back(o.out + "/" + row);
  std::error_code ec;
  for (const std::string& folder : folders)
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
      return fail(err, folder +
                           " is a link: compare writes only into folders of its own; remove "
                           "it, or give another --out");
  return true;
}

// Whether name is one that writeReportFiles gives in folder: "<v>.png" among
// the strips, "<v>-<k>.svg" among the curves.
bool isReportFileName(const std::string& folder, const std::string& name) {
  const bool strips = folder == kStripFolder;
  const std::string ext = strips ? ".png" : ".svg";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - ext.size());
  const size_t dash = stem.find('-');
  const auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  return strips ? digits(stem)
                : dash != std::string::npos && digits(stem.substr(0, dash)) &&
                      digits(stem.substr(dash + 1));
}

// The files of an earlier report in OUT/report (strips and curves, named as
// writeReportFiles names them), relative to OUT; false, with err, when the
// report's folder holds anything else or is a link (--replace would not
// remove it).
bool findReportFiles(const std::string& out, std::vector<std::string>* files, std::string* err) {
  const std::string report = out + "/" + kReportFolder;
  std::error_code ec;
  std::vector<std::string> others;
  const auto notOurs = [&](const std::string& dir) {
    return fail(err, dir +
                         " is not a folder compare wrote: --replace removes only what compare "
                         "wrote; move it, or give another --out");
  };
  if (fs::is_symlink(fs::symlink_status(report, ec)) || !fs::is_directory(report, ec))
    return notOurs(report);
  for (const fs::directory_entry& entry : fs::directory_iterator(report, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string folder = std::string(kReportFolder) + "/" + name;
    if (folder == kComparisonRecord && !entry.is_symlink() && entry.is_regular_file()) {
      files->push_back(folder);
      continue;
    }
    if (folder != kStripFolder && folder != kCurvesFolder) {
      others.push_back(folder);
      continue;
    }
    if (entry.is_symlink() || !entry.is_directory()) return notOurs(out + "/" + folder);
    for (const fs::directory_entry& file : fs::directory_iterator(out + "/" + folder, ec)) {
      const std::string path = folder + "/" + file.path().filename().string();
      if (!file.is_symlink() && file.is_regular_file() &&
          isReportFileName(folder, file.path().filename().string()))
        files->push_back(path);
      else
        others.push_back(path);
    }
  }
  if (!others.empty())
    return fail(err, out + " holds " + firstNames(others) +
                         ", not written by compare: --replace removes only what compare wrote; "
                         "move " +
                         (others.size() == 1 ? "it" : "them") + ", or give another --out");
  return true;
}

// An earlier comparison in --out is never mixed with this one: refused, or
// with --replace removed first (compare's own files, and in each sub-folder
// holding a dataset.json the results vistrel-eval wrote, then the folder
// when that empties it).
bool clearEarlierComparison(const CompareOptions& o,
                            const std::function<void(const std::string&)>& say, std::string* err) {
  std::error_code ec;
  if (!fs::is_directory(o.out, ec)) return true;
  std::vector<std::string> files, folders, shown;
  for (const char* file : kOutputFiles)
    if (fs::exists(fs::symlink_status(o.out + "/" + file, ec))) files.push_back(file);
  std::vector<std::string> sub;
  if (!listSubfolders(o.out, &sub, err)) return false;
  for (const std::string& folder : sub)
    if (fs::is_regular_file(o.out + "/" + folder + "/dataset.json", ec)) folders.push_back(folder);
  std::vector<std::string> reportFiles;
  const std::string report = o.out + "/" + kReportFolder;
  const bool hasReport = fs::exists(fs::symlink_status(report, ec));
  if (hasReport && !findReportFiles(o.out, &reportFiles, err)) return false;
  if (files.empty() && folders.empty() && !hasReport) return true;
  shown = files;
  if (hasReport) shown.push_back(std::string(kReportFolder) + "/");
  for (const std::string& folder : folders) shown.push_back(folder + "/");
  if (!o.replace)
    return fail(err, o.out + " holds an earlier comparison (" + firstNames(shown) +
                         "): --replace removes it, or give another --out");
  std::vector<EarlierResults> found(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string dir = o.out + "/" + folders[i];
    if (fs::is_symlink(fs::symlink_status(dir, ec)))
      return fail(err, dir +
                           " is a link: --replace removes only what compare wrote; move it, "
                           "or give another --out");
    if (!findEarlierResults(dir, &found[i], err)) return false;
    std::vector<std::string> others = found[i].others;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (name[0] == '.' || (ext != ".csv" && ext != ".json")) others.push_back(name);
    }
    if (!others.empty())
      return fail(err, dir + " holds " + firstNames(others) +
                           ", not written by vistrel-eval: --replace removes only what compare "
                           "wrote; move " +
                           (others.size() == 1 ? "it" : "them") + ", or give another --out");
  }
  size_t removed = 0;
  const auto remove = [&](const std::string& path) {
    if (std::remove(path.c_str()) != 0)
      return fail(err, "Cannot remove " + path + ": " + std::strerror(errno));
    return ++removed, true;
  };
  for (const std::string& file : files)
    if (!remove(o.out + "/" + file)) return false;
  for (const std::string& file : reportFiles)
    if (!remove(o.out + "/" + file)) return false;
  if (hasReport) {  // each folder only when it is empty now
    for (const char* folder : {kStripFolder, kCurvesFolder}) fs::remove(o.out + "/" + folder, ec);
    fs::remove(report, ec);
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    for (const std::string& name : found[i].ours)
      if (!remove(o.out + "/" + folders[i] + "/" + name)) return false;
    fs::remove(o.out + "/" + folders[i], ec);  // only when it is empty now
  }
  say("Removed an earlier comparison from " + o.out + ": " + plural(removed, "file") + " (" +
      firstNames(shown) + ")");
  return true;
}

// Every video's ground truth, before any scoring (negatives from other videos
// need them all).
bool loadTruths(const std::function<void(const std::string&)>& say, ComparePlan* plan,
                std::string* err) {
  for (auto& [video, t] : plan->truths) {
    std::string why;
    const bool ok = plan->form == GroundTruthForm::kTables ? loadTable(&t, t.source.frameSize, &why)
                    : plan->form == GroundTruthForm::kGaze ? loadGazeTruth(&t, &why)
                                                           : loadMaps(&t, &why);
    if (ok && plan->humans && !t.subjects)
      return fail(err, "The humans baseline needs each fixation's viewer: " + t.source.path +
                           " has no subject column");
    if (!ok) say(video + ": ground truth not read for the baselines: " + why);
  }
  return true;
}

// Shuffled AUC's negatives of each video when they come from other videos.
class NegativesOfVideos {
 public:
  NegativesOfVideos(const CompareOptions& o, const ComparePlan& plan)
      : fromOtherVideos_(o.negatives == ShuffledNegatives::kOtherVideos),
        otherVideos_(pool(plan), o.scoring.seed) {}
  bool fromOtherVideos() const { return fromOtherVideos_; }
  std::function<cv::Mat(int, cv::Size)> of(const std::string& video) const {
    std::function<cv::Mat(int, cv::Size)> fn;
    if (fromOtherVideos_ && poolIndex_.count(video)) {
      const size_t left = poolIndex_.at(video);
      const OtherVideosNegatives* others = &otherVideos_;
      fn = [others, left](int k, cv::Size size) { return (*others)(left, k, size); };
    } else if (fromOtherVideos_) {
      fn = [](int, cv::Size size) { return cv::Mat(cv::Mat::zeros(size, CV_8UC1)); };
    }
    return fn;
  }

 private:
  std::vector<const VideoTruth*> pool(const ComparePlan& plan) {
    std::vector<const VideoTruth*> videos;
    for (const auto& [video, t] : plan.truths)
      if (t.loaded) poolIndex_[video] = videos.size(), videos.push_back(&t);
    return videos;
  }
  bool fromOtherVideos_;
  std::map<std::string, size_t> poolIndex_;
  OtherVideosNegatives otherVideos_;
};

// The frames of a video's strip: frame indices of its ground truth, and with
// --videos the video's frames of those indices (empty where the video cannot
// give one), read for one video at a time.
struct Strips {
  std::vector<std::vector<int>> frames;  // [video][i]
  std::vector<std::string> files;        // [video]: its video file with --videos ("": none)
  std::vector<bool> videoFrames;         // [video]: every strip frame has its picture
  std::vector<cv::Size> cells;           // [video]: the cells of its strip's image as written
  size_t loaded = std::numeric_limits<size_t>::max();  // the video of pictures
  std::vector<cv::Mat> pictures;                       // [i]

  // Reads video v's pictures (in place of the last video's) and says when
  // some are missing.
  void load(const CompareOptions& o, const std::string& video, size_t v,
            const std::function<void(const std::string&)>& say, int* status) {
    loaded = v;
    pictures.assign(frames[v].size(), cv::Mat());
    if (o.videosRoot.empty() || frames[v].empty()) return;
    // A table's frame f is the video's frame f; a fixation map's, its position.
    if (!files[v].empty()) pictures = readVideoFrames(files[v], frames[v]);
    if (std::any_of(pictures.begin(), pictures.end(), [](const cv::Mat& m) { return m.empty(); })) {
      say(video + ": " +
          (files[v].empty() ? "no video in " + o.videosRoot : "frames missing from " + files[v]) +
          ": its strip shows mid-grey under the maps");
      if (!o.allowMissing) *status = 1;
    } else {
      videoFrames[v] = true;
    }
  }
  cv::Mat picture(size_t v, int frame) const {
    const auto at = std::find(frames[v].begin(), frames[v].end(), frame);
    return at == frames[v].end() || v != loaded ? cv::Mat() : pictures[at - frames[v].begin()];
  }
};

bool chooseStripFrames(const CompareOptions& o, const ComparePlan& plan, Strips* strips,
                       std::string* err) {
  const size_t V = plan.common.size();
  strips->frames.assign(V, {});
  strips->files.assign(V, "");
  strips->videoFrames.assign(V, false);
  strips->cells.assign(V, cv::Size());
  // The videos under the strips, found before anything is written.
  for (size_t v = 0; v < V && !o.videosRoot.empty(); ++v)
    if (!findVideoFile(o.videosRoot, plan.common[v], &strips->files[v], err)) return false;
  for (size_t v = 0; v < V; ++v) {
    const VideoTruth& t = plan.truths.at(plan.common[v]);
    if (t.loaded) strips->frames[v] = evenlyChosenFrames(t.fixated, kStripFrames);
  }
  return true;
}

// ROC counts of a model's maps on a compared video, and the maps of its
// strip: every frame it scored that has fixations, its map read again by the
// file the CSV names.
void addMapViews(const std::string& prediction, const VideoTruth& t, const Strips& strips, size_t v,
                 RowScores* row) {
  const std::vector<int>& stripFrames = strips.frames[v];
  if (!t.loaded) return;
  std::vector<std::string> paths;
  std::vector<MapFrame> maps;
  if (!listMapFiles(parseMapFolder(prediction), &paths, nullptr) ||
      !listMapFrames(paths, &maps, nullptr))
    return;
  std::map<std::string, const MapFrame*> byName;
  for (const MapFrame& m : maps) byName[m.name()] = &m;
  const VideoFixations fixations = t.fixations();
  row->stripMaps[v].assign(stripFrames.size(), MapFrame());
  for (const FrameRow& r : row->frames[v]) {
    const int k = t.frameOfNumber(r.frame);
    const auto map = byName.find(r.file);
    if (std::isnan(r.values[0]) || k < 0 || map == byName.end() || k >= fixations.frameCount() ||
        fixations.points(k).empty())
      continue;
    cv::Mat S;
    if (!readGreyMap(*map->second, &S, nullptr)) continue;
    if (S.size() != t.size) cv::resize(S, S, t.size, 0, 0, cv::INTER_LINEAR);
    addRocCounts(S, fixations.fixationMap(k), &row->fixated, &row->other);
    row->roc = true;
    row->rocVideos[v] = 1;
    const auto at = std::find(stripFrames.begin(), stripFrames.end(), k);
    if (at != stripFrames.end()) row->stripMaps[v][at - stripFrames.begin()] = *map->second;
  }
}

// The models, each scored on its videos as dataset mode scores them.
bool scoreModels(const CompareOptions& o, ComparePlan* plan, const NegativesOfVideos& negatives,
                 const Strips& strips, const std::function<void(const std::string&)>& say,
                 std::vector<RowScores>* rows, int* status, std::string* err) {
  const size_t V = plan->common.size();
  for (size_t i = 0; i < o.models.size(); ++i) {
    const ModelSource& m = o.models[i];
    RowScores row = emptyRow(m.name, V);
    std::vector<std::string> videos;
    for (const auto& entry : plan->predictions[i]) videos.push_back(entry.first);
    sortNatural(&videos);
    std::vector<VideoToScore> toScore;
    for (const std::string& video : videos)
      toScore.push_back({video, plan->predictions[i].at(video), plan->truths.at(video).source,
                         negatives.of(video)});
    DatasetScoring how;
    how.options = o.scoring;
    if (m.offset) how.options.predOffset = m.offset;
    how.out = o.out + "/" + m.name;
    how.sources = plan->sources[i];
    if (negatives.fromOtherVideos()) how.saucNegatives = kOtherVideosNegatives;
    how.label = m.name;
    DatasetScores scores;
    if (!scoreDataset(toScore, how, say, &scores, err)) return *status = 1, false;
    if (scores.unread) *status = 1;
    plan->framesLeftOut += scores.framesLeftOut;
    for (size_t v = 0; v < V; ++v) {
      const auto scored = scores.videos.find(plan->common[v]);
      if (scored == scores.videos.end()) continue;
      framesOfCsv(scored->second.table.csv(), v, &row);
      addMapViews(plan->predictions[i].at(plan->common[v]), plan->truths.at(plan->common[v]),
                  strips, v, &row);
    }
    rows->push_back(std::move(row));
  }
  return true;
}

// Takes out of the comparison the videos of which no model scored a frame:
// a video without a score has no place in the means, the tests or the title.
void dropUnscoredVideos(ComparePlan* plan, std::vector<RowScores>* rows, Strips* strips) {
  std::vector<size_t> kept;
  for (size_t v = 0; v < plan->common.size(); ++v) {
    bool scored = false;
    for (const RowScores& row : *rows) scored = scored || !row.frames[v].empty();
    if (scored)
      kept.push_back(v);
    else
      plan->unscored.push_back(plan->common[v]);
  }
  if (plan->unscored.empty()) return;
  const auto keep = [&kept](auto* list) {
    std::remove_reference_t<decltype(*list)> out;
    for (size_t v : kept)
      if (v < list->size()) out.push_back(std::move((*list)[v]));
    *list = std::move(out);
  };
  keep(&plan->common);
  for (RowScores& row : *rows) {
    keep(&row.frames), keep(&row.first);
    keep(&row.stripMaps), keep(&row.rocVideos);
  }
  keep(&strips->frames), keep(&strips->files), keep(&strips->cells);
  std::vector<bool> videoFrames;
  for (size_t v : kept) videoFrames.push_back(strips->videoFrames[v]);
  strips->videoFrames = videoFrames;
}

// The frame numbers of video v that every model scored (a row in each CSV).
std::set<int64_t> framesEveryModelScored(const std::vector<RowScores>& models, size_t v) {
  std::set<int64_t> frames;
  for (size_t m = 0; m < models.size(); ++m) {
    std::set<int64_t> own;
    for (const FrameRow& r : models[m].frames[v])
      if (m == 0 || frames.count(r.frame)) own.insert(r.frame);
    frames = std::move(own);
  }
  return frames;
}

// Video v's strip into dir (stripFile(v)), from each row's thumbnails in the
// order of the rows: a row short of frames ends in grey cells (all of its
// cells 150 x 90 when it has none). No image when the strip has no frame.
// *cell: the size of the image's cells, 0 x 0 for none. False with err when
// the file cannot be written.
bool writeStrip(const std::string& dir, size_t v, std::vector<std::vector<cv::Mat>> thumbs,
                size_t frames, cv::Size* cell, std::string* err) {
  for (std::vector<cv::Mat>& row : thumbs) {
    // A row without a thumbnail of some frame shows a blank one, so that the
    // strip's columns stay frames.
    while (row.size() < frames)
      row.push_back(cv::Mat(row.empty() ? cv::Size(150, 90) : row[0].size(), CV_8UC3,
                            cv::Scalar(128, 128, 128)));
    row.resize(frames);
  }
  *cell = stripCell(thumbs);
  std::error_code ec;
  fs::create_directories(dir + "/" + kStripFolder, ec);
  if (ec) return fail(err, "Cannot create " + dir + "/" + kStripFolder + ": " + ec.message());
  const std::string png = stripPng(thumbs, frames);
  return png.empty() || writeFileAtomically(dir + "/" + stripFile(v), png, err);
}

// Video v's strip, written as soon as every row has scored the video, so
// that no thumbnail outlives its video: the models' maps of the strip's
// frames (their stripMaps) read again, then the baselines' thumbnails.
bool writeVideoStrip(const CompareOptions& o, const ComparePlan& plan,
                     const std::vector<RowScores>& models, size_t v,
                     std::vector<std::vector<cv::Mat>> baselines, Strips* strips,
                     std::string* err) {
  const VideoTruth& t = plan.truths.at(plan.common[v]);
  std::vector<std::vector<cv::Mat>> thumbs;
  for (const RowScores& row : models) {
    std::vector<cv::Mat> own;
    for (size_t i = 0; i < row.stripMaps[v].size(); ++i) {
      const int f = strips->frames[v][i];
      cv::Mat S;
      if (row.stripMaps[v][i].path.empty() || !readGreyMap(row.stripMaps[v][i], &S, nullptr))
        continue;
      if (S.size() != t.size) cv::resize(S, S, t.size, 0, 0, cv::INTER_LINEAR);
      own.push_back(reportThumbnail(strips->picture(v, f), S, t.pointsOf(f), 150));
    }
    thumbs.push_back(std::move(own));
  }
  for (std::vector<cv::Mat>& row : baselines) thumbs.push_back(std::move(row));
  return writeStrip(o.out, v, std::move(thumbs), strips->frames[v].size(), &strips->cells[v], err);
}

// The baselines, on the frames every model scored of the compared videos,
// video by video; each video's strip is written once its baselines are
// scored.
bool scoreBaselines(const CompareOptions& o, const ComparePlan& plan,
                    const NegativesOfVideos& negativesOf, Strips* strips,
                    const std::function<void(const std::string&)>& say,
                    std::vector<RowScores>* rows, int* status, std::string* err) {
  const size_t V = plan.common.size(), B = o.baselines.size();
  // The models' rows, which no baseline joins before the last video.
  const std::vector<RowScores>& models = *rows;
  std::vector<VideoFixationPoints> priorVideos;
  for (size_t v = 0; v < V; ++v) {
    const VideoTruth& t = plan.truths.at(plan.common[v]);
    priorVideos.push_back({t.size, t.points});
  }
  std::vector<RowScores> baselineRows;
  for (Baseline b : o.baselines) baselineRows.push_back(emptyRow(baselineName(b), V));
  std::vector<std::vector<std::string>> writtenOf(B);
  for (size_t v = 0; v < V; ++v) {
    strips->load(o, plan.common[v], v, say, status);
    std::vector<std::vector<cv::Mat>> thumbs(B);  // [baseline][strip frame]
    for (size_t which = 0; which < B; ++which) {
      const Baseline b = o.baselines[which];
      RowScores& row = baselineRows[which];
      std::vector<std::string>& written = writtenOf[which];
      const VideoTruth& t = plan.truths.at(plan.common[v]);
      if (!t.loaded) continue;
      const std::set<int64_t> common = framesEveryModelScored(models, v);
      std::vector<int> indices;  // ground-truth frames scored, in frame order
      for (int64_t n : common)
        if (t.frameOfNumber(n) >= 0) indices.push_back(t.frameOfNumber(n));
      if (indices.empty()) continue;
      const VideoFixations fixations = t.fixations();
      const double sigma = o.scoring.gtSigma ? *o.scoring.gtSigma : defaultGtSigma(t.size.width);
      cv::Mat map;
      if (b == Baseline::kCentre) map = centreBiasMap(t.size);
      if (b == Baseline::kPrior) {
        map = leaveOneOutPrior(priorVideos, v, sigma);
        if (map.empty()) map = cv::Mat::zeros(t.size, CV_8UC1);
      }
      const std::function<cv::Mat(int, cv::Size)> negatives = negativesOf.of(plan.common[v]);
      VideoScores scores;
      std::vector<FrameScores> perFrame(indices.size());
      const bool dataDensity = !t.densityPaths.empty();
      // Frame k's draws are those of the k-th frame of the ground truth.
      parallelFor(static_cast<int>(indices.size()), o.scoring.threads, [&](int i) {
        const int k = indices[i];
        const bool fixated = !fixations.points(k).empty();
        const cv::Mat fix = fixations.fixationMap(k);
        cv::Mat others;
        if (fixated)
          others =
              negatives ? negatives(k, t.size) : fixations.otherFixationUnion(k, o.scoring.seed);
        if (b == Baseline::kHumans) {
          perFrame[i] = humansFrameScores(t.viewersOf(k), t.size, sigma, others, o.scoring.seed, k,
                                          o.scoring.jitter);
          return;
        }
        cv::Mat density;
        if (dataDensity && k < static_cast<int>(t.densityPaths.size()) &&
            readGreyMap(t.densityPaths[k], &density, nullptr) && density.size() != t.size)
          cv::resize(density, density, t.size, 0, 0, cv::INTER_LINEAR);
        if (density.empty())
          density = fixated ? densityMap(fix, sigma) : cv::Mat::zeros(t.size, CV_8UC1);
        perFrame[i] = scoreFrame(map, fix, density, others, o.scoring.seed, k, o.scoring.jitter);
      });
      for (size_t i = 0; i < indices.size(); ++i) {
        const int k = indices[i];
        scores.table.add(static_cast<int>(t.number(k)), perFrame[i]);
        const bool fixated = !fixations.points(k).empty();
        if (b != Baseline::kHumans && fixated) {
          addRocCounts(map, fixations.fixationMap(k), &row.fixated, &row.other);
          row.roc = true;
          row.rocVideos[v] = 1;
        }
        const std::vector<int>& stripFrames = strips->frames[v];
        if (std::find(stripFrames.begin(), stripFrames.end(), k) != stripFrames.end()) {
          // The humans' map in the strip: every viewer's density.
          const cv::Mat shown =
              b == Baseline::kHumans ? densityMap(fixations.fixationMap(k), sigma) : map;
          thumbs[which].push_back(
              reportThumbnail(strips->picture(v, k), shown, t.pointsOf(k), 150));
        }
      }
      RunSummary& s = scores.summary;
      const bool ownDensity = dataDensity && b != Baseline::kHumans;
      s.program = kProgramEval;
      s.settings = {kVersionDate, o.scoring.gtSigma, ownDensity ? "dataset" : "fixations",
                    o.scoring.seed, o.scoring.jitter};
      s.prediction = std::string("baseline ") + row.name;
      s.groundTruth = t.source.path;
      setScores(scores.table, &s);
      // Density maps of the dataset were not made with any sigma.
      s.gtSigmaPixels = ownDensity ? std::numeric_limits<double>::quiet_NaN() : sigma;
      if (negativesOf.fromOtherVideos()) s.saucNegatives = kOtherVideosNegatives;
      const std::string prefix = o.out + "/" + row.name + "/" + plan.common[v];
      if (!writeMetricFiles(prefix, scores.table, scores.summary, err)) return *status = 1, false;
      written.push_back(prefix + ".json");
      framesOfCsv(scores.table.csv(), v, &row);
      say(row.name + "/" + plan.common[v] + ": " + std::to_string(s.framesProcessed) + " frames, " +
          std::to_string(s.framesScored) + " scored");
    }
    if (!writeVideoStrip(o, plan, models, v, std::move(thumbs), strips, err))
      return *status = 1, false;
  }
  for (size_t i = 0; i < B; ++i) {
    RowScores& row = baselineRows[i];
    if (!writtenOf[i].empty()) {
      std::vector<std::string> notes;
      if (!mergeSummaryFiles(writtenOf[i], o.out + "/" + row.name + "/dataset.json", true, &notes,
                             err))
        return *status = 1, false;
    }
  }
  for (RowScores& row : baselineRows) rows->push_back(std::move(row));
  return true;
}

// The per-frame curves (SVG) the report shows beside report.html in DIR,
// under DIR/report (the strips are written as their videos are scored).
bool writeReportFiles(const std::string& dir, const ReportData& d, std::string* err) {
  std::error_code ec;
  if (!d.perFrame.empty()) fs::create_directories(dir + "/" + kCurvesFolder, ec);
  if (ec) return fail(err, "Cannot create " + dir + "/" + kCurvesFolder + ": " + ec.message());
  if (!d.perFrame.empty())
    for (size_t v = 0; v < d.videos.size(); ++v)
      for (size_t k = 0; k < d.metrics.size(); ++k)
        if (!writeFileAtomically(dir + "/" + frameCurvesFile(v, k), frameCurvesSvg(d, v, k), err))
          return false;
  return true;
}

// What a comparison's report is made of besides its rows: kept in
// OUT/report/comparison.json (with each row's ROC counts) so that
// vistrel-eval report OUT makes the same files again from OUT alone.
struct ComparisonRecord {
  std::string title;
  std::vector<std::string> notes;
  std::vector<std::string> videos;  // the videos compared, in order
  size_t baselines = 0;             // the last rows
  size_t reference = 0;             // the reference's row
  TestPairs tests = TestPairs::kAgainstReference;
  HolmFamily holm = HolmFamily::kPerMetric;
  uint64_t seed = 0;
  std::vector<std::vector<int>> stripFrames;  // [video]: the numbers of its strip's frames
  std::vector<bool> videoFrames;              // [video]: its strip is over the video's frames
  std::vector<cv::Size> stripCells;           // [video]: the cells of its strip's image (not kept)
};

std::string recordJson(const ComparisonRecord& r, const std::vector<RowScores>& rows) {
  Json j;
  j["program"] = "vistrel-eval compare";
  j["version"] = kVersionDate;
  j["title"] = r.title;
  j["notes"] = r.notes;
  j["videos"] = r.videos;
  j["baselines"] = r.baselines;
  j["reference"] = r.reference;
  j["tests"] = r.tests == TestPairs::kAllPairs ? "all-pairs" : "reference";
  j["holm"] = r.holm == HolmFamily::kAll ? "all" : "per-metric";
  j["seed"] = r.seed;
  j["rows"] = Json::array();
  for (const RowScores& row : rows) {
    Json entry;
    entry["name"] = row.name;
    entry["roc"] = nullptr;
    if (row.roc)
      entry["roc"] = {{"fixated", row.fixated}, {"other", row.other}, {"videos", row.rocVideos}};
    j["rows"].push_back(entry);
  }
  j["strips"] = Json::array();
  for (size_t v = 0; v < r.stripFrames.size(); ++v)
    j["strips"].push_back({{"frames", r.stripFrames[v]}, {"video_frames", bool(r.videoFrames[v])}});
  return j.dump(1) + "\n";
}

// The statistics, the tables, the report and the record of a comparison into
// dir, from its rows (their scores and ROC counts) and its strips' cells. Returns
// false with err when a file cannot be written; *markdown is table.md.
bool writeComparisonReport(const std::string& dir, const ComparisonRecord& r,
                           const std::vector<RowScores>& rows, std::string* markdown,
                           std::string* err) {
  const size_t V = r.videos.size();
  ReportData d;
  d.title = r.title;
  d.notes = r.notes;
  d.baselines = r.baselines;
  const Tables tables_ = fillStatistics(rows, r.videos, r.reference, r.seed, &d, r.tests, r.holm);
  d.roc.resize(rows.size());
  std::vector<std::string> partial;
  for (size_t m = 0; m < rows.size(); ++m) {
    if (!rows[m].roc) continue;
    d.roc[m] = rocFromCounts(rows[m].fixated, rows[m].other);
    std::vector<std::string> without;
    for (size_t v = 0; v < V; ++v)
      if (v >= rows[m].rocVideos.size() || !rows[m].rocVideos[v]) without.push_back(r.videos[v]);
    if (!without.empty()) partial.push_back(rows[m].name + " without " + joinNames(without));
  }
  d.rocCoverage =
      partial.empty()
          ? "Each curve is pooled over all " + plural(static_cast<int64_t>(V), "video") + "."
          : "Each curve is pooled over the videos of which its row scored a frame "
            "with fixations: " +
                joinNames(partial) + ".";
  d.strips.resize(V);
  for (size_t v = 0; v < V; ++v) {
    // The strip names its frames by their numbers.
    d.strips[v].frames = r.stripFrames[v];
    d.strips[v].videoFrames = r.videoFrames[v] && !r.stripFrames[v].empty();
    d.strips[v].cell = r.stripCells[v];
  }
  *markdown = formatTableMarkdown(d);
  std::error_code ec;
  fs::create_directories(dir + "/" + kReportFolder, ec);
  if (ec) return fail(err, "Cannot create " + dir + "/" + kReportFolder + ": " + ec.message());
  return writeAll(dir,
                  {{"scores.csv", scoresCsv(rows, r.videos)},
                   {"summary.csv", tables_.summaryCsv},
                   {"tests.csv", tables_.testsCsv},
                   {"table.md", *markdown},
                   {"table.tex", formatTableLatex(d)},
                   {"report.html", formatReportHtml(d)},
                   {kComparisonRecord, recordJson(r, rows)}},
                  err) &&
         writeReportFiles(dir, d, err);
}

// The statistics, the report and the tables over the compared videos.
bool writeComparisonFiles(const CompareOptions& o, const ComparePlan& plan,
                          const std::vector<RowScores>& rows, const Strips& strips,
                          bool fromOtherVideos, const std::function<void(const std::string&)>& say,
                          int* status, std::string* err) {
  const size_t V = plan.common.size();
  ComparisonRecord r;
  r.title = "Comparison of " + plural(static_cast<int64_t>(o.models.size()), "model") + " on " +
            plural(static_cast<int64_t>(V), "video");
  std::vector<std::string> left;
  for (const auto& [video, t] : plan.truths)
    if (!std::binary_search(plan.common.begin(), plan.common.end(), video, naturalLess))
      left.push_back(video);
  sortNatural(&left);
  std::vector<std::string> lacking;  // of some model
  for (const std::string& video : left)
    if (std::find(plan.unscored.begin(), plan.unscored.end(), video) == plan.unscored.end())
      lacking.push_back(video);
  r.notes.push_back(
      "Compared over the " + plural(static_cast<int64_t>(V), "video") + " every model has" +
      (plan.unscored.empty() ? "" : " and scored") +
      (lacking.empty() ? std::string("") : "; left out: " + joinNames(lacking)) +
      (plan.unscored.empty() ? std::string("") : "; no frame scored: " + joinNames(plan.unscored)) +
      ".");
  r.notes.push_back(std::string("Shuffled AUC's negatives: ") +
                    (fromOtherVideos ? "fixations of other videos of the dataset."
                                     : "other frames of the same video."));
  if (std::find(o.baselines.begin(), o.baselines.end(), Baseline::kCentre) != o.baselines.end())
    r.notes.push_back(
        "centre: a Gaussian at the frame centre, standard deviation 0.2 of the width "
        "and 0.2 of the height.");
  r.notes.push_back(
      (o.tests == TestPairs::kAllPairs ? std::string("Tests: every pair of rows")
                                       : "Tests: each row against " + rows[plan.reference].name) +
      ", paired over videos (bootstrap interval of the mean difference, seed " +
      std::to_string(o.scoring.seed) + "; Wilcoxon signed-rank; Holm over " +
      (o.holm == HolmFamily::kPerMetric ? "each metric's tests" : "every test") + ").");
  if (static_cast<int>(V) < kMinVideosForTests)
    r.notes.push_back("With " + plural(static_cast<int64_t>(V), "video") + " (fewer than " +
                      std::to_string(kMinVideosForTests) +
                      ") the tests have little power: no p-value can fall below 0.05.");
  r.videos = plan.common;
  r.baselines = o.baselines.size();
  r.reference = plan.reference;
  r.tests = o.tests;
  r.holm = o.holm;
  r.seed = o.scoring.seed;
  r.stripFrames.resize(V);
  r.videoFrames = strips.videoFrames;
  r.stripCells = strips.cells;
  for (size_t v = 0; v < V; ++v) {
    const VideoTruth& t = plan.truths.at(plan.common[v]);
    for (int f : strips.frames[v]) r.stripFrames[v].push_back(static_cast<int>(t.number(f)));
  }
  std::string markdown;
  if (!writeComparisonReport(o.out, r, rows, &markdown, err)) return *status = 1, false;
  for (const std::string& line : r.notes) say(line);
  say("Wrote " + o.out +
      "/: scores.csv, summary.csv, tests.csv, table.md, table.tex, report.html, " + kReportFolder +
      "/ (the report's strips and per-frame curves)");
  if ((plan.videosLeftOut > 0 || plan.framesLeftOut > 0) && !o.allowMissing) {
    say(leftOutLine(plan.framesLeftOut, static_cast<size_t>(plan.videosLeftOut)));
    *status = 1;
  }
  say(markdown);
  return true;
}

// The fields of one line of a CSV as compare writes it: a quoted field holds
// commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) fields.clear();
  return fields;
}

// The rows' scores from a comparison's scores.csv, into rows named and over
// the videos given. False with err naming the file and line that is not such
// a row.
bool readScoresCsv(const std::string& path, const std::vector<std::string>& videos,
                   std::vector<RowScores>* rows, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !fs::is_regular_file(path)) return fail(err, "Cannot read " + path);
  std::map<std::string, size_t> rowOf, videoOf, metricOf;
  for (size_t m = 0; m < rows->size(); ++m) rowOf[(*rows)[m].name] = m;
  for (size_t v = 0; v < videos.size(); ++v) videoOf[videos[v]] = v;
  for (int q = 0; q < kMetricCount; ++q) metricOf[kMetricNames[q]] = static_cast<size_t>(q);
  std::string line;
  int64_t number = 0;
  MetricRow none;
  none.fill(kNaN);
  // [row][video]: its frames by number, kept as read.
  std::vector<std::vector<std::map<int, FrameRow>>> read(
      rows->size(), std::vector<std::map<int, FrameRow>>(videos.size()));
  while (std::getline(in, line)) {
    ++number;
    const std::string at = path + " line " + std::to_string(number) + ": ";
    if (number == 1) {
      if (line != "model,video,frame,file,metric,value")
        return fail(err, at + "not the header model,video,frame,file,metric,value");
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> f = csvFields(line);
    if (f.size() != 6) return fail(err, at + "not a row of six fields");
    char* end = nullptr;
    errno = 0;
    const long frame = std::strtol(f[2].c_str(), &end, 10);
    double value = kNaN;
    if (!f[5].empty()) value = std::strtod(f[5].c_str(), &end);
    if (!rowOf.count(f[0]) || !videoOf.count(f[1]) || !metricOf.count(f[4]) || f[2].empty() ||
        frame < 0 || frame >= kMaxCsvFrame || errno != 0 ||
        (!f[5].empty() && (*end != '\0' || !std::isfinite(value))))
      return fail(err, at + "not a row of this comparison (its row, video, frame, metric or "
                            "value)");
    FrameRow& row =
        read[rowOf.at(f[0])][videoOf.at(f[1])]
            .try_emplace(static_cast<int>(frame), FrameRow{static_cast<int>(frame), none, ""})
            .first->second;
    row.values[metricOf.at(f[4])] = value;
    row.file = f[3];
  }
  for (size_t m = 0; m < rows->size(); ++m)
    for (size_t v = 0; v < videos.size(); ++v) {
      std::vector<FrameRow>& frames = (*rows)[m].frames[v];
      frames.clear();
      for (auto& [frame, row] : read[m][v]) frames.push_back(std::move(row));
    }
  return true;
}

}  // namespace

bool writeComparisonReportAgain(const std::string& dir,
                                const std::function<void(const std::string&)>& say,
                                std::string* err) {
  const std::string recordPath = dir + "/" + kComparisonRecord;
  const auto notRecord = [&](const std::string& why) {
    return fail(err, recordPath + " is not the record of a comparison (" + why + ")");
  };
  std::error_code ec;
  const auto bytes = fs::file_size(recordPath, ec);
  if (ec || !fs::is_regular_file(recordPath) || bytes > static_cast<uintmax_t>(kMaxSummaryBytes))
    return notRecord("not a regular file of at most 16 MB");
  ComparisonRecord r;
  std::vector<RowScores> rows;
  try {
    std::ifstream in(recordPath, std::ios::binary);
    const Json j = Json::parse(in);
    if (j.at("program") != "vistrel-eval compare") return notRecord("another program's");
    r.title = j.at("title").get<std::string>();
    r.notes = j.at("notes").get<std::vector<std::string>>();
    r.videos = j.at("videos").get<std::vector<std::string>>();
    r.baselines = j.at("baselines").get<size_t>();
    r.reference = j.at("reference").get<size_t>();
    r.tests = j.at("tests") == "all-pairs" ? TestPairs::kAllPairs : TestPairs::kAgainstReference;
    r.holm = j.at("holm") == "all" ? HolmFamily::kAll : HolmFamily::kPerMetric;
    r.seed = j.at("seed").get<uint64_t>();
    const size_t V = r.videos.size();
    for (const Json& entry : j.at("rows")) {
      RowScores row = emptyRow(entry.at("name").get<std::string>(), V);
      const Json& roc = entry.at("roc");
      if (!roc.is_null()) {
        row.roc = true;
        row.fixated = roc.at("fixated").get<std::array<uint64_t, 256>>();
        row.other = roc.at("other").get<std::array<uint64_t, 256>>();
        row.rocVideos = roc.at("videos").get<std::vector<char>>();
      }
      rows.push_back(std::move(row));
    }
    for (const Json& strip : j.at("strips")) {
      r.stripFrames.push_back(strip.at("frames").get<std::vector<int>>());
      r.videoFrames.push_back(strip.at("video_frames").get<bool>());
    }
    if (rows.empty() || r.baselines > rows.size() || r.reference >= rows.size() ||
        r.stripFrames.size() != V)
      return notRecord("its rows, reference or strips do not agree");
  } catch (const Json::exception& e) {
    return notRecord(e.what());
  }
  if (!readScoresCsv(dir + "/scores.csv", r.videos, &rows, err)) return false;
  // The strips as written: their cells are the thumbnails, one video at a time.
  r.stripCells.resize(r.videos.size());
  for (size_t v = 0; v < r.videos.size(); ++v) {
    const std::string png = dir + "/" + stripFile(v);
    std::vector<std::vector<cv::Mat>> cells(rows.size());
    if (fs::is_regular_file(png)) {
      std::ifstream in(png, std::ios::binary);
      const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
      cv::Mat strip;
      try {
        strip = decodeImage(data);
      } catch (const cv::Exception&) {
      }
      if (strip.empty() || strip.type() != CV_8UC3)
        return fail(err, png + " is not a strip compare wrote: it cannot be read");
      cells = stripThumbnails(strip, rows.size(), r.stripFrames[v].size());
    }
    if (!writeStrip(dir, v, std::move(cells), r.stripFrames[v].size(), &r.stripCells[v], err))
      return false;
  }
  std::string markdown;
  if (!writeComparisonReport(dir, r, rows, &markdown, err)) return false;
  say("Wrote " + dir + "/: summary.csv, tests.csv, table.md, table.tex, report.html, " +
      kReportFolder + "/ again from scores.csv and " + kComparisonRecord);
  say(markdown);
  return true;
}

bool readFrameSizes(const std::string& path, std::map<std::string, cv::Size>* sizes,
                    std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !fs::is_regular_file(path))
    return fail(err, "Frame sizes " + path + " cannot be read");
  std::string line;
  int number = 0;
  bool header = false;
  std::map<std::string, cv::Size> read;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string at = path + " line " + std::to_string(number) + ": ";
    if (!header) {
      if (line != "video,width,height")
        return fail(err, at + "the header is not video,width,height");
      header = true;
      continue;
    }
    // The last two fields are numbers; the video's name is the rest, commas and all.
    const size_t b = line.rfind(',');
    const size_t a = b == std::string::npos || b == 0 ? std::string::npos : line.rfind(',', b - 1);
    if (a == std::string::npos || a == 0) return fail(err, at + "not video,width,height");
    const std::string video = line.substr(0, a);
    int side[2];
    const std::string fields[2] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    for (int i = 0; i < 2; ++i) {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(fields[i].c_str(), &end, 10);
      if (fields[i].empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxMapSide)
        return fail(err, at + "the " + (i ? "height" : "width") + " \"" + fields[i] +
                             "\" is not a whole number from 1 to " + std::to_string(kMaxMapSide));
      side[i] = static_cast<int>(n);
    }
    if (!read.emplace(video, cv::Size(side[0], side[1])).second)
      return fail(err, at + "video " + video + " is given a size twice");
  }
  if (!header) return fail(err, path + " holds no header video,width,height");
  *sizes = std::move(read);
  return true;
}

bool checkCompareNames(const CompareOptions& o, std::string* err) {
  if (o.models.empty()) return fail(err, "compare needs at least one --model NAME=ROOT");
  std::set<std::string> names;
  for (Baseline b : o.baselines) names.insert(baselineName(b));
  for (const ModelSource& m : o.models) {
    if (!names.insert(m.name).second)
      return fail(err, "The name " + m.name + " is given to two rows of the table");
    for (const char* file : kOutputFiles)
      if (m.name == file) return fail(err, "A model named " + m.name + " would overwrite a file");
    if (m.name == kReportFolder)
      return fail(err, "A model named " + m.name + " would write into the report's folder");
  }
  if (!o.reference.empty() && !names.count(o.reference))
    return fail(err, "--reference " + o.reference + " is neither a model nor a baseline given");
  return true;
}

bool runComparison(const CompareOptions& o, const std::function<void(const std::string&)>& say,
                   int* status, std::string* err) {
  *status = 0;
  ComparePlan plan;
  if (!checkNames(o, &plan, err) || !planVideos(o, say, &plan, err) || !loadTruths(say, &plan, err))
    return false;
  if (!checkOutputs(o, plan, err)) return false;
  const NegativesOfVideos negatives(o, plan);
  if (!makeFolder(o.out, err)) return false;
  // One run at a time writes the comparison's folder.
  FolderClaim claim;
  if (!claim.claim(o.out, err) || !clearEarlierComparison(o, say, err)) return false;
  Strips strips;
  if (!chooseStripFrames(o, plan, &strips, err)) return false;
  std::vector<RowScores> rows;
  if (!scoreModels(o, &plan, negatives, strips, say, &rows, status, err)) return false;
  dropUnscoredVideos(&plan, &rows, &strips);
  if (plan.common.empty())
    return fail(err, "No model scored a frame of the videos every model has");
  return scoreBaselines(o, plan, negatives, &strips, say, &rows, status, err) &&
         writeComparisonFiles(o, plan, rows, strips, negatives.fromOtherVideos(), say, status, err);
}

bool parseMetricsCsv(const std::string& text, std::vector<int>* frames,
                     std::vector<std::array<double, kMetricCount>>* values,
                     std::vector<std::string>* files) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return false;
  const bool withFiles = line == metricsCsvHeader() + ",file";
  if (!withFiles && line != metricsCsvHeader()) return false;
  const size_t columns = 2 + kMetricCount + (withFiles ? 1 : 0);
  std::vector<int> readFrames;
  std::vector<std::array<double, kMetricCount>> readValues;
  std::vector<std::string> readFiles;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = csvFields(line);
    if (fields.size() != columns) return false;
    char* end = nullptr;
    errno = 0;
    const long frame = std::strtol(fields[0].c_str(), &end, 10);
    if (fields[0].empty() || *end != '\0' || frame < 0 || frame >= kMaxCsvFrame || errno != 0)
      return false;
    std::array<double, kMetricCount> row;
    for (int q = 0; q < kMetricCount; ++q) {
      const std::string& f = fields[2 + q];
      if (f.empty()) {
        row[q] = kNaN;
        continue;
      }
      row[q] = std::strtod(f.c_str(), &end);
      if (*end != '\0' || !std::isfinite(row[q])) return false;
    }
    readFrames.push_back(static_cast<int>(frame));
    readValues.push_back(row);
    if (withFiles) readFiles.push_back(fields.back());
  }
  *frames = std::move(readFrames);
  *values = std::move(readValues);
  if (files) *files = std::move(readFiles);
  return true;
}

bool parseModelArgument(const std::string& argument, ModelSource* model, std::string* err) {
  const std::string form = "NAME=ROOT[:PREFIX][,offset=N]";
  const size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size())
    return fail(err, "--model takes " + form + ", not \"" + argument + "\"");
  ModelSource m;
  m.name = argument.substr(0, equals);
  bool control = false;
  for (unsigned char c : m.name) control = control || c < 0x20 || c == 0x7f;
  if (m.name[0] == '.' || m.name[0] == '-' || control || m.name.find('/') != std::string::npos)
    return fail(err, "Model name \"" + m.name +
                         "\" may not hold '/' or a control character, nor start with '.' or '-'");
  std::string rest = argument.substr(equals + 1);
  const std::string offsetKey = ",offset=";
  const size_t comma = rest.rfind(offsetKey);
  if (comma != std::string::npos) {
    const std::string number = rest.substr(comma + offsetKey.size());
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || errno != 0 || n < -1'000'000 || n > 1'000'000)
      return fail(err, "--model " + argument +
                           ": offset= takes a whole number from -1000000 "
                           "to 1000000, not \"" +
                           number + "\"");
    m.offset = n;
    rest = rest.substr(0, comma);
  }
  // ROOT[:PREFIX] as dataset mode's --pred reads it.
  const MapFolder root = parseRootAndPrefix(rest);
  if (root.dir.empty())
    return fail(err, "--model takes " + form + " with a ROOT, not \"" + argument + "\"");
  m.root = root.dir;
  m.prefix = root.prefix;
  *model = m;
  return true;
}

const char* baselineName(Baseline baseline) {
  switch (baseline) {
    case Baseline::kCentre:
      return "centre";
    case Baseline::kPrior:
      return "prior";
    case Baseline::kHumans:
      return "humans";
  }
  return "";
}

bool writeDatasetReport(const std::string& dir, const std::function<void(const std::string&)>& say,
                        std::string* err) {
  if (!fs::is_regular_file(dir + "/dataset.json"))
    return fail(
        err, "No dataset.json in " + dir + " (give a folder that dataset mode or compare wrote)");
  // The videos are those dataset.json merged, each with its CSV beside it:
  // no other CSV of the folder is taken for one, whatever its name.
  std::vector<std::string> videos;
  const std::string datasetPath = dir + "/dataset.json";
  std::error_code ec;
  if (fs::file_size(datasetPath, ec) > static_cast<uintmax_t>(kMaxSummaryBytes) || ec)
    return fail(err, datasetPath + " is not a dataset summary (larger than 16 MB)");
  try {
    std::ifstream in(datasetPath, std::ios::binary);
    const Json j = Json::parse(in);
    for (const std::string& summary : j.at("summaries").get<std::vector<std::string>>()) {
      if (summary.size() <= 5 || summary.compare(summary.size() - 5, 5, ".json") != 0 ||
          summary.find('/') != std::string::npos)
        return fail(err, datasetPath + " lists \"" + summary + "\", not a video's summary");
      videos.push_back(summary.substr(0, summary.size() - 5));
    }
  } catch (const Json::exception& e) {
    return fail(err, datasetPath + " is not a dataset summary (" + e.what() + ")");
  }
  if (videos.empty()) return fail(err, datasetPath + " lists no video");
  for (const std::string& video : videos)
    if (!fs::is_regular_file(dir + "/" + video + ".csv"))
      return fail(
          err, datasetPath + " lists " + video + ", but " + dir + "/" + video + ".csv is missing");
  RowScores row;
  std::string name = fs::path(dir).lexically_normal().filename().string();
  if (name.empty()) name = fs::path(dir).lexically_normal().parent_path().filename().string();
  row.name = name.empty() ? "model" : name;
  for (const std::string& video : videos) {
    std::string text;
    {
      std::ifstream in(dir + "/" + video + ".csv", std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
    std::vector<int> frames;
    std::vector<MetricRow> values;
    if (!parseMetricsCsv(text, &frames, &values))
      return fail(err, dir + "/" + video + ".csv is not a per-video score file");
    std::vector<int> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
      return fail(err, dir + "/" + video + ".csv holds frame " + std::to_string(*twice) + " twice");
    row.frames.emplace_back();
    row.stripMaps.emplace_back();
    framesOfCsv(text, row.frames.size() - 1, &row, true);
  }
  ReportData d;
  d.title = "Scores of " + row.name + " on " + plural(static_cast<int64_t>(videos.size()), "video");
  d.notes.push_back("Means over videos with their 95 % t intervals; per video, means over frames.");
  std::vector<RowScores> rows{row};
  fillStatistics(rows, videos, 0, 0, &d);
  const std::string markdown = formatTableMarkdown(d);
  if (!writeAll(dir,
                {{"table.md", markdown},
                 {"table.tex", formatTableLatex(d)},
                 {"report.html", formatReportHtml(d)}},
                err) ||
      !writeReportFiles(dir, d, err))
    return false;
  say("Wrote " + dir + "/report.html (its charts in report/), table.md and table.tex");
  say(markdown);
  return true;
}

}  // namespace vistrel
