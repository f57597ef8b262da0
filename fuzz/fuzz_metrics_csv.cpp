// The per-video score CSV reader that compare and report read their inputs
// with, on arbitrary text: it takes the file or refuses it whole, and what it
// takes is a table of frames with finite scores or none.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "require.h"
#include "scoring/compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<int> frames = {-1};
  std::vector<std::array<double, kMetricCount>> values;
  std::vector<std::string> files = {"untouched"};
  const bool ok = parseMetricsCsv(text, &frames, &values, &files);
  if (!ok) {
    // A refused text leaves what it was given alone.
    require(frames.size() == 1 && frames[0] == -1 && files.size() == 1);
    return 0;
  }
  require(frames.size() == values.size());
  require(files.empty() || files.size() == frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    require(frames[i] >= 0 && frames[i] < kMaxCsvFrame);
    for (double v : values[i]) require(std::isnan(v) || std::isfinite(v));
  }
  return 0;
}
