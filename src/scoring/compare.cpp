#include "scoring/compare.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "readers/dataset_reader.h"
#include "readers/fixation_table.h"
#include "results/atomic_file.h"
#include "results/score_table.h"
#include "results/summary_merge.h"
#include "scoring/baselines.h"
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

const char* const kMetricLabels[kMetricCount] = {"AUC-Judd", "AUC-Borji", "sAUC", "NSS",
                                                 "CC",       "SIM",       "KLD"};
const char* const kOutputFiles[] = {"scores.csv", "summary.csv", "tests.csv",
                                    "table.md",   "table.tex",   "report.html"};

// The scores of one row of the table (a model or a baseline) on the
// compared videos: [video][frame] metric values, NaN for none.
struct RowScores {
  std::string name;
  std::vector<std::vector<MetricRow>> frames;    // [video][frame]
  std::vector<std::vector<std::string>> files;   // [video][frame]: the map's file name
  std::array<uint64_t, 256> fixated{}, other{};  // ROC counts over every scored frame
  bool roc = false;
  std::vector<std::vector<cv::Mat>> thumbnails;  // [video][strip frame]
};

// The frames' metric values of one video, by frame, from a per-video CSV;
// with files, each frame's prediction file as the CSV names it ("" for none).
std::vector<MetricRow> framesOfCsv(const std::string& csv, int frameCount,
                                   std::vector<std::string>* files = nullptr) {
  std::vector<int> frames;
  std::vector<MetricRow> values;
  std::vector<std::string> names;
  std::vector<MetricRow> out;
  if (!parseMetricsCsv(csv, &frames, &values, &names)) return out;
  int last = frameCount;
  for (int k : frames) last = std::max(last, k + 1);
  MetricRow none;
  none.fill(kNaN);
  out.assign(last, none);
  if (files) files->assign(last, "");
  for (size_t i = 0; i < frames.size(); ++i) {
    out[frames[i]] = values[i];
    if (files && i < names.size()) (*files)[frames[i]] = names[i];
  }
  return out;
}

// Everything known of one video's ground truth.
struct VideoTruth {
  std::string name;
  GroundTruthSource source;
  bool loaded = false;
  cv::Size size;
  std::vector<std::vector<cv::Point>> points;  // [frame]
  std::vector<std::vector<std::vector<cv::Point>>>
      viewers;                            // [frame][viewer]; tables with subjects
  std::vector<std::string> densityPaths;  // [frame] when the dataset has them
  bool subjects = false;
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
  t->points.assign(fix.size(), {});
  bool sized = false;
  for (size_t k = 0; k < fix.size(); ++k) {
    cv::Size size;
    std::vector<cv::Point> points;
    if (!readFixationMap(fix[k], t->source.denseFixations, &points, &size, nullptr)) continue;
    if (!sized) t->size = size, sized = true;
    if (size == t->size) t->points[k] = std::move(points);
  }
  if (!sized) return fail(err, "No fixation map in " + t->source.path + " can be read");
  t->loaded = true;
  return true;
}

// Loads a video's fixation table at the given frame size: points per frame
// and, when the table names subjects, per viewer (viewers in natural order of
// their names).
bool loadTable(VideoTruth* t, cv::Size size, int frames, std::string* err) {
  std::vector<FixationRow> rows;
  std::vector<std::string> subjects;
  if (!loadFixationTable(t->source.path, t->source.firstFrame, &rows, err, &subjects)) return false;
  t->size = size;
  t->points = tablePointsPerFrame(rows, frames, size).perFrame;
  t->subjects = subjects.size() == rows.size();
  if (t->subjects) {
    std::vector<std::string> names = subjects;
    sortNatural(&names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < names.size(); ++i) index[names[i]] = i;
    t->viewers.assign(frames, std::vector<std::vector<cv::Point>>(names.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      const FixationRow& r = rows[i];
      const double px = std::floor(r.x), py = std::floor(r.y);
      if (r.frame >= frames || px < 0 || py < 0 || px >= size.width || py >= size.height) continue;
      t->viewers[r.frame][index[subjects[i]]].push_back(
          cv::Point(static_cast<int>(px), static_cast<int>(py)));
    }
  }
  t->loaded = true;
  return true;
}

// The first readable map's size in a folder argument.
bool firstMapSize(const std::string& argument, cv::Size* size, int* count) {
  std::vector<std::string> paths;
  if (!listMapFiles(parseMapFolder(argument), &paths, nullptr)) return false;
  *count = static_cast<int>(paths.size());
  for (const std::string& p : paths) {
    cv::Mat map;
    if (readGreyMap(p, &map, nullptr)) return *size = map.size(), true;
  }
  return false;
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
  std::vector<cv::Mat> out(indices.size());
  cv::VideoCapture capture;
  try {
    capture.open(path, cv::CAP_FFMPEG);
  } catch (const cv::Exception&) {
  }
  if (!capture.isOpened()) return out;
  cv::Mat frame;
  size_t next = 0;
  for (int k = 0; next < indices.size() && capture.read(frame); ++k)
    if (k == indices[next]) out[next++] = frame.clone();
  return out;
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
    d->metrics.push_back({kMetricNames[q], kMetricLabels[q], q == kMetricCount - 1});
  d->videos = videos;
  d->perFrame.assign(M, std::vector<std::vector<std::vector<double>>>(
                            V, std::vector<std::vector<double>>(kMetricCount)));
  d->perVideo.assign(M, std::vector<std::vector<ReportEstimate>>(kMetricCount));
  d->summary.assign(M, std::vector<ReportEstimate>(kMetricCount));
  // [M][K][V]: each video's mean over its scored frames.
  std::vector<std::vector<std::vector<double>>> means(
      M, std::vector<std::vector<double>>(kMetricCount, std::vector<double>(V, kNaN)));
  std::vector<size_t> framesOfVideo(V, 0);
  for (size_t m = 0; m < M; ++m)
    for (size_t v = 0; v < V; ++v)
      framesOfVideo[v] = std::max(framesOfVideo[v], rows[m].frames[v].size());
  t.summaryCsv = "model,metric,video_mean,video_std,ci_low,ci_high,videos,frame_mean,frames\n";
  for (size_t m = 0; m < M; ++m) {
    d->models.push_back(rows[m].name);
    for (int q = 0; q < kMetricCount; ++q) {
      std::vector<double> allFrames;
      for (size_t v = 0; v < V; ++v) {
        std::vector<double> curve(framesOfVideo[v], kNaN), scored;
        for (size_t k = 0; k < rows[m].frames[v].size(); ++k) {
          const double value = rows[m].frames[v][k][q];
          curve[k] = value;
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
      for (size_t k = 0; k < r.frames[v].size(); ++k) {
        const MetricRow& values = r.frames[v][k];
        const std::string head = csvField(r.name) + "," + csvField(videos[v]) + "," +
                                 std::to_string(k) + "," +
                                 csvField(k < r.files[v].size() ? r.files[v][k] : "") + ",";
        for (int q = 0; q < kMetricCount; ++q)
          text += head + kMetricNames[q] + "," + csvDigits(values[q]) + "\n";
      }
  return text;
}

bool writeAll(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
              std::string* err) {
  for (const auto& [name, text] : files)
    if (!writeFileAtomically(dir + "/" + name, text, err)) return false;
  return true;
}

}  // namespace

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
    // Fields as CSV writes them: a quoted field holds commas and doubled quotes.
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
    if (quoted || fields.size() != columns) return false;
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
  const size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size())
    return fail(err, "--model takes NAME=ROOT[:PREFIX], not \"" + argument + "\"");
  ModelSource m;
  m.name = argument.substr(0, equals);
  // The name is a folder of the output: no '/', no control character.
  const bool control = std::any_of(m.name.begin(), m.name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (m.name[0] == '.' || m.name.find('/') != std::string::npos || control)
    return fail(err, "Model name \"" + m.name +
                         "\" may not hold '/' or a control character, nor start with '.'");
  // ROOT[:PREFIX] as dataset mode's --pred reads it.
  const MapFolder root = parseRootAndPrefix(argument.substr(equals + 1));
  if (root.dir.empty())
    return fail(err, "--model takes NAME=ROOT[:PREFIX] with a ROOT, not \"" + argument + "\"");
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

bool runComparison(const CompareOptions& o, const std::function<void(const std::string&)>& say,
                   int* status, std::string* err) {
  *status = 0;
  if (o.models.empty()) return fail(err, "compare needs at least one --model NAME=ROOT");
  // Names: distinct, none a baseline's or an output file's.
  std::set<std::string> names;
  for (Baseline b : o.baselines) names.insert(baselineName(b));
  for (const ModelSource& m : o.models) {
    if (!names.insert(m.name).second)
      return fail(err, "The name " + m.name + " is given to two rows of the table");
    for (const char* file : kOutputFiles)
      if (m.name == file) return fail(err, "A model named " + m.name + " would overwrite a file");
  }
  // The reference: a row of the table, models first, then the baselines.
  size_t reference = 0;
  if (!o.reference.empty()) {
    std::vector<std::string> rowNames;
    for (const ModelSource& m : o.models) rowNames.push_back(m.name);
    for (Baseline b : o.baselines) rowNames.push_back(baselineName(b));
    reference = std::find(rowNames.begin(), rowNames.end(), o.reference) - rowNames.begin();
    if (reference == rowNames.size())
      return fail(err, "--reference " + o.reference + " is neither a model nor a baseline given");
  }

  // The ground truth's form: video folders, or one fixation table per video.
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
  const bool tableForm = !tables.empty();
  if (tableForm && o.frameSize.empty())
    return fail(err, "Fixation tables need the frame size of their videos: give --frame-size WxH");
  // Videos and frames on one side only: listed, and status 1 unless expected.
  int64_t videosLeftOut = 0, framesLeftOut = 0;
  const bool humans =
      std::find(o.baselines.begin(), o.baselines.end(), Baseline::kHumans) != o.baselines.end();
  if (humans && !tableForm)
    return fail(err,
                "The humans baseline needs each fixation's viewer: fixation maps do not say it "
                "(give --gt a folder of fixation tables <video>.csv with a subject column)");

  // Each model's videos and where their maps are.
  std::map<std::string, VideoTruth> truths;
  std::vector<std::map<std::string, std::string>> predictions(o.models.size());
  // What each model's dataset.json says it read, as dataset mode's does.
  std::vector<DatasetSources> sources(o.models.size());
  for (size_t i = 0; i < o.models.size(); ++i) {
    const ModelSource& m = o.models[i];
    if (tableForm) {
      std::vector<std::string> sub, noTruth;
      if (!listSubfolders(m.root, &sub, err)) return false;
      for (const std::string& v : sub) {
        if (!std::binary_search(tables.begin(), tables.end(), v, naturalLess)) {
          noTruth.push_back(v);
          continue;
        }
        predictions[i][v] = withPrefix(videoMapFolder(m.root, v), m.prefix);
        VideoTruth& t = truths[v];
        t.name = v;
        t.source.kind = GroundTruthSource::Kind::kFixationTable;
        t.source.path = o.groundTruthRoot + "/" + v + ".csv";
        t.source.firstFrame = o.firstFrame;
        t.source.frameSize = o.frameSize;
      }
      if (!noTruth.empty()) say(m.name + ": not scored, no ground truth: " + joinNames(noTruth));
      sources[i].withoutGroundTruth = noTruth;
      for (const std::string& v : tables)
        if (!predictions[i].count(v)) sources[i].withoutPrediction.push_back(v);
      videosLeftOut += static_cast<int64_t>(noTruth.size());
    } else {
      DatasetVideos dataset;
      if (!listDatasetVideos({m.root, m.prefix}, o.groundTruthRoot, &dataset, err)) return false;
      if (!dataset.predictionOnly.empty())
        say(m.name + ": not scored, no ground truth: " + joinNames(dataset.predictionOnly));
      videosLeftOut += static_cast<int64_t>(dataset.predictionOnly.size());
      sources[i].withoutGroundTruth = dataset.predictionOnly;
      sources[i].withoutPrediction = dataset.groundTruthOnly;
      for (const DatasetVideo& v : dataset.videos) {
        predictions[i][v.name] = v.prediction;  // with the prefix
        VideoTruth& t = truths[v.name];
        t.name = v.name;
        t.source.kind = GroundTruthSource::Kind::kFixationMaps;
        t.source.path = v.fixations;
        t.source.density = v.density;
        t.source.denseFixations = o.denseFixations;
      }
    }
  }

  // The videos every model has.
  std::vector<std::string> common;
  for (const auto& [video, truth] : truths) {
    bool all = true;
    for (size_t i = 0; i < o.models.size(); ++i) {
      if (!predictions[i].count(video)) all = false;
    }
    if (all) common.push_back(video);
  }
  sortNatural(&common);
  for (size_t i = 0; i < o.models.size(); ++i) {
    std::vector<std::string> missing;
    for (const std::string& v : tableForm ? tables : folders)
      if (!predictions[i].count(v)) missing.push_back(v);
    if (!missing.empty()) say(o.models[i].name + ": no maps for " + joinNames(missing));
    videosLeftOut += static_cast<int64_t>(missing.size());
  }
  if (common.empty()) return fail(err, "No video has maps of every model and ground truth");

  // Every video's ground truth, before any scoring (negatives from other
  // videos need them all). A table takes the frame size of the first
  // model's maps and the frames every model has.
  std::vector<std::string> loadedVideos;
  for (auto& [video, t] : truths) {
    std::string why;
    bool ok = false;
    if (tableForm) {
      cv::Size size;
      int frames = -1;
      bool sized = false;
      for (size_t i = 0; i < o.models.size(); ++i) {
        if (!predictions[i].count(video)) continue;
        cv::Size s;
        int n = 0;
        if (!firstMapSize(predictions[i].at(video), &s, &n)) continue;
        if (!sized) size = s, sized = true;
        frames = frames < 0 ? n : std::min(frames, n);
      }
      ok = sized ? loadTable(&t, o.frameSize, frames, &why) : (why = "no readable map", false);
      if (ok && humans && !t.subjects) {
        return fail(err, "The humans baseline needs each fixation's viewer: " + t.source.path +
                             " has no subject column");
      }
    } else {
      ok = loadMaps(&t, &why);
    }
    if (!ok) say(video + ": ground truth not read for the baselines: " + why);
  }
  std::vector<const VideoTruth*> negativePool;
  std::map<std::string, size_t> poolIndex;
  for (auto& [video, t] : truths)
    if (t.loaded) poolIndex[video] = negativePool.size(), negativePool.push_back(&t);
  const OtherVideosNegatives otherVideos(negativePool, o.scoring.seed);
  const bool fromOtherVideos = o.negatives == ShuffledNegatives::kOtherVideos;
  const auto negativesFor = [&](const std::string& video) {
    std::function<cv::Mat(int, cv::Size)> fn;
    if (fromOtherVideos && poolIndex.count(video)) {
      const size_t left = poolIndex.at(video);
      fn = [&otherVideos, left](int k, cv::Size size) { return otherVideos(left, k, size); };
    } else if (fromOtherVideos) {
      fn = [](int, cv::Size size) { return cv::Mat(cv::Mat::zeros(size, CV_8UC1)); };
    }
    return fn;
  };
  // The videos under the strips, found before anything is written.
  std::vector<std::string> videoFiles(common.size());
  for (size_t v = 0; v < common.size() && !o.videosRoot.empty(); ++v)
    if (!findVideoFile(o.videosRoot, common[v], &videoFiles[v], err)) return false;
  if (!makeFolder(o.out, err)) return false;
  // One run at a time writes the comparison's folder.
  FolderClaim claim;
  if (!claim.claim(o.out, err)) return false;

  const size_t V = common.size();
  std::vector<RowScores> rows;
  std::vector<std::vector<int>> stripFrames(V);
  std::vector<int> baselineFrames(V, -1);  // the frames every model scored, per compared video
  for (size_t v = 0; v < V; ++v) {
    const VideoTruth& t = truths.at(common[v]);
    if (t.loaded)
      stripFrames[v] =
          evenlyChosenFrames(VideoFixations(t.points, t.size).framesWithFixations(), kStripFrames);
  }
  // The video frames under the strips' maps.
  std::vector<std::vector<cv::Mat>> stripImages(V);
  for (size_t v = 0; v < V; ++v) {
    stripImages[v].resize(stripFrames[v].size());
    if (o.videosRoot.empty() || stripFrames[v].empty()) continue;
    const std::string& path = videoFiles[v];
    if (!path.empty()) stripImages[v] = readVideoFrames(path, stripFrames[v]);
    if (std::any_of(stripImages[v].begin(), stripImages[v].end(),
                    [](const cv::Mat& m) { return m.empty(); })) {
      say(common[v] + ": " +
          (path.empty() ? "no video in " + o.videosRoot : "frames missing from " + path) +
          ": its strip shows mid-grey under the maps");
      if (!o.allowMissing) *status = 1;
    }
  }
  // The video frame under strip frame k of video v (empty: none).
  const auto stripImage = [&](size_t v, int k) {
    const auto at = std::find(stripFrames[v].begin(), stripFrames[v].end(), k);
    return at == stripFrames[v].end() ? cv::Mat() : stripImages[v][at - stripFrames[v].begin()];
  };

  // The models, video by video as dataset mode scores them.
  for (size_t i = 0; i < o.models.size(); ++i) {
    const ModelSource& m = o.models[i];
    sources[i].predictionRoot = m.prefix.empty() ? m.root : m.root + ":" + m.prefix;
    sources[i].groundTruthRoot = o.groundTruthRoot;
    RowScores row;
    row.name = m.name;
    row.frames.resize(V);
    row.files.resize(V);
    row.thumbnails.resize(V);
    std::vector<std::string> written;
    std::vector<std::string> videos;
    for (const auto& entry : predictions[i]) videos.push_back(entry.first);
    sortNatural(&videos);
    for (const std::string& video : videos) {
      const std::string& prediction = predictions[i].at(video);
      ScoringOptions options = o.scoring;
      options.shuffledNegatives = negativesFor(video);
      VideoScores scores;
      std::string why;
      if (!scoreVideo(prediction, truths.at(video).source, options, &scores, &why)) {
        say(m.name + "/" + video + ": " + why);
        *status = 1;
        continue;
      }
      if (fromOtherVideos) scores.summary.saucNegatives = kOtherVideosNegatives;
      for (const std::string& line : scores.notes) say(m.name + "/" + video + ": " + line);
      if (scores.skippedFrames > 0) *status = 1;
      framesLeftOut += scores.framesLeftOut;
      say(m.name + "/" + video + ": " + std::to_string(scores.summary.framesProcessed) +
          " frames, " + std::to_string(scores.summary.framesScored) + " scored");
      const std::string prefix = o.out + "/" + m.name + "/" + video;
      if (!writeMetricFiles(prefix, scores.table, scores.summary, err)) return *status = 1, false;
      written.push_back(prefix + ".json");

      const auto at = std::find(common.begin(), common.end(), video);
      if (at == common.end()) continue;
      const size_t v = at - common.begin();
      row.frames[v] = framesOfCsv(scores.table.csv(), 0, &row.files[v]);
      const int scored = static_cast<int>(row.frames[v].size());
      baselineFrames[v] = baselineFrames[v] < 0 ? scored : std::min(baselineFrames[v], scored);
      // ROC counts and the strip's thumbnails, from the maps as scored: frame
      // k is the k-th map and the k-th ground-truth frame only when no frame
      // of either side was left out.
      const VideoTruth& t = truths.at(video);
      if (!t.loaded || scores.framesLeftOut > 0 || scores.skippedFrames > 0) continue;
      std::vector<std::string> paths;
      listMapFiles(parseMapFolder(prediction), &paths, nullptr);
      const VideoFixations fixations(t.points, t.size);
      for (int k = 0; k < scored && k < static_cast<int>(paths.size()); ++k) {
        const bool strip =
            std::find(stripFrames[v].begin(), stripFrames[v].end(), k) != stripFrames[v].end();
        if (k >= fixations.frameCount() || fixations.points(k).empty() ||
            std::isnan(row.frames[v][k][0]))
          continue;
        cv::Mat S;
        if (!readGreyMap(paths[k], &S, nullptr)) continue;
        if (S.size() != t.size) cv::resize(S, S, t.size, 0, 0, cv::INTER_LINEAR);
        addRocCounts(S, fixations.fixationMap(k), &row.fixated, &row.other);
        row.roc = true;
        if (strip)
          row.thumbnails[v].push_back(reportThumbnail(stripImage(v, k), S, t.points[k], 150));
      }
    }
    if (!written.empty()) {
      std::vector<std::string> notes;
      if (!mergeSummaryFiles(written, o.out + "/" + m.name + "/dataset.json", true, &notes, err,
                             nullptr, sources[i]))
        return *status = 1, false;
      for (const std::string& line : notes) say(m.name + ": " + line);
    }
    rows.push_back(std::move(row));
  }

  // The baselines, on the frames every model scored of the compared videos.
  std::vector<VideoFixationPoints> priorVideos;
  for (size_t v = 0; v < V; ++v) {
    const VideoTruth& t = truths.at(common[v]);
    priorVideos.push_back({t.size, t.points});
  }
  for (Baseline b : o.baselines) {
    RowScores row;
    row.name = baselineName(b);
    row.frames.resize(V);
    row.files.resize(V);
    row.thumbnails.resize(V);
    std::vector<std::string> written;
    for (size_t v = 0; v < V; ++v) {
      const VideoTruth& t = truths.at(common[v]);
      if (!t.loaded || baselineFrames[v] < 0) continue;
      const int frames = std::min<int>(baselineFrames[v], static_cast<int>(t.points.size()));
      const VideoFixations fixations(t.points, t.size);
      const double sigma = o.scoring.gtSigma ? *o.scoring.gtSigma : defaultGtSigma(t.size.width);
      cv::Mat map;
      if (b == Baseline::kCentre) map = centreBiasMap(t.size);
      if (b == Baseline::kPrior) {
        map = leaveOneOutPrior(priorVideos, v, sigma);
        if (map.empty()) map = cv::Mat::zeros(t.size, CV_8UC1);
      }
      const std::function<cv::Mat(int, cv::Size)> negatives = negativesFor(common[v]);
      VideoScores scores;
      std::vector<FrameScores> perFrame(frames);
      const bool dataDensity = !t.densityPaths.empty();
      parallelFor(frames, o.scoring.threads, [&](int k) {
        const bool fixated = !fixations.points(k).empty();
        const cv::Mat fix = fixations.fixationMap(k);
        cv::Mat others;
        if (fixated)
          others =
              negatives ? negatives(k, t.size) : fixations.otherFixationUnion(k, o.scoring.seed);
        if (b == Baseline::kHumans) {
          perFrame[k] = humansFrameScores(t.viewers[k], t.size, sigma, others, o.scoring.seed, k,
                                          o.scoring.jitter);
          return;
        }
        cv::Mat density;
        if (dataDensity && k < static_cast<int>(t.densityPaths.size()) &&
            readGreyMap(t.densityPaths[k], &density, nullptr) && density.size() != t.size)
          cv::resize(density, density, t.size, 0, 0, cv::INTER_LINEAR);
        if (density.empty())
          density = fixated ? densityMap(fix, sigma) : cv::Mat::zeros(t.size, CV_8UC1);
        perFrame[k] = scoreFrame(map, fix, density, others, o.scoring.seed, k, o.scoring.jitter);
      });
      for (int k = 0; k < frames; ++k) {
        scores.table.add(k, perFrame[k]);
        const bool fixated = !fixations.points(k).empty();
        if (b != Baseline::kHumans && fixated) {
          addRocCounts(map, fixations.fixationMap(k), &row.fixated, &row.other);
          row.roc = true;
        }
        if (std::find(stripFrames[v].begin(), stripFrames[v].end(), k) != stripFrames[v].end()) {
          // The humans' map in the strip: every viewer's density.
          const cv::Mat shown =
              b == Baseline::kHumans ? densityMap(fixations.fixationMap(k), sigma) : map;
          row.thumbnails[v].push_back(reportThumbnail(stripImage(v, k), shown, t.points[k], 150));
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
      if (fromOtherVideos) s.saucNegatives = kOtherVideosNegatives;
      const std::string prefix = o.out + "/" + row.name + "/" + common[v];
      if (!writeMetricFiles(prefix, scores.table, scores.summary, err)) return *status = 1, false;
      written.push_back(prefix + ".json");
      row.frames[v] = framesOfCsv(scores.table.csv(), 0);
      say(row.name + "/" + common[v] + ": " + std::to_string(s.framesProcessed) + " frames, " +
          std::to_string(s.framesScored) + " scored");
    }
    if (!written.empty()) {
      std::vector<std::string> notes;
      if (!mergeSummaryFiles(written, o.out + "/" + row.name + "/dataset.json", true, &notes, err))
        return *status = 1, false;
    }
    rows.push_back(std::move(row));
  }

  // The statistics and the report over the compared videos.
  ReportData d;
  d.title = "Comparison of " + plural(static_cast<int64_t>(o.models.size()), "model") + " on " +
            plural(static_cast<int64_t>(V), "video");
  std::vector<std::string> left;
  for (const auto& [video, t] : truths)
    if (!std::binary_search(common.begin(), common.end(), video, naturalLess))
      left.push_back(video);
  sortNatural(&left);
  d.notes.push_back("Compared over the " + plural(static_cast<int64_t>(V), "video") +
                    " every model has" +
                    (left.empty() ? std::string(".") : "; left out: " + joinNames(left) + "."));
  d.notes.push_back(std::string("Shuffled AUC's negatives: ") +
                    (fromOtherVideos ? "fixations of other videos of the dataset."
                                     : "other frames of the same video."));
  if (std::find(o.baselines.begin(), o.baselines.end(), Baseline::kCentre) != o.baselines.end())
    d.notes.push_back(
        "centre: a Gaussian at the frame centre, standard deviation 0.2 of the width "
        "and 0.2 of the height.");
  d.notes.push_back(
      (o.tests == TestPairs::kAllPairs ? std::string("Tests: every pair of rows")
                                       : "Tests: each row against " + rows[reference].name) +
      ", paired over videos (bootstrap interval of the mean difference, seed " +
      std::to_string(o.scoring.seed) + "; Wilcoxon signed-rank; Holm over " +
      (o.holm == HolmFamily::kPerMetric ? "each metric's tests" : "every test") + ").");
  if (static_cast<int>(V) < kMinVideosForTests)
    d.notes.push_back("With " + plural(static_cast<int64_t>(V), "video") + " (fewer than " +
                      std::to_string(kMinVideosForTests) +
                      ") the tests have little power: no p-value can fall below 0.05.");
  d.baselines = o.baselines.size();
  const Tables tables_ =
      fillStatistics(rows, common, reference, o.scoring.seed, &d, o.tests, o.holm);
  d.roc.resize(rows.size());
  for (size_t m = 0; m < rows.size(); ++m)
    if (rows[m].roc) d.roc[m] = rocFromCounts(rows[m].fixated, rows[m].other);
  d.strips.resize(V);
  for (size_t v = 0; v < V; ++v) {
    d.strips[v].frames = stripFrames[v];
    d.strips[v].videoFrames = std::none_of(stripImages[v].begin(), stripImages[v].end(),
                                           [](const cv::Mat& m) { return m.empty(); }) &&
                              !stripImages[v].empty();
    for (const RowScores& r : rows) {
      std::vector<cv::Mat> thumbs = r.thumbnails[v];
      // A row without a thumbnail of some frame shows a blank one, so that
      // the strip's columns stay frames.
      while (thumbs.size() < stripFrames[v].size())
        thumbs.push_back(cv::Mat(thumbs.empty() ? cv::Size(150, 90) : thumbs[0].size(), CV_8UC3,
                                 cv::Scalar(128, 128, 128)));
      thumbs.resize(stripFrames[v].size());
      d.strips[v].thumbnails.push_back(thumbs);
    }
  }
  const std::string markdown = formatTableMarkdown(d);
  if (!writeAll(o.out,
                {{"scores.csv", scoresCsv(rows, common)},
                 {"summary.csv", tables_.summaryCsv},
                 {"tests.csv", tables_.testsCsv},
                 {"table.md", markdown},
                 {"table.tex", formatTableLatex(d)},
                 {"report.html", formatReportHtml(d)}},
                err))
    return *status = 1, false;
  for (const std::string& line : d.notes) say(line);
  say("Wrote " + o.out + "/: scores.csv, summary.csv, tests.csv, table.md, table.tex, report.html");
  if ((videosLeftOut > 0 || framesLeftOut > 0) && !o.allowMissing) {
    say(leftOutLine(framesLeftOut, static_cast<size_t>(videosLeftOut)));
    *status = 1;
  }
  say(markdown);
  return true;
}

bool writeDatasetReport(const std::string& dir, const std::function<void(const std::string&)>& say,
                        std::string* err) {
  if (!fs::is_regular_file(dir + "/dataset.json"))
    return fail(err, "No dataset.json in " + dir + " (give a folder that dataset mode wrote)");
  std::vector<std::string> videos;
  if (!listTables(dir, &videos, err)) return false;
  for (const char* file : kOutputFiles) {
    const std::string stem = fs::path(file).stem().string();
    if (fs::path(file).extension() == ".csv")
      videos.erase(std::remove(videos.begin(), videos.end(), stem), videos.end());
  }
  if (videos.empty()) return fail(err, "No per-video CSV in " + dir);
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
    std::vector<std::string> names;
    if (!parseMetricsCsv(text, &frames, &values, &names))
      return fail(err, dir + "/" + video + ".csv is not a per-video score file");
    // The rows the CSV holds, in frame order (one model's report pairs no
    // frames): a row numbered 9999999 costs one row, not ten million.
    std::vector<size_t> order(frames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return frames[a] < frames[b]; });
    row.frames.emplace_back();
    row.files.emplace_back();
    for (size_t j = 0; j < order.size(); ++j) {
      if (j > 0 && frames[order[j]] == frames[order[j - 1]])
        return fail(err, dir + "/" + video + ".csv holds frame " +
                             std::to_string(frames[order[j]]) + " twice");
      row.frames.back().push_back(values[order[j]]);
      row.files.back().push_back(order[j] < names.size() ? names[order[j]] : "");
    }
    row.thumbnails.emplace_back();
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
                err))
    return false;
  say("Wrote " + dir + "/report.html, table.md and table.tex");
  say(markdown);
  return true;
}

}  // namespace vistrel
