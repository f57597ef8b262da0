#include "presentation/colour_map.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>

namespace vistrel {

namespace {

// The library's colour of every grey level, as the three bytes B, G, R and a
// fourth that is never shown (a level's colour is stored four bytes at once).
using LevelColours = std::array<uint32_t, 256>;

LevelColours readLevelColours(int colormap) {
  cv::Mat ramp(1, 256, CV_8UC1), ramp3, coloured;
  for (int v = 0; v < 256; ++v) ramp.at<uchar>(0, v) = static_cast<uchar>(v);
  cv::cvtColor(ramp, ramp3, cv::COLOR_GRAY2BGR);
  cv::applyColorMap(ramp3, coloured, colormap);
  LevelColours colours;
  for (int v = 0; v < 256; ++v) {
    const cv::Vec3b c = coloured.at<cv::Vec3b>(0, v);
    colours[v] = c[0] | (c[1] << 8) | (c[2] << 16);
  }
  return colours;
}

const LevelColours& levelColours(int colormap) {
  static std::mutex mutex;
  static std::map<int, LevelColours> known;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = known.find(colormap);
  if (it == known.end()) it = known.emplace(colormap, readLevelColours(colormap)).first;
  return it->second;
}

}  // namespace

void applyColourMapToGrey(const cv::Mat& grey, int colormap, cv::Mat& dst) {
  const LevelColours& colours = levelColours(colormap);
  dst.create(grey.rows, grey.cols, CV_8UC3);
  for (int y = 0; y < grey.rows; ++y) {
    const uint8_t* in = grey.ptr<uint8_t>(y);
    uint8_t* out = dst.ptr<uint8_t>(y);
    const int cols = grey.cols;
    // Four bytes a pixel, the fourth overwritten by the next pixel; the last
    // pixel of the row takes its three bytes alone.
    int x = 0;
    for (; x + 1 < cols; ++x) std::memcpy(out + 3 * x, &colours[in[x]], 4);
    for (; x < cols; ++x) std::memcpy(out + 3 * x, &colours[in[x]], 3);
  }
}

void applyColourMapToBgr(const cv::Mat& bgr, int colormap, cv::Mat& dst) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  applyColourMapToGrey(grey, colormap, dst);
}

}  // namespace vistrel
