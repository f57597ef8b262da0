// The gaze reader on arbitrary text, then where the gaze map would place each
// sample it read: the frames of its window and its disc on a small frame. Fast
// enough for millions of inputs; fuzz_gaze_map draws whole gaze maps.

#include <cmath>

#include "evaluation/gaze_map.h"
#include "gaze_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  GazeFuzzInput input;
  if (!decodeGazeInput(data, size, &input)) return 0;
  const std::vector<POI>& list = input.ellipseList;
  for (size_t i = 0; i < list.size(); ++i) {
    const SampleWindow w = sampleWindow(i == 0 ? 0 : list[i - 1].ms, list[i].ms, input.fps);
    // A time that is not a number falls on no frame.
    if (std::isnan(list[i].ms)) require(w.first > w.last);
    const Disc d = sampleDisc(list[i], input.size.width, input.size.height);
    require(d.radius == 20 || d.radius == 70);
  }
  return 0;
}
