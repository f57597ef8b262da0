/*
 * Turns a run's results into its summary JSON and back, and writes and reads the files that hold
 * it. On the way out, setScores copies the counts and statistics of a score table into a
 * RunSummary, formatRunSummary lays the fields out in a fixed order, and writeMetricFiles stores
 * the rows first and the summary second. On the way in, text passes through the parser with a
 * watch for repeated keys, then through readFields, which checks presence and type, and last
 * through consistent, which compares the numbers with each other. The caller's summary is assigned
 * after all of these succeed.
 */
#include "results/run_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "results/atomic_file.h"

namespace vistrel {

namespace {

using Json = nlohmann::ordered_json;

// The order must match the array in weightField, since both are indexed by the same i: index 2 is
// "faces" here and w_face there.
const char* const kWeightNames[] = {"contrast", "distribution", "faces", "motion"};

// JSON has no NaN, so a statistic without a value is stored as null; FieldReader::numberOrNull
// turns it back into NaN.
Json numberOrNull(double v) { return std::isnan(v) ? Json(nullptr) : Json(v); }

// The pointer leads into w itself, so it is valid only as long as w lives. i must be 0 to 3; it is
// not checked.
float* weightField(Weights& w, int i) {
  float* fields[] = {&w.w_globalContrast, &w.w_gaussianDist, &w.w_face, &w.w_movement};
  return fields[i];
}

// Reads typed fields out of a parsed summary; the first fault found becomes
// the one-line message "SOURCE: ...".
class FieldReader {
 public:
  FieldReader(const std::string& source, std::string* err) : source_(source), err_(err) {}

  // The member `name` of object `at` (whose own path is `path`), or nullptr
  // after reporting it missing.
  const Json* member(const Json& at, const std::string& path, const std::string& name) {
    const auto it = at.find(name);
    // fail returns false, which the comma operator drops so that the function can report and
    // return nullptr in one statement.
    if (it == at.end()) return fail("missing field \"" + join(path, name) + "\""), nullptr;
    return &*it;
  }
  bool string(const Json& at, const std::string& path, const std::string& name, std::string* out) {
    return typed(at, path, name, &Json::is_string, "a string", out);
  }
  bool number(const Json& at, const std::string& path, const std::string& name, double* out) {
    return typed(at, path, name, &Json::is_number, "a number", out);
  }
  bool boolean(const Json& at, const std::string& path, const std::string& name, bool* out) {
    return typed(at, path, name, &Json::is_boolean, "true or false", out);
  }
  // A number, or null for NaN.
  bool numberOrNull(const Json& at, const std::string& path, const std::string& name, double* out) {
    // Indexing a const object with an absent key is undefined, so presence is tested first. An
    // absent field leaves v null and goes on to typed, which reports it as missing; only an
    // explicit null becomes NaN.
    const Json* v = at.find(name) == at.end() ? nullptr : &at[name];
    if (v && v->is_null()) return *out = std::numeric_limits<double>::quiet_NaN(), true;
    return typed(at, path, name, &Json::is_number, "a number or null", out);
  }
  bool count(const Json& v, const std::string& path, uint64_t* out) {
    // The parser stores an integer without a minus sign as unsigned, so 12 passes while -1 and
    // 12.0 are refused.
    if (!v.is_number_unsigned()) return fail(wrongType(path, "a non-negative integer"));
    *out = v.get<uint64_t>();
    return true;
  }
  bool count(const Json& at, const std::string& path, const std::string& name, uint64_t* out) {
    const Json* v = member(at, path, name);
    return v && count(*v, join(path, name), out);
  }
  bool count(const Json& at, const std::string& path, const std::string& name, int64_t* out) {
    uint64_t u = 0;
    if (!count(at, path, name, &u)) return false;
    // The unsigned read accepts values that a signed count cannot hold: 9223372036854775808 is one
    // above INT64_MAX and would turn negative in the cast below.
    if (u > static_cast<uint64_t>(INT64_MAX)) return fail(wrongType(join(path, name), "a count"));
    *out = static_cast<int64_t>(u);
    return true;
  }
  const Json* object(const Json& at, const std::string& path, const std::string& name) {
    const Json* v = member(at, path, name);
    if (v && !v->is_object()) return fail(wrongType(join(path, name), "an object")), nullptr;
    return v;
  }
  bool histogram(const Json& at, const std::string& path, const std::string& name,
                 std::array<uint64_t, 256>* out) {
    const Json* v = member(at, path, name);
    if (!v) return false;
    const std::string where = join(path, name);
    if (!v->is_array()) return fail(wrongType(where, "an array of 256 counts"));
    // The size is settled before the loop, which indexes 0 to 255 without a bounds check. A bad
    // entry is then named by its place, such as "pooled.gaze_histogram[3]". Entries before it have
    // already been stored in out.
    if (v->size() != 256)
      return fail("\"" + where + "\" has " + std::to_string(v->size()) + " entries, not 256");
    for (size_t i = 0; i < 256; ++i)
      if (!count((*v)[i], where + "[" + std::to_string(i) + "]", &(*out)[i])) return false;
    return true;
  }
  // The result is false in every case, so callers can report and give up in one return. Each call
  // replaces the text in err: the first fault is the one kept only because callers stop as soon as
  // something fails.
  bool fail(const std::string& what) {
    if (err_) *err_ = source_ + ": " + what;
    return false;
  }

 private:
  // is names the Json type test to apply. The value is fetched only after that test passes, since
  // get throws on a type that does not fit; on failure out keeps what it held.
  template <typename T>
  bool typed(const Json& at, const std::string& path, const std::string& name,
             bool (Json::*is)() const noexcept, const char* expected, T* out) {
    const Json* v = member(at, path, name);
    if (!v) return false;
    if (!(v->*is)()) return fail(wrongType(join(path, name), expected));
    *out = v->get<T>();
    return true;
  }
  // An empty path stands for the top object, so its fields appear by their bare name, while
  // "metrics.cc" and "mean" give "metrics.cc.mean".
  static std::string join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
  }
  static std::string wrongType(const std::string& path, const std::string& expected) {
    return "field \"" + path + "\" is not " + expected;
  }

  // Held by reference, so the string given to the constructor must outlive the reader.
  const std::string& source_;
  std::string* err_;
};

// Reads an optional string field: absent is fine, present must be a string.
bool optionalString(FieldReader& r, const Json& root, const std::string& name,
                    std::optional<std::string>* out) {
  // A field set to null counts as present and is refused; formatRunSummary leaves out a string it
  // does not have rather than writing null.
  if (!root.contains(name)) return true;
  std::string value;
  if (!r.string(root, "", name, &value)) return false;
  *out = value;
  return true;
}

// A text read from the file, in quotes, as a message shows it.
std::string inQuotes(const std::string& value) { return "\"" + shownInMessage(value) + "\""; }

// Whether a stored mean agrees with its sum / count: to a relative 1e-9, far
// wider than the rounding of "%.17g" texts and of a sum over many frames, far
// narrower than any hand edit.
bool meanAgrees(double mean, double sum, int64_t count) {
  // count must be above 0, which the caller tests first. With sum 1.5 and count 3 the expected
  // mean is 0.5, and a stored mean may differ by about 5e-10. When both means are 0 the allowance
  // is 0 too, and the comparison still holds because it includes equality.
  const double expected = sum / static_cast<double>(count);
  return std::abs(mean - expected) <= 1e-9 * std::max(std::abs(mean), std::abs(expected));
}

// The counts and statistics of a summary must be those a run can write; a
// summary edited by hand into something else would make the merge's
// numbers wrong.
bool consistent(const RunSummary& s, FieldReader& r) {
  const auto number = [](auto v) { return std::to_string(v); };
  if (s.framesScored > s.framesProcessed)
    return r.fail("frames_scored (" + number(s.framesScored) + ") is above frames_processed (" +
                  number(s.framesProcessed) + ")");
  if (s.framesFlatPrediction > s.framesScored)
    return r.fail("frames_flat_prediction (" + number(s.framesFlatPrediction) +
                  ") is above frames_scored (" + number(s.framesScored) + ")");
  if (s.framesEmptyDensity > s.framesScored)
    return r.fail("frames_without_density (" + number(s.framesEmptyDensity) +
                  ") is above frames_scored (" + number(s.framesScored) + ")");
  for (int m = 0; m < kMetricCount; ++m) {
    const MetricSummary& one = s.metrics[m];
    const std::string path = std::string("metrics.") + kMetricNames[m];
    if (one.count > s.framesScored)
      return r.fail(path + ".count (" + number(one.count) + ") is above frames_scored (" +
                    number(s.framesScored) + ")");
    // A metric can have no scores even when frames were scored, for instance CC where every
    // density is empty. Its mean must then be NaN and its sum exactly 0.
    if (one.count == 0 && (!std::isnan(one.mean) || one.sum != 0))
      return r.fail(path + " has no score (count 0) but a mean or a sum");
    // Tested before the comparison with sum / count, so that a null mean gets a message of its own
    // instead of one about a mismatch.
    if (one.count > 0 && std::isnan(one.mean))
      return r.fail(path + ".mean is null, count is not 0");
    if (one.count > 0 && !meanAgrees(one.mean, one.sum, one.count))
      return r.fail(path + ".mean (" + formatNumber(one.mean) + ") is not sum / count (" +
                    formatNumber(one.sum / static_cast<double>(one.count)) + ")");
    // A mean beyond the metric's values (an AUC of 7) was never written by a run.
    const double slack = 1e-9;
    // The slack admits a mean that rounding pushed just past a limit, such as 1.0000000000000002
    // where the highest value is 1.
    if (one.count > 0 &&
        (one.mean < kMetrics[m].lowest - slack || one.mean > kMetrics[m].highest + slack))
      return r.fail(path + ".mean (" + formatNumber(one.mean) + ") lies outside the values of " +
                    kMetrics[m].label + " (" + formatNumber(kMetrics[m].lowest) + " to " +
                    formatNumber(kMetrics[m].highest) + ")");
    // A NaN std compares false here and goes on to the next test, which decides whether null is
    // allowed.
    if (one.std < 0) return r.fail(path + ".std (" + formatNumber(one.std) + ") is negative");
    // A sample standard deviation divides by count - 1 and so needs two scores. A count of 1 with
    // a std of 0 is refused, and so is a count of 2 with null.
    if (std::isnan(one.std) != (one.count < 2))
      return r.fail(path + ".std must be null exactly when count is below 2");
  }
  return true;
}

bool readFields(const Json& root, FieldReader& r, RunSummary* s) {
  if (!root.is_object()) return r.fail("not a run summary (no JSON object at the top)");
  if (!r.string(root, "", "program", &s->program)) return false;
  const bool vistrel = s->program == kProgramVistrel;
  if (!vistrel && s->program != kProgramEval)
    return r.fail("field \"program\" is " + inQuotes(s->program) + ", not \"" + kProgramVistrel +
                  "\" or \"" + kProgramEval + "\"");
  if (!r.string(root, "", "version", &s->settings.version)) return false;
  // These are read as optional for both programs, so a wrong type is reported whichever program
  // wrote the file. The loop after them then demands the ones this program must have: a Vistrel
  // summary without "video" fails there. It looks at presence alone; the contents of "weights" are
  // checked further down.
  if (!optionalString(r, root, "video", &s->video) || !optionalString(r, root, "gaze", &s->gaze) ||
      !optionalString(r, root, "prediction", &s->prediction) ||
      !optionalString(r, root, "prediction_folder", &s->predictionFolder) ||
      !optionalString(r, root, "prediction_prefix", &s->predictionPrefix) ||
      !optionalString(r, root, "ground_truth", &s->groundTruth) ||
      !optionalString(r, root, "ground_truth_kind", &s->groundTruthKind) ||
      !optionalString(r, root, "density_maps", &s->densityMaps) ||
      !optionalString(r, root, "pairing", &s->pairing) ||
      !optionalString(r, root, "sauc_negatives", &s->saucNegatives))
    return false;
  // Each program's own inputs must be there.
  for (const char* name : vistrel ? std::vector<const char*>{"video", "weights"}
                                  : std::vector<const char*>{"prediction", "ground_truth"})
    if (!r.member(root, "", name)) return false;
  if (!r.count(root, "", "frames_processed", &s->framesProcessed) ||
      !r.count(root, "", "frames_scored", &s->framesScored))
    return false;
  // Written since flat maps are scored as the uniform map.
  for (const auto& [name, field] : {std::pair{"frames_left_out", &s->framesLeftOut},
                                    std::pair{"frames_flat_prediction", &s->framesFlatPrediction},
                                    std::pair{"frames_without_density", &s->framesEmptyDensity}})
    if (root.contains(name) && !r.count(root, "", name, field)) return false;
  // Null and an absent key mean the same, no announced count, and both leave framesAnnounced
  // empty.
  if (root.contains("frames_announced") && !root["frames_announced"].is_null()) {
    int64_t announced = 0;
    if (!r.count(root, "", "frames_announced", &announced)) return false;
    s->framesAnnounced = announced;
  }
  if (root.contains("ended_early") && !r.boolean(root, "", "ended_early", &s->endedEarly))
    return false;
  if (root.contains("weights")) {
    const Json* w = r.object(root, "", "weights");
    if (!w) return false;
    Weights weights;
    for (int i = 0; i < 4; ++i) {
      double v = 0;
      if (!r.number(*w, "weights", kWeightNames[i], &v)) return false;
      // Converting a double beyond the float range is undefined, so it is refused before the cast:
      // 1e39 fails, as the largest float is about 3.4e38. The negated form would turn away a NaN
      // as well.
      if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
        return r.fail("field \"weights." + std::string(kWeightNames[i]) +
                      "\" is beyond the range of a weight");
      *weightField(weights, i) = static_cast<float>(v);
    }
    s->weights = weights;
  }
  // The key is required even for the automatic setting. "auto" leaves gtSigma empty, which is how
  // the settings express it; null, true or another text falls through to the error.
  const Json* sigma = r.member(root, "", "gt_sigma");
  if (!sigma) return false;
  if (sigma->is_number()) {
    s->settings.gtSigma = sigma->get<double>();
  } else if (*sigma != "auto") {
    return r.fail("field \"gt_sigma\" is not \"auto\" or a number");
  }
  if (!r.numberOrNull(root, "", "gt_sigma_pixels", &s->gtSigmaPixels)) return false;
  SharedSettings& shared = s->settings;
  if (!r.string(root, "", "density", &shared.density)) return false;
  if (shared.density != "fixations" && shared.density != "dataset")
    return r.fail("field \"density\" is " + inQuotes(shared.density) +
                  ", not \"fixations\" or \"dataset\"");
  if (!r.count(root, "", "seed", &shared.seed) || !r.boolean(root, "", "jitter", &shared.jitter))
    return false;
  if (root.contains("gaze_lift")) {
    double lift = 0;
    if (!r.number(root, "", "gaze_lift", &lift)) return false;
    s->gazeLift = lift;
  }
  if (!optionalString(r, root, "fixations", &s->fixations)) return false;
  const Json* metrics = r.object(root, "", "metrics");
  if (!metrics) return false;
  for (int m = 0; m < kMetricCount; ++m) {
    const Json* one = r.object(*metrics, "metrics", kMetricNames[m]);
    if (!one) return false;
    const std::string path = std::string("metrics.") + kMetricNames[m];
    MetricSummary& out = s->metrics[m];
    if (!r.numberOrNull(*one, path, "mean", &out.mean) ||
        !r.numberOrNull(*one, path, "std", &out.std) || !r.count(*one, path, "count", &out.count) ||
        !r.number(*one, path, "sum", &out.sum))
      return false;
  }
  // The block may be absent, but once present it needs all three of its fields. It is built in a
  // local and assigned when complete, so pooled never holds half of a block.
  if (root.contains("pooled")) {
    const Json* pooled = r.object(root, "", "pooled");
    if (!pooled) return false;
    PooledSummary p;
    if (!r.number(*pooled, "pooled", "global_auc", &p.globalAuc) ||
        !r.histogram(*pooled, "pooled", "gaze_histogram", &p.gazeHistogram) ||
        !r.histogram(*pooled, "pooled", "non_gaze_histogram", &p.nonGazeHistogram))
      return false;
    s->pooled = p;
  }
  if (!r.number(root, "", "wall_seconds", &s->wallSeconds)) return false;
  // Written since runs say whether they completed; older summaries did.
  s->completed = true;
  if (root.contains("completed") && !r.boolean(root, "", "completed", &s->completed)) return false;
  // Runs last because it compares fields with each other and needs all of them read.
  return consistent(*s, r);
}

// The first key that appears twice in one object of the text ("metrics.cc.mean"),
// or empty: the parser would keep the last of them without a word.
class DuplicateKeys {
 public:
  // Called by the parser for each event. A start pushes a level named after the key just read, and
  // an end pops it, so open_ is the chain of containers around the current position. For
  // {"metrics":{"cc":{"mean":1,"mean":2}}} the chain at the second "mean" is the top level,
  // metrics, cc, and first_ becomes "metrics.cc.mean".
  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // Every object gets its own key set, so the same key in two sibling objects is no
        // duplicate.
        open_.push_back({event == Json::parse_event_t::object_start, pending_, {}});
        pending_.clear();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Json::parse_event_t::key:
        pending_ = parsed.get<std::string>();
        // insert reports false in second when the key was already in this object. Testing first_
        // keeps the earliest duplicate when there are several.
        if (!open_.empty() && !open_.back().keys.insert(pending_).second && first_.empty())
          first_ = path() + pending_;
        break;
      case Json::parse_event_t::value:
        pending_.clear();
        break;
    }
    (void)depth;
    // Returning true keeps the element in the parsed result; false would make the parser discard
    // it.
    return true;
  }
  const std::string& first() const { return first_; }

 private:
  std::string path() const {
    std::string text;
    // Starts at 1 because level 0 is the top container, which has no name.
    for (size_t i = 1; i < open_.size(); ++i) text += open_[i].name + ".";
    return text;
  }
  struct Level {
    bool object;
    std::string name;  // the key it is the value of
    std::set<std::string> keys;
  };
  std::vector<Level> open_;
  std::string pending_, first_;
};

}  // namespace

std::vector<std::pair<const char*, std::string>> sharedSettingTexts(const SharedSettings& s) {
  return {{"version", s.version},
          {"gt_sigma", s.gtSigma ? formatNumber(*s.gtSigma) : "auto"},
          {"density", s.density},
          {"seed", std::to_string(s.seed)},
          {"jitter", s.jitter ? "on" : "off"}};
}

std::vector<std::pair<const char*, double>> weightValues(const Weights& weights) {
  // weightField needs an object it may modify, so it works on a copy of the const argument.
  Weights w = weights;
  std::vector<std::pair<const char*, double>> values;
  // As doubles: every float has one, and it reads back exactly.
  for (int i = 0; i < 4; ++i) values.emplace_back(kWeightNames[i], *weightField(w, i));
  return values;
}

// Sets the frame counts and metrics that the table knows, and nothing else: framesLeftOut, the
// settings and the inputs remain for the caller to fill in.
void setScores(const ScoreTable& table, RunSummary* s) {
  s->framesProcessed = table.framesAdded();
  s->framesScored = table.framesScored();
  s->framesFlatPrediction = table.framesFlatPrediction();
  s->framesEmptyDensity = table.framesEmptyDensity();
  s->metrics = table.summaries();
}

PooledSummary pooledSummary(const Metric& M) {
  PooledSummary p;
  p.globalAuc = M.globalAUC();
  p.gazeHistogram = M.gazeHistogram();
  p.nonGazeHistogram = M.nonGazeHistogram();
  return p;
}

std::string shownInMessage(const std::string& value) {
  // For a 61-byte text whose byte 59 starts a two-byte character, byte 60 is a continuation byte
  // (top bits 10), so the cut moves back to 59 and the character is dropped whole. Escaping comes
  // after the cut, so the returned text can be longer than the limit.
  constexpr size_t kMostBytes = 60;
  std::string shown = value;
  if (shown.size() > kMostBytes) {
    // Cut at the start of a character, not inside one.
    size_t end = kMostBytes;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
    shown = shown.substr(0, end) + "...";
  }
  // Texts come from parsed JSON, so they are valid UTF-8; anything else is
  // shown with the library's replacement character.
  const std::string dumped = Json(shown).dump(-1, ' ', false, Json::error_handler_t::replace);
  // dump puts a quote on each side, which is removed here. Even an empty text gives two
  // characters, so the subtraction cannot wrap.
  return dumped.substr(1, dumped.size() - 2);
}

std::string gazeFixationsLine(double lift) {
  std::ostringstream line;
  line << "Fixations for the metrics: " << kGazeFixationsDefinition << ", lifted by " << lift
       << " of the frame height";
  return line.str();
}

// An ordered_json keeps keys in the order they are first assigned, so the order of the statements
// below is the order of the file. Moving one changes the layout of every summary written.
std::string formatRunSummary(const RunSummary& s) {
  Json root;
  root["program"] = s.program;
  const SharedSettings& shared = s.settings;
  root["version"] = shared.version;
  const auto optional = [&](const char* name, const std::optional<std::string>& value) {
    if (value) root[name] = *value;
  };
  optional("video", s.video);
  optional("prediction", s.prediction);
  optional("ground_truth", s.groundTruth);
  root["frames_processed"] = s.framesProcessed;
  root["frames_scored"] = s.framesScored;
  if (s.weights) {
    Json weights;
    for (const auto& [name, value] : weightValues(*s.weights)) weights[name] = value;
    root["weights"] = weights;
  }
  root["gt_sigma"] = shared.gtSigma ? Json(*shared.gtSigma) : Json("auto");
  root["gt_sigma_pixels"] = numberOrNull(s.gtSigmaPixels);
  root["density"] = shared.density;
  root["seed"] = shared.seed;
  root["jitter"] = shared.jitter;
  if (s.saucNegatives) root["sauc_negatives"] = *s.saucNegatives;
  Json metrics;
  for (int m = 0; m < kMetricCount; ++m) {
    const MetricSummary& one = s.metrics[m];
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
    metrics[kMetricNames[m]] = Json{{"mean", numberOrNull(one.mean)},
                                    {"std", numberOrNull(one.std)},
                                    {"count", one.count},
                                    {"sum", one.sum}};
  }
  root["metrics"] = metrics;
  if (s.pooled) {
    root["pooled"] = Json{{"global_auc", s.pooled->globalAuc},
                          {"gaze_histogram", s.pooled->gazeHistogram},
                          {"non_gaze_histogram", s.pooled->nonGazeHistogram}};
  }
  root["wall_seconds"] = s.wallSeconds;
  // Added since, before "completed" like it: the fields before them stay put.
  if (s.video) {
    // The key is written for every run with a video, with null when no count was announced, so a
    // reader can tell that from a summary that predates the field.
    root["frames_announced"] = s.framesAnnounced ? Json(*s.framesAnnounced) : Json(nullptr);
    root["ended_early"] = s.endedEarly;
  }
  // Last, so that every field before it sits where it always has.
  root["completed"] = s.completed;
  // Added after "completed", so that earlier fields keep their places.
  if (s.gazeLift) root["gaze_lift"] = *s.gazeLift;
  if (s.fixations) root["fixations"] = *s.fixations;
  optional("gaze", s.gaze);
  optional("prediction_folder", s.predictionFolder);
  optional("prediction_prefix", s.predictionPrefix);
  optional("ground_truth_kind", s.groundTruthKind);
  optional("density_maps", s.densityMaps);
  optional("pairing", s.pairing);
  root["frames_left_out"] = s.framesLeftOut;
  root["frames_flat_prediction"] = s.framesFlatPrediction;
  root["frames_without_density"] = s.framesEmptyDensity;
  return root.dump(2) + "\n";
}

bool parseRunSummary(const std::string& text, const std::string& source, RunSummary* summary,
                     std::string* err) {
  FieldReader reader(source, err);
  Json root;
  // The parser takes its callback by value as a std::function. Sharing the state through a pointer
  // lets the code after the parse see what the callback recorded.
  auto duplicates = std::make_shared<DuplicateKeys>();
  try {
    root = Json::parse(text, [duplicates](int depth, Json::parse_event_t event, Json& parsed) {
      return (*duplicates)(depth, event, parsed);
    });
  } catch (const Json::exception& e) {
    // Malformed text, or a number beyond any double's range. The library's
    // message after its "[json.exception.KIND.N] " tag.
    std::string what = e.what();
    const size_t tag = what.find("] ");
    return reader.fail("not JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
  }
  // This must come from the callback's record: in the parsed tree the earlier value has already
  // been replaced, and readFields could not notice.
  if (!duplicates->first().empty())
    return reader.fail("the key \"" + duplicates->first() + "\" appears twice");
  // Tested before readFields so that the wrong kind of summary is named as such, instead of being
  // reported for some field it lacks.
  if (root.is_object() && root.contains("summaries") && root.contains("videos")) {
    if (err) *err = source + " is a dataset summary; merge takes the per-video summaries";
    return false;
  }
  // readFields fills its target step by step and may stop halfway, so it works on a local and the
  // caller's summary stays unchanged on failure.
  RunSummary read;
  if (!readFields(root, reader, &read)) return false;
  *summary = read;
  return true;
}

bool writeRunSummary(const std::string& path, const RunSummary& summary, std::string* err) {
  return writeFileAtomically(path, formatRunSummary(summary), err);
}

bool writeMetricFiles(const std::string& prefix, const ScoreTable& table, const RunSummary& summary,
                      std::string* err) {
  // A prefix of "out/run1" gives the folder "out" and the files out/run1.csv and out/run1.json. A
  // bare "run1" has no parent path, so there is no folder to create.
  const std::string folder = std::filesystem::path(prefix).parent_path().string();
  if (!folder.empty() && !ensureFolder(folder, "Metrics folder", err)) return false;
  // The && makes the order matter: the JSON is not attempted when the CSV could not be written.
  return writeFileAtomically(prefix + ".csv", table.csv(), err) &&
         writeRunSummary(prefix + ".json", summary, err);
}

bool readRunSummary(const std::string& path, RunSummary* summary, ErrorOut err) {
  // A device or a huge file is never read whole.
  std::string text;
  if (!readSmallFile(path, kMaxSummaryBytes, "summary", &text, err)) return false;
  std::string line;
  // The parser reports plain text, so it is caught in line and passed on as bad input; failures to
  // read the file were already reported by readSmallFile through err.
  if (!parseRunSummary(text, path, summary, &line)) return err.fail(ErrorKind::kBadInput, line);
  return true;
}

}  // namespace vistrel
