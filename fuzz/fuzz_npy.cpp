// The .npy header parser on arbitrary bytes, then the first frame of the
// array when the bytes hold exactly a small one: whatever it takes is a
// supported array whose bytes lie inside the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "readers/npy.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  NpyHeader header;
  header.dataOffset = 12345;
  std::string err;
  const bool ok = parseNpyHeader(data, size, &header, &err);
  // A refusal is one line, and leaves the header as it was.
  require(ok == err.empty());
  if (!ok) {
    require(err.find('\n') == std::string::npos && header.dataOffset == 12345);
    return 0;
  }
  require(header.shape.size() == 2 || header.shape.size() == 3);
  require(header.depth == CV_8U || header.depth == CV_16U || header.depth == CV_32F ||
          header.depth == CV_64F);
  require(header.dataOffset <= size && header.dataOffset <= kMaxNpyHeaderBytes);
  for (int64_t n : header.shape) require(n > 0);
  // A small first frame within the input is copied as the reader copies it.
  if (header.height() <= 64 && header.width() <= 64 &&
      header.dataOffset + header.frameBytes() <= size) {
    cv::Mat frame(static_cast<int>(header.height()), static_cast<int>(header.width()),
                  CV_MAKETYPE(header.depth, 1));
    std::memcpy(frame.data, data + header.dataOffset, header.frameBytes());
    require(frame.total() * frame.elemSize() == header.frameBytes());
  }
  return 0;
}
