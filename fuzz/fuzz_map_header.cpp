// The map files' header reader (format and size before decoding) and the
// JPEG end check on arbitrary bytes: each answers without reading past the
// input, and a size it gives is a real one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "readers/map_header.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  MapFormat format;
  cv::Size mapSize(-7, -7);
  std::string err;
  const bool ok = readMapHeader(data, size, &format, &mapSize, &err);
  require(ok == err.empty());
  if (ok) {
    require(mapSize.width > 0 && mapSize.height > 0);
  } else {
    require(err.find('\n') == std::string::npos && mapSize == cv::Size(-7, -7));
  }
  jpegHasEnd(data, size);
  return 0;
}
