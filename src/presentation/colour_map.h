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

// cv::applyColorMap(bgr, dst, colormap) of an 8-bit 3-channel image, byte for
// byte: the library takes the image to grey (COLOR_BGR2GRAY) and maps that;
// this maps the grey image as applyColourMapToGrey does.
// REQUIRES: bgr is 8-bit, three channels; colormap as above.
void applyColourMapToBgr(const cv::Mat& bgr, int colormap, cv::Mat& dst);

}  // namespace vistrel
