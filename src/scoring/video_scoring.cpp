#include "scoring/video_scoring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "evaluation/ground_truth.h"
#include "readers/dataset_reader.h"
#include "readers/fixation_table.h"
#include "readers/gaze_records.h"
#include "results/atomic_file.h"
#include "results/maps_manifest.h"
#include "version.h"

namespace vistrel {

namespace {

bool fail(std::string* err, const std::string& line) {
  if (err) *err = line;
  return false;
}

std::string sizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

std::string plural(int64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The ground truth of a video's frames before any prediction is scored:
// shuffled AUC needs every frame's fixations first. Frame k is the k-th pair
// of prediction and ground truth, in frame order.
struct Truth {
  int frames = 0;                     // the frames scored: those both sides have
  int64_t leftOut = 0;                // frames present on one side only
  bool byNumber = false;              // paired by frame number, not by position
  cv::Size size;                      // the ground truth's frame size
  std::vector<MapFrame> predictions;  // per frame, the prediction map
  std::vector<int64_t> numbers;       // per frame, its number in the ground truth's numbering
  std::vector<std::vector<cv::Point>> points;
  std::vector<std::vector<int>> viewers;  // per point of points, with gaze files; else empty
  std::vector<std::string> failure;       // per frame: why it cannot be scored; empty: fine
  std::vector<std::string> densityPaths;  // per frame, when the dataset has density maps
};

// Lists the maps of a folder argument; a folder without maps, or one holding
// maps of several kinds when the argument names none, is an error, as is one
// that checkMapsFolder refuses (its note, when allowed, goes to notes).
bool listMaps(const std::string& argument, const char* what, const ScoringOptions& options,
              std::vector<std::string>* paths, std::string* prefix, std::vector<std::string>* notes,
              std::string* err) {
  const MapFolder folder = parseMapFolder(argument);
  if (!listMapFiles(folder, paths, err)) return false;
  // Maps a Vistrel run left unfinished are not scored unasked.
  std::string note;
  if (!paths->empty() &&
      !checkMapsFolder(folder.dir, *paths, options.allowIncompleteMaps, &note, err))
    return false;
  if (!note.empty() && std::find(notes->begin(), notes->end(), note) == notes->end())
    notes->push_back(note);
  if (paths->empty()) {
    if (folder.prefix.empty()) return fail(err, std::string("No ") + what + " in " + argument);
    return fail(err, std::string("No ") + what + " in " + argument +
                         " (no such folder, and no map in " + folder.dir +
                         " whose name starts with " + folder.prefix + ")");
  }
  if (folder.prefix.empty()) {
    std::vector<std::string> kinds;
    if (!listMapKinds(folder.dir, &kinds, err)) return false;
    if (kinds.size() > 1) {
      std::string names;
      for (const std::string& kind : kinds)
        names += (names.empty() ? "" : ", ") + (kind.empty() ? std::string("(none)") : kind);
      return fail(err, argument + " holds " + std::to_string(kinds.size()) +
                           " kinds of map, by the start of their names: " + names + "; name one (" +
                           argument + "/" + kinds.back() + ", or ROOT:" + kinds.back() +
                           " for a dataset)");
    }
  }
  *prefix = folder.prefix;
  return true;
}

// The frame number of each name, or -1 for all when some name has none (or a
// frame of a 3-D array has only its position). Two maps of one number are an
// error: nothing says which of them is the frame.
bool frameNumbers(const std::vector<std::string>& names, const std::vector<std::string>& shown,
                  const char* what, std::vector<int64_t>* numbers, bool* numbered,
                  std::string* firstUnnumbered, std::string* err) {
  numbers->assign(names.size(), -1);
  std::map<int64_t, size_t> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    const int64_t n = names[i].empty() ? -1 : frameNumber(names[i]);
    if (n < 0) {
      if (firstUnnumbered->empty()) *firstUnnumbered = shown[i];
      *numbered = false;
      continue;
    }
    const auto [at, fresh] = seen.emplace(n, i);
    if (!fresh)
      return fail(err, std::string("Two ") + what + " carry frame number " + std::to_string(n) +
                           ": " + shown[at->second] + " and " + shown[i] +
                           " (--pair-by position pairs them in name order)");
    (*numbers)[i] = n;
  }
  return true;
}

// How the sides of a video are paired: the frame numbers of each side's maps
// when every name has one and pairing by number is asked, else positions.
struct Side {
  const char* what;                // "prediction maps"
  std::vector<std::string> names;  // the file names numbers are read from; empty: no number
  std::vector<std::string> shown;  // as messages name them
  std::vector<int64_t> numbers;    // filled by pairSides
};

// Pairs the entries of the sides: returns, per frame in frame order, the
// index of its entry on each side. Fills *byNumber with the pairing used, and
// adds one line to notes when numbers were asked for but names lack them.
bool pairSides(std::vector<Side*> sides, const ScoringOptions& options,
               std::optional<int64_t> truthFirst, std::vector<std::vector<size_t>>* pairs,
               bool* byNumber, std::vector<std::string>* notes, std::string* err) {
  const Pairing pairing = options.pairing;
  bool numbered = pairing == Pairing::kNumber;
  std::string firstUnnumbered;
  if (numbered)
    for (Side* side : sides)
      if (!frameNumbers(side->names, side->shown, side->what, &side->numbers, &numbered,
                        &firstUnnumbered, err))
        return false;
  if (numbered) {
    // Side 0 is the prediction: its numbers in the ground truth's numbering.
    for (int64_t& n : sides[0]->numbers) n += options.predOffset.value_or(0);
    const auto lowest = [&](const Side* side, std::string* shown) {
      int64_t low = INT64_MAX;
      for (size_t i = 0; i < side->numbers.size(); ++i)
        if (side->numbers[i] < low) low = side->numbers[i], *shown = side->shown[i];
      return low;
    };
    std::string predFirst, truthShown = "its first frame";
    const int64_t p = lowest(sides[0], &predFirst);
    const int64_t t = truthFirst         ? *truthFirst
                      : sides.size() > 1 ? lowest(sides[1], &truthShown)
                                         : p;
    if (!options.predOffset && ((p == 0 && t == 1) || (p == 1 && t == 0)))
      return fail(err, "The prediction maps are numbered from " + std::to_string(p) + " (" +
                           predFirst + "), the ground truth from " + std::to_string(t) + " (" +
                           truthShown + "): one may count from 0, the other from 1; " +
                           "--pred-offset " + std::to_string(t - p) + " pairs " + predFirst +
                           " with the ground truth's first frame, --pred-offset 0 pairs the " +
                           "numbers as they are");
  }
  if (pairing == Pairing::kNumber && !numbered)
    notes->push_back("Frames are paired by position in name order: " + firstUnnumbered +
                     " carries no frame number");
  *byNumber = numbered;
  pairs->clear();
  if (!numbered) {
    size_t frames = SIZE_MAX;
    for (const Side* side : sides) frames = std::min(frames, side->shown.size());
    for (size_t k = 0; k < frames; ++k) pairs->push_back(std::vector<size_t>(sides.size(), k));
    return true;
  }
  // Walk every side in number order at once.
  std::vector<std::vector<size_t>> order(sides.size());
  for (size_t s = 0; s < sides.size(); ++s) {
    order[s].resize(sides[s]->numbers.size());
    for (size_t i = 0; i < order[s].size(); ++i) order[s][i] = i;
    std::sort(order[s].begin(), order[s].end(),
              [&](size_t a, size_t b) { return sides[s]->numbers[a] < sides[s]->numbers[b]; });
  }
  std::vector<size_t> at(sides.size(), 0);
  for (;;) {
    int64_t highest = INT64_MIN;
    for (size_t s = 0; s < sides.size(); ++s) {
      if (at[s] >= order[s].size()) return true;
      highest = std::max(highest, sides[s]->numbers[order[s][at[s]]]);
    }
    bool all = true;
    for (size_t s = 0; s < sides.size(); ++s) {
      while (at[s] < order[s].size() && sides[s]->numbers[order[s][at[s]]] < highest) ++at[s];
      if (at[s] >= order[s].size()) return true;
      all = all && sides[s]->numbers[order[s][at[s]]] == highest;
    }
    if (!all) continue;
    std::vector<size_t> pair;
    for (size_t s = 0; s < sides.size(); ++s) pair.push_back(order[s][at[s]++]);
    pairs->push_back(pair);
  }
}

// "Scored the 6 frames both sides have; left out: 0 prediction maps, 2
// fixation maps (first: fix/0007.png)" when some entry of a side is in no pair.
// Returns the frames left out: the most entries any one side left out.
int64_t noteLeftOut(const std::vector<Side*>& sides, const std::vector<std::vector<size_t>>& pairs,
                    bool byNumber, std::vector<std::string>* notes) {
  std::string counts, first;
  int64_t firstNumber = INT64_MAX;
  int64_t most = 0;
  for (size_t s = 0; s < sides.size(); ++s) {
    std::vector<bool> used(sides[s]->shown.size(), false);
    for (const auto& pair : pairs) used[pair[s]] = true;
    int64_t left = 0;
    for (size_t i = 0; i < used.size(); ++i) {
      if (used[i]) continue;
      ++left;
      // The first file left out: by frame number, or by position.
      const int64_t key = byNumber ? sides[s]->numbers[i] : static_cast<int64_t>(i);
      if (key < firstNumber) firstNumber = key, first = sides[s]->shown[i];
    }
    most = std::max(most, left);
    std::string what = sides[s]->what;
    if (left == 1) what.pop_back();
    counts += (counts.empty() ? "" : ", ") + std::to_string(left) + " " + what;
  }
  if (most > 0)
    notes->push_back("Scored the " + plural(static_cast<int64_t>(pairs.size()), "frame") +
                     " both sides have; left out: " + counts + " (first: " + first + ")");
  return most;
}

// One line when two folders' names part ways although their first frames'
// names (or frame numbers) agree: a map missing in the middle shifts every
// later pair.
void checkPairing(const std::vector<std::string>& a, const std::string& aPrefix, const char* aWhat,
                  const std::vector<std::string>& b, const std::string& bPrefix, const char* bWhat,
                  int frames, std::vector<std::string>* notes) {
  // Names match when they are the same past the prefixes, or carry the same
  // frame number however it is padded ("1.png" and "0001.png").
  const auto match = [&](int k) {
    const int64_t n = frameNumber(a[k]);
    return frameKey(a[k], aPrefix) == frameKey(b[k], bPrefix) || (n >= 0 && n == frameNumber(b[k]));
  };
  if (frames == 0 || !match(0)) return;
  for (int k = 1; k < frames; ++k)
    if (!match(k)) {
      notes->push_back(std::string("Frames are paired by their position in name order: ") + aWhat +
                       " " + a[k] + " goes with " + bWhat + " " + b[k]);
      return;
    }
}

// The prediction side: names carry numbers, except frames of a 3-D array.
Side predictionSide(const std::vector<MapFrame>& predictions) {
  Side side{"prediction maps", {}, {}, {}};
  for (const MapFrame& p : predictions) {
    side.names.push_back(p.slice < 0 ? p.path : "");
    side.shown.push_back(p.shown());
  }
  return side;
}

bool loadFixationMaps(const std::vector<MapFrame>& predictions, const std::string& predPrefix,
                      const GroundTruthSource& gt, const ScoringOptions& options, Truth* truth,
                      std::vector<std::string>* notes, std::string* err) {
  std::vector<std::string> fixPaths, densityPaths;
  std::string fixPrefix, densityPrefix;
  if (!listMaps(gt.path, "fixation maps", options, &fixPaths, &fixPrefix, notes, err)) return false;
  if (!gt.density.empty() &&
      !listMaps(gt.density, "density maps", options, &densityPaths, &densityPrefix, notes, err))
    return false;
  Side pred = predictionSide(predictions);
  Side fix{"fixation maps", fixPaths, fixPaths, {}};
  Side density{"density maps", densityPaths, densityPaths, {}};
  std::vector<Side*> sides = {&pred, &fix};
  if (!densityPaths.empty()) sides.push_back(&density);
  std::vector<std::vector<size_t>> pairs;
  bool byNumber = false;
  if (!pairSides(sides, options, std::nullopt, &pairs, &byNumber, notes, err)) return false;
  truth->leftOut = noteLeftOut(sides, pairs, byNumber, notes);
  truth->byNumber = byNumber;
  const int n = static_cast<int>(pairs.size());
  if (!byNumber) {
    checkPairing(pred.shown, predPrefix, "prediction", fixPaths, fixPrefix, "fixation map", n,
                 notes);
    if (!densityPaths.empty())
      checkPairing(densityPaths, densityPrefix, "density map", fixPaths, fixPrefix, "fixation map",
                   n, notes);
  }

  truth->frames = n;
  truth->predictions.clear();
  truth->numbers.clear();
  const std::vector<int64_t> ownNumbers = groundTruthFrameNumbers(fixPaths);
  std::vector<std::string> fixOf(n), densityOf;
  for (int k = 0; k < n; ++k) {
    truth->predictions.push_back(predictions[pairs[k][0]]);
    truth->numbers.push_back(ownNumbers[pairs[k][1]]);
    fixOf[k] = fixPaths[pairs[k][1]];
    if (!densityPaths.empty()) densityOf.push_back(densityPaths[pairs[k][2]]);
  }
  truth->points.assign(n, {});
  truth->failure.assign(n, "");
  std::vector<cv::Size> sizes(n);
  parallelFor(n, options.threads, [&](int k) {
    try {
      readFixationMap(fixOf[k], gt.denseFixations, &truth->points[k], &sizes[k],
                      &truth->failure[k]);
    } catch (const cv::Exception& e) {
      truth->failure[k] = "Map file cannot be read: " + fixOf[k] + " (" + e.err + ")";
    } catch (const std::exception& e) {
      truth->failure[k] = "Map file cannot be read: " + fixOf[k] + " (" + e.what() + ")";
    }
  });
  // A density map given as fixations is a mistake about the whole folder.
  for (int k = 0; k < n; ++k)
    if (truth->failure[k].rfind("Fixation map ", 0) == 0 &&
        truth->failure[k].find("--dense-fixations") != std::string::npos)
      return fail(err, truth->failure[k]);
  if (n == 0)
    return fail(err, "No frame is on both sides: " + pred.shown[0] + " has no " +
                         "fixation map of its frame");
  int first = 0;
  while (first < n && !truth->failure[first].empty()) ++first;
  if (first == n) return fail(err, truth->failure[0]);
  truth->size = sizes[first];
  for (int k = first + 1; k < n; ++k)
    if (truth->failure[k].empty() && sizes[k] != truth->size) {
      truth->failure[k] = "Fixation map " + fixOf[k] + " is " + sizeText(sizes[k]) + ", not " +
                          sizeText(truth->size) + " like " + fixOf[first];
      truth->points[k].clear();
    }
  truth->densityPaths = densityOf;
  return true;
}

// The size of the first prediction map that can be read.
bool predictionSize(const std::vector<MapFrame>& predictions, const std::string& prediction,
                    cv::Size* size, std::string* err) {
  for (const MapFrame& frame : predictions) {
    cv::Mat map;
    if (readGreyMap(frame, &map, nullptr)) return *size = map.size(), true;
  }
  return fail(err, "No prediction map in " + prediction + " can be read");
}

// Pairs the prediction maps with the frames of a video (a table's or a gaze
// folder's), frame f (from 0) carrying the number f + firstFrame in the
// ground truth's numbering. Fills videoFrame with each pair's frame.
bool pairWithVideoFrames(const std::vector<MapFrame>& predictions, int firstFrame,
                         const ScoringOptions& options, Truth* truth,
                         std::vector<int64_t>* videoFrame, std::vector<std::string>* notes,
                         std::string* err) {
  Side pred = predictionSide(predictions);
  std::vector<std::vector<size_t>> pairs;
  bool byNumber = false;
  if (!pairSides({&pred}, options, firstFrame, &pairs, &byNumber, notes, err)) return false;
  truth->byNumber = byNumber;
  truth->predictions.clear();
  truth->numbers.clear();
  videoFrame->clear();
  int64_t before = 0;
  std::string firstBefore;
  for (const auto& pair : pairs) {
    const int64_t f = byNumber ? pred.numbers[pair[0]] - firstFrame : static_cast<int64_t>(pair[0]);
    if (f < 0 || f >= INT_MAX) {
      if (before++ == 0) firstBefore = pred.shown[pair[0]];
      continue;
    }
    truth->predictions.push_back(predictions[pair[0]]);
    truth->numbers.push_back(f + firstFrame);
    videoFrame->push_back(f);
  }
  truth->leftOut += before;
  if (before > 0)
    notes->push_back("Left out " + plural(before, "prediction map") +
                     " numbered before the first frame, " + std::to_string(firstFrame) +
                     " (first: " + firstBefore + ")");
  if (truth->predictions.empty())
    return fail(err, "No prediction map in " + pred.shown[0] + "'s folder is a frame of the video");
  truth->frames = static_cast<int>(truth->predictions.size());
  truth->failure.assign(truth->frames, "");
  return true;
}

bool loadTable(const std::vector<MapFrame>& predictions, const GroundTruthSource& gt,
               const ScoringOptions& options, Truth* truth, std::vector<std::string>* notes,
               std::string* err) {
  if (gt.frameSize.empty())
    return fail(err,
                "A fixation table needs the frame size of its video: give --frame-size WxH "
                "or --video FILE");
  std::vector<FixationRow> rows;
  if (!loadFixationTable(gt.path, gt.firstFrame, &rows, err)) return false;
  std::vector<int64_t> videoFrame;
  if (!pairWithVideoFrames(predictions, gt.firstFrame, options, truth, &videoFrame, notes, err))
    return false;
  truth->size = gt.frameSize;
  // Memory follows the frames scored, not the largest frame number named: each
  // scored frame's slot by its number.
  const int64_t last = *std::max_element(videoFrame.begin(), videoFrame.end());
  std::unordered_map<int64_t, size_t> slotOf;
  for (size_t k = 0; k < videoFrame.size(); ++k) slotOf.emplace(videoFrame[k], k);
  std::vector<std::vector<cv::Point>> points(videoFrame.size());
  TablePoints table;
  // The table's frames without a prediction map, in the table's numbering.
  std::set<int64_t> unmappedFrames;
  int64_t unmapped = 0;
  for (const FixationRow& row : rows) {
    const auto slot = slotOf.find(row.frame);
    if (slot == slotOf.end()) {
      unmappedFrames.insert(row.frame);
      ++unmapped;
    }
    if (row.frame > last) continue;
    const double px = std::floor(row.x), py = std::floor(row.y);
    if (px < 0 || py < 0 || px >= truth->size.width || py >= truth->size.height) {
      ++table.outsideFrame;
      continue;
    }
    if (slot != slotOf.end())
      points[slot->second].push_back(cv::Point(static_cast<int>(px), static_cast<int>(py)));
  }
  truth->leftOut += static_cast<int64_t>(unmappedFrames.size());
  if (unmapped > 0)
    notes->push_back("Left out " + plural(unmapped, "row") + " of " + gt.path + " on " +
                     plural(static_cast<int64_t>(unmappedFrames.size()), "frame") +
                     " without a prediction map (" + plural(truth->frames, "map") +
                     "; first: frame " + std::to_string(*unmappedFrames.begin() + gt.firstFrame) +
                     ")");
  if (table.outsideFrame > 0)
    notes->push_back("Left out " + plural(table.outsideFrame, "row") + " of " + gt.path +
                     " outside the " + sizeText(truth->size) + " frame");
  truth->points = std::move(points);
  return true;
}

bool loadGaze(const std::vector<MapFrame>& predictions, const std::string& prediction,
              const GroundTruthSource& gt, const ScoringOptions& options, Truth* truth,
              std::vector<std::string>* notes, int* unreadFiles, std::string* err) {
  std::vector<std::string> csvPaths;
  if (!listGazeFiles(gt.path, &csvPaths, err)) return false;
  std::vector<int64_t> videoFrame;
  // Gaze frames are counted from 0, as Vistrel numbers its maps.
  if (!pairWithVideoFrames(predictions, 0, options, truth, &videoFrame, notes, err)) return false;
  if (!gt.frameSize.empty()) {
    truth->size = gt.frameSize;
  } else if (!predictionSize(truth->predictions, prediction, &truth->size, err)) {
    return false;
  }
  std::vector<POI> ellipseList;
  if (!loadCheckedGazeRecords(csvPaths, truth->size, &ellipseList, notes, unreadFiles, err))
    return false;
  // Frames with fixations but no prediction map are left out, as a table's.
  const std::set<int64_t> mapped(videoFrame.begin(), videoFrame.end());
  std::set<int64_t> unmappedFrames;
  int64_t unmapped = 0;
  for (const GazeFixation& f : gazeFixations(ellipseList, gt.fps, truth->size, gt.gazeLift))
    if (!mapped.count(f.frame)) unmappedFrames.insert(f.frame), ++unmapped;
  truth->leftOut += static_cast<int64_t>(unmappedFrames.size());
  if (unmapped > 0)
    notes->push_back("Left out " + plural(unmapped, "gaze fixation") + " of " + gt.path + " on " +
                     plural(static_cast<int64_t>(unmappedFrames.size()), "frame") +
                     " without a prediction map (" + plural(truth->frames, "map") +
                     "; first: frame " + std::to_string(*unmappedFrames.begin()) + ")");
  const int64_t last = *std::max_element(videoFrame.begin(), videoFrame.end());
  const VideoFixations fixations(ellipseList, static_cast<int>(last + 1), gt.fps, truth->size,
                                 gt.gazeLift);
  truth->points.clear();
  truth->viewers.clear();
  for (int64_t f : videoFrame) {
    truth->points.push_back(fixations.points(static_cast<int>(f)));
    truth->viewers.push_back(fixations.viewers(static_cast<int>(f)));
  }
  return true;
}

// What scoring one frame gave.
struct FrameResult {
  bool scored = false;
  FrameScores scores;
  std::string failure;
  cv::Size predictionSize, densitySize;
  bool colourPrediction = false;  // its map was in colour, read as grey
};

// Density maps enter CC, SIM and KLD at 8 bits, as datasets store them:
// 16-bit values v as round(v / 257) (never a half, so exact), float ones
// scaled so that their largest value is 255, rounded.
cv::Mat eightBitDensity(const cv::Mat& map) {
  if (map.depth() == CV_8U) return map;
  cv::Mat out;
  if (map.depth() == CV_16U) {
    map.convertTo(out, CV_8U, 1.0 / 257);
    return out;
  }
  double highest = 0;
  cv::minMaxLoc(map, nullptr, &highest);
  map.convertTo(out, CV_8U, highest > 0 ? 255 / highest : 0);
  return out;
}

// Reads a map and brings it to the ground truth's size (a density map first
// to 8 bits).
bool readResized(const MapFrame& frame, bool density, cv::Size size, cv::Mat* map,
                 cv::Size* original, std::string* err, bool* colour = nullptr) {
  if (!readGreyMap(frame, map, err, colour)) return false;
  if (density) *map = eightBitDensity(*map);
  *original = map->size();
  if (map->size() != size) cv::resize(*map, *map, size, 0, 0, cv::INTER_LINEAR);
  return true;
}

// Frame k of a video: S against its fixations, with the given density map or
// (empty) one made from the fixations with sigma.
FrameScores scoreVideoFrame(int k, const cv::Mat& S, const VideoFixations& fixations,
                            cv::Mat density, double sigma, const ScoringOptions& options) {
  const cv::Mat fix = fixations.fixationMap(k);
  const bool fixated = !fixations.points(k).empty();
  // A frame without fixations has no scores: its density is never looked at.
  if (density.empty())
    density = fixated ? densityMap(fix, sigma) : cv::Mat::zeros(S.size(), CV_8UC1);
  cv::Mat others;
  if (fixated)
    others = options.shuffledNegatives ? options.shuffledNegatives(k, fixations.frameSize())
                                       : fixations.otherFixationUnion(k, options.seed);
  return scoreFrame(S, fix, density, others, options.seed, k, options.jitter);
}

FrameResult scoreOneFrame(int k, const Truth& truth, const VideoFixations& fixations, double sigma,
                          const ScoringOptions& options) {
  FrameResult r;
  if (!truth.failure[k].empty()) return r.failure = truth.failure[k], r;
  const std::string predPath = truth.predictions[k].shown();
  try {
    cv::Mat S, density;
    if (!readResized(truth.predictions[k], false, truth.size, &S, &r.predictionSize, &r.failure,
                     &r.colourPrediction))
      return r;
    if (!truth.densityPaths.empty() &&
        !readResized(MapFrame{truth.densityPaths[k], -1}, true, truth.size, &density,
                     &r.densitySize, &r.failure))
      return r;
    r.scores = scoreVideoFrame(k, S, fixations, density, sigma, options);
    r.scored = true;
  } catch (const cv::Exception& e) {
    r.failure = "Frame " + std::to_string(k) + " (" + predPath + ") cannot be scored: " + e.err;
  } catch (const std::exception& e) {
    r.failure = "Frame " + std::to_string(k) + " (" + predPath + ") cannot be scored: " + e.what();
  }
  return r;
}

// "Prediction maps of 320x180 resized to ..." once, for the first frame that needed it.
void noteResize(const std::vector<FrameResult>& results, cv::Size size, const char* what,
                cv::Size FrameResult::*original, std::vector<std::string>* notes) {
  for (const FrameResult& r : results)
    if (r.scored && r.*original != size) {
      notes->push_back(std::string(what) + " of " + sizeText(r.*original) +
                       " resized to the ground truth's " + sizeText(size) + " (bilinear)");
      return;
    }
}

// The summary of a vistrel-eval run over the frames of accumulator.
RunSummary evalSummary(const ScoreTable& table, const ScoringOptions& options, bool datasetDensity,
                       double sigma, std::chrono::steady_clock::time_point start) {
  RunSummary s;
  s.program = kProgramEval;
  s.settings = {kVersionDate, options.gtSigma, datasetDensity ? "dataset" : "fixations",
                options.seed, options.jitter};
  setScores(table, &s);
  // Density maps of the dataset were not made with any sigma.
  s.gtSigmaPixels = datasetDensity ? std::numeric_limits<double>::quiet_NaN() : sigma;
  // Every frame was tried; frames left out are named in the notes.
  s.completed = true;
  s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return s;
}

}  // namespace

int planScoringThreads(int threads, const cv::Size& frameSize) {
  const double perThread =
      kScoringBytesPerPixel * std::max(1, frameSize.area()) + kScoringBytesPerThread;
  return std::clamp(static_cast<int>(kScoringMemory / perThread), 1, std::max(1, threads));
}

std::vector<int64_t> groundTruthFrameNumbers(const std::vector<std::string>& paths) {
  std::vector<int64_t> numbers;
  for (const std::string& path : paths) {
    const int64_t n = frameNumber(path);
    if (n < 0 || n >= kMaxFrameNumber || (!numbers.empty() && n <= numbers.back())) break;
    numbers.push_back(n);
  }
  if (numbers.size() == paths.size()) return numbers;
  numbers.resize(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) numbers[k] = static_cast<int64_t>(k);
  return numbers;
}

void parallelFor(int count, int threads, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int k = next++; k < count; k = next++) fn(k);
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
}

bool scoreVideo(const std::string& prediction, const GroundTruthSource& gt,
                const ScoringOptions& options, VideoScores* scores, std::string* err) {
  const auto start = std::chrono::steady_clock::now();
  VideoScores out;
  std::vector<std::string> predPaths;
  std::string predPrefix;
  if (!listMaps(prediction, "maps", options, &predPaths, &predPrefix, &out.notes, err))
    return false;
  std::vector<MapFrame> predictions;
  if (!listMapFrames(predPaths, &predictions, err)) return false;

  Truth truth;
  bool loaded = false;
  switch (gt.kind) {
    case GroundTruthSource::Kind::kFixationMaps:
      loaded = loadFixationMaps(predictions, predPrefix, gt, options, &truth, &out.notes, err);
      break;
    case GroundTruthSource::Kind::kFixationTable:
      loaded = loadTable(predictions, gt, options, &truth, &out.notes, err);
      break;
    case GroundTruthSource::Kind::kGaze:
      loaded = loadGaze(predictions, prediction, gt, options, &truth, &out.notes,
                        &out.unreadGazeFiles, err);
      break;
  }
  if (!loaded) return false;

  const VideoFixations fixations(truth.points, truth.size, truth.viewers);
  const bool datasetDensity = !truth.densityPaths.empty();
  const double sigma = options.gtSigma ? *options.gtSigma : defaultGtSigma(truth.size.width);
  std::vector<FrameResult> results(truth.frames);
  std::mutex progressMutex;
  int framesDone = 0;
  parallelFor(truth.frames, planScoringThreads(options.threads, truth.size), [&](int k) {
    results[k] = scoreOneFrame(k, truth, fixations, sigma, options);
    if (!options.frameDone) return;
    const std::lock_guard<std::mutex> lock(progressMutex);
    options.frameDone(++framesDone, truth.frames);
  });

  noteResize(results, truth.size, "Prediction maps", &FrameResult::predictionSize, &out.notes);
  // A heat map's colours are not its values: said once, for the first such map.
  for (int k = 0; k < truth.frames; ++k)
    if (results[k].colourPrediction) {
      out.notes.push_back(
          "Prediction maps in colour are read as grey, 0.299 R + 0.587 G + "
          "0.114 B (first: " +
          truth.predictions[k].shown() + "): a colour heat map's colours are not its values");
      break;
    }
  if (datasetDensity)
    noteResize(results, truth.size, "Density maps", &FrameResult::densitySize, &out.notes);
  for (int k = 0; k < truth.frames; ++k) {
    const FrameResult& r = results[k];
    if (!r.scored) {
      out.notes.push_back(r.failure + "; frame " + std::to_string(truth.numbers[k]) + " left out");
      ++out.skippedFrames;
      continue;
    }
    out.table.add(static_cast<int>(truth.numbers[k]), r.scores, truth.predictions[k].name());
  }

  // Frames whose scores mean something other than the map's usual reading.
  const auto firstFrame = [&](bool FrameScores::*flag) {
    for (int k = 0; k < truth.frames; ++k)
      if (results[k].scored && results[k].scores.fixations > 0 && results[k].scores.*flag)
        return truth.predictions[k].shown();
    return std::string();
  };
  if (out.table.framesFlatPrediction() > 0)
    out.notes.push_back(plural(out.table.framesFlatPrediction(), "frame") +
                        " with a prediction of one value everywhere, scored as the uniform map "
                        "(first: " +
                        firstFrame(&FrameScores::flatPrediction) + ")");
  if (out.table.framesEmptyDensity() > 0)
    out.notes.push_back(plural(out.table.framesEmptyDensity(), "frame") +
                        " with fixations but an all-zero density map, without CC, SIM and KLD "
                        "(first: " +
                        firstFrame(&FrameScores::emptyDensity) + ")");

  RunSummary& s = out.summary;
  s = evalSummary(out.table, options, datasetDensity, sigma, start);
  s.prediction = prediction;
  const MapFolder predictionFolder = parseMapFolder(prediction);
  s.predictionFolder = predictionFolder.dir;
  s.predictionPrefix = predictionFolder.prefix;
  s.groundTruth = gt.path;
  if (gt.kind == GroundTruthSource::Kind::kGaze) {
    s.gazeLift = gt.gazeLift;
    s.fixations = kGazeFixationsDefinition;
  }
  s.groundTruthKind = gt.kind == GroundTruthSource::Kind::kFixationMaps    ? "fixation maps"
                      : gt.kind == GroundTruthSource::Kind::kFixationTable ? "fixation table"
                                                                           : "gaze";
  if (datasetDensity) s.densityMaps = gt.density;
  s.pairing = truth.byNumber ? "number" : "position";
  s.framesLeftOut = truth.leftOut;
  out.framesLeftOut = truth.leftOut;
  *scores = std::move(out);
  return true;
}

void scoreMaps(const std::vector<cv::Mat>& predictions, const VideoFixations& fixations,
               const std::vector<cv::Mat>& densities, const ScoringOptions& options,
               MapScores* scores) {
  const auto start = std::chrono::steady_clock::now();
  const int frames = fixations.frameCount();
  const double sigma =
      options.gtSigma ? *options.gtSigma : defaultGtSigma(fixations.frameSize().width);
  MapScores out;
  out.frames.resize(frames);
  parallelFor(frames, planScoringThreads(options.threads, fixations.frameSize()), [&](int k) {
    out.frames[k] = scoreVideoFrame(k, predictions[k], fixations,
                                    densities.empty() ? cv::Mat() : densities[k], sigma, options);
  });
  ScoreTable table;
  for (int k = 0; k < frames; ++k) table.add(k, out.frames[k]);
  out.csv = table.csv();
  out.summary = evalSummary(table, options, !densities.empty(), sigma, start);
  *scores = std::move(out);
}

std::string leftOutLine(int64_t frames, size_t videos) {
  std::string what;
  if (videos > 0) what = std::to_string(videos) + " video" + (videos == 1 ? "" : "s");
  if (frames > 0)
    what += (what.empty() ? "" : " and ") + std::to_string(frames) + " frame" +
            (frames == 1 ? "" : "s");
  return "Not scored, present on one side only: " + what +
         " (listed above); --allow-missing accepts that with status 0";
}

bool checkVideoPrefix(const std::string& prefix, std::string* err) {
  const std::string last = std::filesystem::path(prefix).filename().string();
  std::error_code ec;
  if (last.empty() || last == "." || last == ".." || std::filesystem::is_directory(prefix, ec))
    return fail(err, "Cannot write under the prefix " + prefix +
                         ": it names a folder; a prefix such as " +
                         (std::filesystem::path(prefix) / "metrics").lexically_normal().string() +
                         " writes its .csv and .json files");
  return mayReplace(prefix + ".csv", err) && mayReplace(prefix + ".json", err);
}

}  // namespace vistrel
