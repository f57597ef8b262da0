#include "results/score_table.h"

#include <cmath>
#include <cstdio>

namespace vistrel {

std::string formatNumber(double v) {
  char text[32];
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

void ScoreTable::add(int frame, const FrameScores& scores) {
  frames_.insert_or_assign(frame, scores);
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
      if (!std::isnan(v)) values.push_back(v);
    }
    out[m] = summarize(values);
  }
  return out;
}

std::string ScoreTable::csv() const {
  std::string text = metricsCsvHeader() + "\n";
  for (const auto& [frame, scores] : frames_) text += metricsCsvRow(frame, scores) + "\n";
  return text;
}

}  // namespace vistrel
