#pragma once

// The input both gaze targets read: bytes 0 and 1 pick the frame rate
// (little-endian, mapped onto 1000/65536 to 1000 fps, the rates a run works
// with), byte 2 the frame index, byte 3 the frame size (1 to 32 columns by 1 to
// 22 rows), and the rest is a gaze file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "readers/gaze_records.h"
#include "require.h"

namespace vistrel {

struct GazeFuzzInput {
  float fps = 0;
  int frame = 0;
  cv::Size size;
  std::vector<POI> ellipseList;
};

// Decodes the input and reads its gaze file; false when it is too short to hold
// the four leading bytes.
inline bool decodeGazeInput(const uint8_t* data, size_t size, GazeFuzzInput* input) {
  if (size < 4) return false;
  const unsigned rateCode = data[0] | (data[1] << 8);
  input->fps = static_cast<float>(rateCode + 1) * (1000.0f / 65536);
  input->frame = data[2];
  input->size = cv::Size(1 + (data[3] & 31), 1 + 3 * (data[3] >> 5));

  const int color = 10;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
  std::string err;
  const bool whole = readGazeRecords(in, "fuzz.csv", color, &input->ellipseList, &err);
  require(whole == err.empty());
  for (const POI& p : input->ellipseList) require(p.color == color);
  return true;
}

}  // namespace vistrel
