#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "evaluation/saliency_metrics.h"

namespace vistrel {

// A number as the result files write it in text: 12 significant digits ("%.12g").
std::string formatNumber(double v);

// Values reduced to what a summary keeps of them. NaN means none (written null).
struct MetricSummary {
  double mean = std::numeric_limits<double>::quiet_NaN();
  double std = std::numeric_limits<double>::quiet_NaN();  // sample standard deviation
  int64_t count = 0;
  double sum = 0;
};

// The one mean and standard deviation of the results: the sum in the order
// given, the mean (sum / count; NaN for no value) and the sample standard
// deviation (n - 1 in the denominator; NaN for fewer than two values).
MetricSummary summarize(const std::vector<double>& values);

// The CSV header of the per-frame scores:
// "frame,fixations,auc_judd,auc_borji,sauc,nss,cc,sim,kld".
std::string metricsCsvHeader();

// One CSV line (without line break) of a frame's scores: numbers by
// formatNumber, an empty field for a score that is NaN.
std::string metricsCsvRow(int frame, const FrameScores& scores);

// The small table that ends a scoring run: a header of the seven metrics'
// names, the row "mean" and the row countLabel ("frames", "videos") with the
// count each mean is over; each column 10 wide, a mean with 6 decimals, "-"
// for none. Three lines without line breaks.
std::vector<std::string> metricTable(const std::array<double, kMetricCount>& means,
                                     const std::array<int64_t, kMetricCount>& counts,
                                     const std::string& countLabel);

// The per-frame scores of a run: its CSV rows and its summary. Frames come in
// any order (or from any thread, one at a time) and are kept in frame order,
// so the rows and the summary are the same whatever order scored them.
class ScoreTable {
 public:
  // Adds the scores of a frame; a frame added again replaces its earlier
  // scores. file: the name of the frame's prediction file (vistrel-eval), or
  // empty (Vistrel's own maps, always sm_NNNNN.png of the frame).
  void add(int frame, const FrameScores& scores, const std::string& file = "");
  // Frames added, and among them those with at least one fixation.
  int framesAdded() const { return static_cast<int>(frames_.size()); }
  int framesScored() const;
  // Among the frames with fixations, those whose prediction had no spread
  // (scored as the uniform map) and those whose density had no mass.
  int framesFlatPrediction() const;
  int framesEmptyDensity() const;
  // Per metric, in CSV order, summarize() over the scores that are not NaN,
  // taken in frame order.
  std::array<MetricSummary, kMetricCount> summaries() const;
  // The CSV file's text: the header and a row per frame, in frame order,
  // each with a line break. When files were given, a last column "file"
  // holds them (quoted as CSV quotes a comma, a quote or a line break), so
  // that a row can be traced to its file; without, the text is as it was.
  std::string csv() const;

 private:
  std::map<int, FrameScores> frames_;
  std::map<int, std::string> files_;
};

}  // namespace vistrel
