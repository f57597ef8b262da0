#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// cv::applyColorMap(G, dst, colormap) of G = the grey map as three equal
// channels (what cvtColor(grey, G, COLOR_GRAY2BGR) gives), byte for byte,
// without making G: the library maps each channel through its table of the
// colour map, and a grey level v therefore always becomes the colour the
// library gives the level v, which is read from the library once per map.
// dst is reallocated only when its size or type differs.
// REQUIRES: grey is 8-bit, one channel; colormap is one of cv::ColormapTypes.
void applyColourMapToGrey(const cv::Mat& grey, int colormap, cv::Mat& dst);

}  // namespace vistrel
