#pragma once

// A small PNG decoder for the maps vistrel-eval reads: non-interlaced 8- and
// 16-bit grey and 8-bit colour, inflated with libdeflate. It gives the
// library's cv::imdecode(bytes, IMREAD_UNCHANGED) pixel for pixel, and takes
// only files it is sure of (every chunk's checksum right, no chunk that could
// change the pixels); anything else it leaves to the library. Includes only
// the library and libdeflate.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel {

// Decodes a PNG held in bytes into map: CV_8UC1 (8-bit grey), CV_16UC1
// (16-bit grey) or CV_8UC3 in blue, green, red order (8-bit colour). Returns
// false with err saying why when the bytes are not such a PNG or not one this
// decoder takes (interlaced, palette, alpha, other depths, a damaged or
// unusual chunk); the caller then asks the library.
bool decodePng(const std::vector<uint8_t>& bytes, cv::Mat* map, std::string* err);

// Reads the file at path and decodes it as decodePng does. False (err filled)
// when the file cannot be read or decodePng declines it.
bool readPngFile(const std::string& path, cv::Mat* map, std::string* err);

}  // namespace vistrel
