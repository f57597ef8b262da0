#pragma once

// What a map image file says about itself before any pixel is decoded: its
// format, by its first bytes, and its width and height, from the format's own
// header (PNG IHDR, JPEG SOF, BMP info header, PNM header, TIFF first IFD);
// and whether a JPEG ends as a complete one does. Includes only the standard
// library, OpenCV's core and status.h.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "status.h"

namespace vistrel {

enum class MapFormat { kPng, kJpeg, kBmp, kPnm, kTiff };

// The format and size of the image held in bytes (the whole file). Returns
// false with err saying why ("not a PNG, JPEG, BMP, PNM or TIFF image", "its
// header is cut short", "no frame size in its header") when they cannot be
// told (bad input); err names no file.
bool readMapHeader(const uint8_t* bytes, size_t size, MapFormat* format, cv::Size* imageSize,
                   ErrorOut err);

// Whether a JPEG held in bytes has its end-of-image marker (FF D9) after the
// start of its first scan: a file cut short lacks it, whereas the decoder
// would fill the missing part with grey. Bytes after the marker (padding,
// trailers) are allowed. False when bytes are not a JPEG with a scan.
bool jpegHasEnd(const uint8_t* bytes, size_t size);

}  // namespace vistrel
