// The .mat map reader on arbitrary bytes, written to a file as libmatio and
// HDF5 read files. So that mutations get past the reader's own checks to
// libmatio, a v5 file's last top-level element is stretched to the end of the
// file, and a v5 file whose header text starts with 'Z' has its elements (one
// miMATRIX, as the input gives it) wrapped into a compressed element, as
// MATLAB's default save writes them. Whatever the reader takes is a map of the
// size and depth its header said, within the largest read.

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers/dataset_reader.h"
#include "readers/mat_file.h"
#include "require.h"

namespace {

std::string scratchPath;

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

uint32_t word(const std::vector<uint8_t>& bytes, size_t at, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t{bytes[at + i]} << (big ? 24 - 8 * i : 8 * i);
  return v;
}

// The input as a file the reader's checks let through more often.
std::vector<uint8_t> shaped(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() < 136 || bytes[125] != 0x01 || bytes[124] != 0x00) return bytes;
  const bool big = bytes[126] == 'M';
  if (bytes[0] == 'Z') {
    // The whole body as one compressed element.
    std::vector<uint8_t> body(bytes.begin() + 128, bytes.end());
    uLongf length = compressBound(body.size());
    std::vector<uint8_t> packed(length);
    if (compress(packed.data(), &length, body.data(), body.size()) != Z_OK) return bytes;
    bytes.resize(128 + 8 + length);
    putWord(bytes, 128, 15, big);
    putWord(bytes, 132, static_cast<uint32_t>(length), big);
    std::memcpy(bytes.data() + 136, packed.data(), length);
    return bytes;
  }
  size_t at = 128;
  while (at + 8 <= bytes.size()) {
    const size_t rest = bytes.size() - at - 8;
    const uint32_t length = word(bytes, at + 4, big);
    if (length >= rest) {
      putWord(bytes, at + 4, static_cast<uint32_t>(rest), big);
      break;
    }
    at += 8 + length;
  }
  return bytes;
}

}  // namespace

// HDF5 1.10 loses a few hundred bytes on some damaged files (inside its own
// object headers, not reachable from here): a cost of a damaged map, not a
// fault of the reader. Leaks anywhere else still end the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  scratchPath = std::string(dir) + "/fuzz_mat_" + std::to_string(getpid()) + ".mat";
  std::atexit([] { std::remove(scratchPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  const std::vector<uint8_t> bytes = shaped(data, size);
  FILE* f = std::fopen(scratchPath.c_str(), "wb");
  require(f != nullptr);
  require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() || bytes.empty());
  std::fclose(f);

  MatArrayInfo info;
  std::string err;
  const bool ok = readMatInfo(scratchPath, &info, &err);
  // A refusal is one line naming the file.
  require(ok == err.empty());
  if (!ok) {
    require(err.find('\n') == std::string::npos && err.find(scratchPath) != std::string::npos);
    return 0;
  }
  require(info.depth == CV_8U || info.depth == CV_16U || info.depth == CV_32F ||
          info.depth == CV_64F);
  require(info.height > 0 && info.width > 0 && info.frames > 0);
  // The first and the last frame, as the reader reads a video's frames.
  for (int64_t frame : {int64_t{0}, info.frames - 1}) {
    cv::Mat map;
    err.clear();
    if (!readMatFrame(scratchPath, frame, kMaxMapSide, kMaxMapPixels, &map, &err)) {
      require(!err.empty() && err.find('\n') == std::string::npos);
      continue;
    }
    require(map.rows == info.height && map.cols == info.width);
    require(map.type() == CV_MAKETYPE(info.depth, 1));
    require(map.cols <= kMaxMapSide && map.rows <= kMaxMapSide && map.total() <= kMaxMapPixels);
  }
  return 0;
}
