#pragma once

// NumPy .npy map files: a small, strict reader of the format's header and of
// one frame of its array. Includes only the standard library, OpenCV's core
// and status.h.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "status.h"

namespace vistrel {

// The longest header this reader takes (magic, version, length and the
// dictionary text). NumPy writes about 128 bytes; a longer one is not a map.
inline constexpr size_t kMaxNpyHeaderBytes = 4096;

// What the header of a .npy file says about its array.
struct NpyHeader {
  int depth = CV_8U;           // CV_8U, CV_16U, CV_32F or CV_64F
  std::vector<int64_t> shape;  // 2 dimensions (H, W) or 3 (T, H, W)
  size_t dataOffset = 0;       // where the array's bytes start in the file
  int64_t frames() const { return shape.size() == 3 ? shape[0] : 1; }
  int64_t height() const { return shape[shape.size() - 2]; }
  int64_t width() const { return shape.back(); }
  size_t frameBytes() const;  // H * W * bytes of one value
};

// Parses the header at the start of bytes (the whole file, or at least its
// first dataOffset bytes): magic "\x93NUMPY", version 1.0, 2.0 or 3.0, and a
// dictionary with exactly the keys 'descr', 'fortran_order' and 'shape'.
// Taken: descr '|u1' (or '<u1'), '<u2', '<f4', '<f8' (little-endian
// unsigned 8/16-bit or float 32/64-bit), fortran_order False (C order), a
// shape of 2 or 3 positive dimensions whose bytes fit in 64 bits.
// Returns false with err saying what the header holds that is not taken
// ("big-endian values", "Fortran order", "3 dimensions ...") or why it is
// malformed (bad input); err names no file (the caller adds the path).
bool parseNpyHeader(const uint8_t* bytes, size_t size, NpyHeader* header, ErrorOut err);

// Reads frame `frame` of the .npy file at path as a single-channel map of the
// header's depth (frame 0 of a 2-D array is the array). Frame -1 is the file
// as one map: a 3-D array of more than one frame is then refused ("holds a
// video of N frames, not one map"), as a .mat file is. Checks that the file
// holds exactly the header and the array's bytes, and that each frame is at
// most maxSide on a side and maxPixels in all, before reading any value.
// Returns false with err "Map file PATH: what is wrong" (bad input; I/O when
// its bytes cannot be read), or "Map file cannot be read: PATH" (I/O) when it
// cannot be opened.
// REQUIRES: frame >= -1.
bool readNpyFrame(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
                  cv::Mat* map, ErrorOut err);

// Reads the header of the .npy file at path (err as readNpyFrame says).
bool readNpyHeader(const std::string& path, NpyHeader* header, ErrorOut err);

}  // namespace vistrel
