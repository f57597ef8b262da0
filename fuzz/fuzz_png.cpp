// The PNG map reader on arbitrary bytes. The chunks' checksums are put right
// first, so that mutations reach the image data and the row filters rather
// than die at the first checksum. Whatever the reader takes, the library's
// decode must give the same pixels.

#include <libdeflate.h>

#include <opencv2/imgcodecs.hpp>

#include "readers/png_decode.h"
#include "require.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cv::setNumThreads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  std::vector<uint8_t> bytes(data, data + size);
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                            (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (length > bytes.size() - at - 12) break;
    const uint32_t crc = libdeflate_crc32(0, &bytes[at + 4], length + 4);
    for (int i = 0; i < 4; ++i)
      bytes[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  cv::Mat own;
  std::string err;
  if (!decodePng(bytes, &own, &err)) {
    require(!err.empty());
    return 0;
  }
  require(!own.empty());
  cv::Mat library;
  try {
    library = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
  }
  require(!library.empty() && library.size() == own.size() && library.type() == own.type());
  require(cv::norm(library.reshape(1), own.reshape(1), cv::NORM_INF) == 0);
  return 0;
}
