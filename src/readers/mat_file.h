#pragma once

// MATLAB .mat map files (v5, compressed or not, and v7.3, which is HDF5),
// read through libmatio after checks of our own on the file's structure.
// Includes only the standard library, OpenCV's core and status.h; libmatio,
// HDF5 and zlib stay inside mat_file.cpp. A file that cannot be opened is an
// I/O failure; every other refusal, a damaged file among them, is bad input.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "status.h"

namespace vistrel {

// What a .mat file says about the one array it holds as a map, from the
// variables' headers alone.
struct MatArrayInfo {
  std::string variable;  // the array's name in the file
  int depth = CV_8U;     // CV_8U (uint8, logical), CV_16U, CV_32F (single), CV_64F (double)
  int64_t height = 0;    // MATLAB's first dimension: rows
  int64_t width = 0;
  int64_t frames = 1;  // the third dimension of a 3-D array, 1 for a 2-D one
  bool video = false;  // a 3-D array: a whole video, frames along the third dimension
};

// Reads the header of the .mat file at path and picks its map: the one
// variable that is a numeric or logical 2-D or 3-D array (others, such as
// structs or strings beside it, are passed over). Checks the file's own
// header and, for v5, that its variables lie within the file, before libmatio
// reads it. Returns false with err, one line naming the file:
// "Map file cannot be read: PATH (not a MATLAB v5 or v7.3 file)" (or "cut
// short", "damaged"), "Map file PATH holds 2 arrays (a, b); a map file holds
// one", "Map file PATH: variable 'm' is complex; maps are real", "Map file
// PATH has 32-bit signed integer values (int32 'm'); maps are 8- or 16-bit
// unsigned, or float".
bool readMatInfo(const std::string& path, MatArrayInfo* info, ErrorOut err);

// Reads frame `frame` of the map of the .mat file at path (frame 0 of a 2-D
// array is the array) as a single-channel map of the info's depth, the right
// way round (MATLAB stores arrays column by column). Each frame must be at most
// maxSide on a side and maxPixels in all, checked from the header before any
// value is read. A compressed video (v5 compressed, or v7.3) is read whole
// once, at most kMaxMatVideoBytes of values, and kept for the reads of its
// other frames, one video at a time; threads asking for frames of one file
// wait for one read of it. A v7.3 file is read by a child process: HDF5 may
// crash or loop on a damaged file, which then costs one line ("... (its HDF5
// structure is damaged)"). Frame -1 is the file as one map: a video of more
// than one frame is then refused ("Map file PATH holds a video of 120 frames
// (variable 'v'), not one map"). Errors as readMatInfo, and "Map file PATH:
// has 5 frames, no frame 7".
inline constexpr int64_t kMaxMatVideoBytes = int64_t{4} << 30;
bool readMatFrame(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
                  cv::Mat* map, ErrorOut err);

}  // namespace vistrel
