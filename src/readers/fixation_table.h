#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// The longest line a fixation table may hold, line break not counted. A row
// of frame, x, y and subject is a few dozen bytes; a longer line means the
// file is not a fixation table.
inline constexpr size_t kMaxFixationTableLineBytes = 4096;

// One row of a fixation table: a fixation at (x, y) pixels, origin at the top
// left corner of the frame, on 0-based frame `frame`.
struct FixationRow {
  int64_t frame = 0;
  double x = 0;
  double y = 0;
};

// Reads a fixation table: comma-separated text whose first non-blank line is
// a header naming the columns "frame", "x" and "y" and optionally "subject"
// (in any order and any case; other columns are ignored), then one fixation a
// line. Fields may be quoted ("..." with "" for a quote); blanks around a
// field, a UTF-8 byte-order mark, carriage returns and blank lines are
// ignored. frame is a whole number counted from firstFrame (0 or 1); x and y
// are finite decimal numbers. The subject takes no part in scoring: every
// subject's fixation is one more fixation of the frame. So that each
// fixation's viewer is known, subjects (when given) gets each row's subject
// as written, blanks around it removed, one per row; nothing when the table
// has no subject column (nor when it has no row).
// Returns false with err "SOURCE:LINE: what is wrong" for the first malformed
// line (a field that is not a number, a frame before firstFrame, a row with
// another number of fields than the header, a line longer than
// kMaxFixationTableLineBytes, a NUL byte), or "SOURCE: ..." for a missing header or
// column; rows is then left as it was.
bool readFixationTable(std::istream& in, const std::string& source, int firstFrame,
                       std::vector<FixationRow>* rows, std::string* err,
                       std::vector<std::string>* subjects = nullptr);

// readFixationTable on the file at path. Returns false with err "Cannot read
// PATH: reason" when it cannot be opened or is not a regular file (a folder,
// a FIFO, a device: refused without reading, so never waited on).
bool loadFixationTable(const std::string& path, int firstFrame, std::vector<FixationRow>* rows,
                       std::string* err, std::vector<std::string>* subjects = nullptr);

// The pixel a fixation at (x, y), in pixels, falls on: (floor(x), floor(y)),
// or none when that pixel lies outside a frame of the given size (as does a
// position that is not finite).
std::optional<cv::Point> fixationPixel(double x, double y, cv::Size frame);

// The fixation points of frames 0 .. frameCount - 1 of the given size. A row
// at (x, y) falls on the pixel fixationPixel gives; rows whose pixel lies
// outside the frame, and rows on frames from frameCount on, are left out and
// counted. Points keep the order of the rows.
struct TablePoints {
  std::vector<std::vector<cv::Point>> perFrame;
  int64_t outsideFrame = 0;    // rows whose pixel is outside the frame
  int64_t afterLastFrame = 0;  // rows on frames from frameCount on
};
TablePoints tablePointsPerFrame(const std::vector<FixationRow>& rows, int frameCount,
                                cv::Size frame);

}  // namespace vistrel
