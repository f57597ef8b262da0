// The fixation table reader on arbitrary text, then the rows it read laid out
// on a small video. Byte 0 picks the first frame's number (bit 0) and the
// video: 1 to 8 frames (bits 1-3) of 1 to 16 columns (bits 4-7) by 9 rows; the
// rest is the table.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "readers/fixation_table.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  if (size < 1) return 0;
  const int firstFrame = data[0] & 1;
  const int frames = 1 + ((data[0] >> 1) & 7);
  const cv::Size frame(1 + (data[0] >> 4), 9);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  const FixationRow untouched{-7, 1, 2};
  std::vector<FixationRow> rows = {untouched};
  std::string err;
  const bool ok = readFixationTable(in, "fuzz.csv", firstFrame, &rows, &err);
  // A failure is one line naming the file, and leaves the rows as they were.
  require(ok == err.empty());
  if (!ok) {
    require(err.rfind("fuzz.csv:", 0) == 0 && err.find('\n') == std::string::npos);
    require(rows.size() == 1 && rows[0].frame == untouched.frame);
    return 0;
  }
  for (const FixationRow& row : rows)
    require(row.frame >= 0 && std::isfinite(row.x) && std::isfinite(row.y));

  // Every row lands on a pixel of the video or is counted as left out.
  const TablePoints t = tablePointsPerFrame(rows, frames, frame);
  require(static_cast<int>(t.perFrame.size()) == frames);
  size_t placed = 0;
  for (const auto& points : t.perFrame) {
    placed += points.size();
    for (const cv::Point& p : points) require(cv::Rect(cv::Point(0, 0), frame).contains(p));
  }
  require(placed + t.outsideFrame + t.afterLastFrame == rows.size());
  return 0;
}
