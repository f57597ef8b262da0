#pragma once

// The AVX2 passes of the cue blur (cue_blur.cpp), in cue_blur_avx2.cpp in
// builds with vector code. Integer sums only: each pass gives the bytes (or
// row sums) of the plain loops in cue_blur.cpp, which take the columns the
// passes leave. Used by cue_blur.cpp alone.

#include <cstdint>

namespace vistrel::cue_blur_kernel {

// Output rows a four-row column pass handles together.
inline constexpr int kBlockRows = 4;

namespace avx2 {

// Row sums of one padded row: s[0] is the input reach to the left of output
// 0, with 32 bytes of slack after the right padding; bytePairs[p] holds the
// taps of the inputs 2p and 2p + 1 of an output's window. Columns [0, width),
// width a multiple of 32.
void rowPass(const uint8_t* s, const int16_t* bytePairs, int pairs, int width, uint16_t* h);

// One output row from the row sums: rows[reach + d] and rows[reach - d] are
// the row sums at distance d below and above it, k[d] their tap. Columns
// [0, width), width a multiple of 16.
void columnPass(const uint16_t* const* rows, int reach, const uint32_t* k, int width, uint8_t* out);

// Four output rows y .. y + 3 from the row sums: rowsIn[i] is the row sums
// of input row y - reach + i, pairTaps the taps of each output for the input
// rows 2p and 2p + 1 (cue_blur.cpp's blockPairTaps). Columns [0, width), width
// a multiple of 16.
void columnPassFour(const uint16_t* const* rowsIn, int reach, const int32_t* pairTaps, int width,
                    uint8_t* const out[kBlockRows]);

}  // namespace avx2

}  // namespace vistrel::cue_blur_kernel
