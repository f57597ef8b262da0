/*
 * Keeps per-frame metric scores and turns them into CSV text and per-metric statistics. A
 * ScoreTable holds its scores in a map keyed by frame, so csv() and summaries() walk them in
 * ascending frame order whatever order add() was called in. NaN marks a missing score: it becomes
 * an empty CSV field, is left out before summarize() runs and shows as "-" in metricTable, which
 * formats means and counts handed to it and does not touch the class.
 */
#include "results/score_table.h"

#include <cmath>
#include <cstdio>

namespace vistrel {

std::string formatNumber(double v) {
  char text[32];
  // A long result such as -1.23456789012e-308 takes 19 characters, so 32 bytes hold it with its
  // terminator.
  std::snprintf(text, sizeof text, "%.12g", v);
  return text;
}

MetricSummary summarize(const std::vector<double>& values) {
  MetricSummary s;
  s.count = values.size();
  for (double v : values) s.sum += v;
  if (s.count > 0) s.mean = s.sum / s.count;
  if (s.count > 1) {
    double squares = 0;
    // The second pass needs the finished mean. For 1, 2 and 6 the mean is 3, the squares add up to
    // 4 + 1 + 9 = 14, and the deviation is sqrt(14 / 2), about 2.646.
    for (double v : values) squares += (v - s.mean) * (v - s.mean);
    s.std = std::sqrt(squares / (s.count - 1));
  }
  return s;
}

std::string metricsCsvHeader() {
  std::string header = "frame,fixations";
  for (const char* name : kMetricNames) header += std::string(",") + name;
  return header;
}

std::string metricsCsvRow(int frame, const FrameScores& scores) {
  std::string row = std::to_string(frame) + "," + std::to_string(scores.fixations);
  for (double v : metricValues(scores)) row += "," + (std::isnan(v) ? "" : formatNumber(v));
  return row;
}

void ScoreTable::add(int frame, const FrameScores& scores, const std::string& file) {
  frames_.insert_or_assign(frame, scores);
  // An empty name stores nothing, so files_ stays empty in a run without names and csv() then
  // leaves out the file column.
  if (!file.empty()) files_.insert_or_assign(frame, file);
}

int ScoreTable::framesFlatPrediction() const {
  int flat = 0;
  // The condition adds 0 or 1. Requiring fixations keeps this count within framesScored().
  for (const auto& [frame, scores] : frames_) flat += scores.fixations > 0 && scores.flatPrediction;
  return flat;
}

int ScoreTable::framesEmptyDensity() const {
  int empty = 0;
  for (const auto& [frame, scores] : frames_) empty += scores.fixations > 0 && scores.emptyDensity;
  return empty;
}

std::vector<std::string> metricTable(const std::array<double, kMetricCount>& means,
                                     const std::array<int64_t, kMetricCount>& counts,
                                     const std::string& countLabel) {
  std::vector<std::string> lines(3);
  char cell[64];
  std::snprintf(cell, sizeof cell, "%-6s", "");
  lines[0] = cell;
  std::snprintf(cell, sizeof cell, "%-6s", "mean");
  lines[1] = cell;
  // The width pads but does not cut: a label longer than six characters would push the count row
  // out of line with the other two.
  std::snprintf(cell, sizeof cell, "%-6s", countLabel.c_str());
  lines[2] = cell;
  for (int m = 0; m < kMetricCount; ++m) {
    std::snprintf(cell, sizeof cell, "%10s", kMetricNames[m]);
    lines[0] += cell;
    if (std::isnan(means[m])) {
      std::snprintf(cell, sizeof cell, "%10s", "-");
    } else {
      // A mean that rounds to zero is shown as 0, never as "-0.000000".
      std::snprintf(cell, sizeof cell, "%10.6f", std::abs(means[m]) < 5e-7 ? 0.0 : means[m]);
    }
    lines[1] += cell;
    std::snprintf(cell, sizeof cell, "%10lld", static_cast<long long>(counts[m]));
    lines[2] += cell;
  }
  return lines;
}

int ScoreTable::framesScored() const {
  int scored = 0;
  for (const auto& [frame, scores] : frames_) scored += scores.fixations > 0;
  return scored;
}

std::array<MetricSummary, kMetricCount> ScoreTable::summaries() const {
  std::array<MetricSummary, kMetricCount> out;
  for (int m = 0; m < kMetricCount; ++m) {
    std::vector<double> values;  // in frame order: the map is sorted by frame
    for (const auto& [frame, scores] : frames_) {
      const double v = metricValues(scores)[m];
      // A score can be missing for one metric and present for another, so the counts may differ
      // between metrics.
      if (!std::isnan(v)) values.push_back(v);
    }
    out[m] = summarize(values);
  }
  return out;
}

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Inner quotes are doubled: a"b becomes "a""b".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string ScoreTable::csv() const {
  const bool withFiles = !files_.empty();
  std::string text = metricsCsvHeader() + (withFiles ? ",file\n" : "\n");
  for (const auto& [frame, scores] : frames_) {
    text += metricsCsvRow(frame, scores);
    if (withFiles) {
      // Once the column exists, a frame without a name still gets an empty field, so that its row
      // has as many fields as the header.
      const auto file = files_.find(frame);
      text += "," + (file == files_.end() ? std::string() : csvField(file->second));
    }
    text += "\n";
  }
  return text;
}

}  // namespace vistrel
