#pragma once

// 8-bit 4:2:0 Y'CbCr to BGR, to the byte as FFmpeg 5.1's swscale converts it
// on x86-64 (its SSSE3 form, which OpenCV 4.6's FFmpeg video input runs on
// every frame of a yuv420p video whose coded height is even). On arm64 the same
// library converts with its lookup tables and rounds otherwise (up to 4 levels
// apart); this form gives x86-64's bytes on every processor. Includes only the
// library's core.

#include <cstdint>
#include <opencv2/core.hpp>

namespace vistrel {

// One frame's planes as a decoder hands them out: luma width x height, each
// chroma plane (width + 1) / 2 x (height + 1) / 2, rows `stride` bytes apart.
struct YuvPlanes {
  const uint8_t* data[3];
  int stride[3];
  int width;
  int height;
};

// The BGR frame (CV_8UC3, width x height) swscale makes of limited-range
// (video-range) BT.601 planes when asked for AV_PIX_FMT_BGR24 at the same size
// with no flag but a scaling method: each pair of columns and of rows shares
// its chroma sample, and each colour is a 16-bit fixed-point sum as swscale's
// SSSE3 form adds it:
//   y' = ((8 y - 128) * 9539) >> 16,  u' = 8 u - 1024,  v' = 8 v - 1024
//   B = y' + (u' * 16525 >> 16)
//   G = y' + ((u' * -3209 >> 16) + (v' * -6660 >> 16))
//   R = y' + (v' * 13075 >> 16)
// each clamped to 0..255 (the coefficients are BT.601's, scaled as swscale
// scales them).
// Only for yuv420p at an even height (the decoder's coded height, which OpenCV
// converts): swscale takes an odd one through its general scaler, whose
// vertical filter gives other bytes (up to 255 levels apart on sharp chroma);
// other formats (full-range yuvj420p, 4:2:2, ...) have other coefficients or
// chroma rows. There the library's conversion is the definition.
// REQUIRES: planes.width > 0, planes.height > 0 and even; the planes hold the
// sizes above.
void yuv420ToBgr(const YuvPlanes& planes, cv::Mat& bgr);

}  // namespace vistrel
