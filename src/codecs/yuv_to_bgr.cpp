#include "codecs/yuv_to_bgr.h"

#include <algorithm>

namespace vistrel {
namespace {

// swscale's coefficients for limited-range BT.601 at contrast and saturation
// 1 (ff_yuv2rgb_c_init_tables): 255/219 and the inverse matrix's entries in
// 16.16 fixed point, rounded to 3.13 (yuv2rgb_y_coeff, ..._u2b_coeff).
constexpr int kY = 9539, kUB = 16525, kUG = -3209, kVG = -6660, kVR = 13075;
// Luma's offset (16 in 16.16, as 3.13) and chroma's (128, as 8.3).
constexpr int kYOffset = 128, kCOffset = 1024;

// The 16-bit lanes of the SSSE3 form: a saturating add, the high half of a
// signed product, and the final saturating pack to a byte.
inline int saturate16(int v) { return std::clamp(v, -32768, 32767); }
inline int mulHigh(int a, int b) { return (a * b) >> 16; }
inline uint8_t toByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void yuv420ToBgr(const YuvPlanes& planes, cv::Mat& bgr) {
  bgr.create(planes.height, planes.width, CV_8UC3);
  for (int y = 0; y < planes.height; ++y) {
    const uint8_t* py = planes.data[0] + static_cast<ptrdiff_t>(y) * planes.stride[0];
    const uint8_t* pu = planes.data[1] + static_cast<ptrdiff_t>(y / 2) * planes.stride[1];
    const uint8_t* pv = planes.data[2] + static_cast<ptrdiff_t>(y / 2) * planes.stride[2];
    uint8_t* out = bgr.ptr<uint8_t>(y);
    for (int x = 0; x < planes.width; ++x) {
      // 8 y - 128 wraps in 16 bits there; it never leaves them here.
      const int luma = mulHigh(8 * py[x] - kYOffset, kY);
      const int u = 8 * pu[x / 2] - kCOffset, v = 8 * pv[x / 2] - kCOffset;
      const int green = saturate16(mulHigh(u, kUG) + mulHigh(v, kVG));
      out[3 * x + 0] = toByte(saturate16(luma + mulHigh(u, kUB)));
      out[3 * x + 1] = toByte(saturate16(luma + green));
      out[3 * x + 2] = toByte(saturate16(luma + mulHigh(v, kVR)));
    }
  }
}

}  // namespace vistrel
