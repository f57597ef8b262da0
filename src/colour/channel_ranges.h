#pragma once

// The smallest and largest value of each channel of 8-bit 3-channel pixels,
// for the histogram's bin edges (histogram.cpp): a plain form and an SSE2
// one (channel_ranges_sse2.cpp, in builds with vector code). Used by
// histogram.cpp alone (and its tests).

#include <cstddef>
#include <cstdint>

namespace vistrel::channel_ranges {

// Folds the bytes p[0 .. bytes) into lo[c] and hi[c], byte i being channel
// i % 3: lo[c] = min(lo[c], those bytes), hi[c] = max(hi[c], those bytes).
// REQUIRES: bytes a multiple of 3.
#define VISTREL_CHANNEL_RANGES_FORM void fold(const uint8_t* p, size_t bytes, int lo[3], int hi[3]);
namespace plain {
VISTREL_CHANNEL_RANGES_FORM
}  // namespace plain
namespace sse2 {
VISTREL_CHANNEL_RANGES_FORM
}  // namespace sse2
#undef VISTREL_CHANNEL_RANGES_FORM

}  // namespace vistrel::channel_ranges
