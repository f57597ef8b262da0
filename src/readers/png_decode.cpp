#include "readers/png_decode.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace vistrel {

namespace {

// Larger images are left to the library, which has its own limits.
constexpr uint64_t kMostPixels = uint64_t{1} << 28;

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool decline(std::string* err, const std::string& why) {
  if (err) *err = why;
  return false;
}

// Chunks that say nothing about the pixels the library returns.
bool harmlessAncillary(const std::string& type) {
  return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "pHYs" || type == "tIME";
}

// The Paeth predictor: of a (left), b (above) and c (above left), the one
// nearest a + b - c, ties going to a, then b. Written with selects rather
// than branches: each byte of a row waits on the one before, and a
// mispredicted branch would add to every step of that chain.
inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bOrC);
}

// Undoes the filter of one row in place; prev is the row above (zeros for
// the first row). Bytes that wait on their left neighbour take it from a
// register where a pixel is one byte (grey maps): read back from the row just
// written, each would wait on that store.
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:
      if (bpp == 1) {
        uint8_t left = 0;
        for (size_t i = 0; i < n; ++i) row[i] = left = static_cast<uint8_t>(row[i] + left);
        return true;
      }
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      if (bpp == 1) {
        int left = 0;
        for (size_t i = 0; i < n; ++i)
          row[i] =
              static_cast<uint8_t>(left = static_cast<uint8_t>(row[i] + ((left + prev[i]) >> 1)));
        return true;
      }
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + ((left + prev[i]) >> 1));
      }
      return true;
    case 4:
      // The first pixel has no left neighbour: the predictor is the byte above.
      for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      if (bpp == 1) {
        int left = n > 0 ? row[0] : 0;
        for (size_t i = 1; i < n; ++i)
          row[i] = static_cast<uint8_t>(
              left = static_cast<uint8_t>(row[i] + paeth(left, prev[i], prev[i - 1])));
        return true;
      }
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default:
      return false;
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool decodePng(const std::vector<uint8_t>& bytes, cv::Mat* map, std::string* err) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return decline(err, "not a PNG file");

  // Walk the chunks: IHDR first, the IDATs one after another, IEND last.
  size_t at = 8;
  uint32_t width = 0, height = 0;
  int depth = 0, colourType = -1;
  std::vector<uint8_t> compressed;
  bool seenHeader = false, seenEnd = false, idatDone = false;
  while (!seenEnd) {
    if (bytes.size() - at < 12) return decline(err, "truncated chunk");
    const uint32_t length = bigEndian32(&bytes[at]);
    if (length > 0x7fffffffu || bytes.size() - at - 12 < length)
      return decline(err, "truncated chunk");
    const uint8_t* typeAndData = &bytes[at + 4];
    const std::string type(reinterpret_cast<const char*>(typeAndData), 4);
    const uint8_t* data = typeAndData + 4;
    const uint32_t crc = bigEndian32(data + length);
    if (libdeflate_crc32(0, typeAndData, length + 4) != crc)
      return decline(err, "chunk " + type + " fails its checksum");
    at += 12 + static_cast<size_t>(length);
    if (!seenHeader) {
      if (type != "IHDR" || length != 13) return decline(err, "no IHDR chunk first");
      width = bigEndian32(data);
      height = bigEndian32(data + 4);
      depth = data[8];
      colourType = data[9];
      if (data[10] != 0 || data[11] != 0) return decline(err, "unknown compression or filter");
      if (data[12] != 0) return decline(err, "interlaced");
      if (!((colourType == 0 && (depth == 8 || depth == 16)) || (colourType == 2 && depth == 8)))
        return decline(err, "a pixel format left to the library");
      if (width == 0 || height == 0 || uint64_t{width} * height > kMostPixels)
        return decline(err, "a size left to the library");
      seenHeader = true;
    } else if (type == "IDAT") {
      if (idatDone) return decline(err, "IDAT chunks apart");
      compressed.insert(compressed.end(), data, data + length);
    } else if (type == "IEND") {
      seenEnd = true;
    } else {
      if (!compressed.empty()) idatDone = true;
      if (!harmlessAncillary(type)) return decline(err, "chunk " + type + " left to the library");
    }
  }
  if (compressed.empty()) return decline(err, "no image data");
  if (at != bytes.size()) return decline(err, "bytes after IEND");

  const size_t channels = colourType == 2 ? 3 : 1;
  const size_t bpp = channels * (depth / 8);
  const size_t rowBytes = bpp * width;
  const size_t expected = (rowBytes + 1) * height;
  // Deflate packs at most 258 bytes into 2 bits: a file too short for its
  // image is damaged, and is declined before its size is allocated.
  if (expected / 1032 > compressed.size()) return decline(err, "image data too short");
  std::vector<uint8_t> raw(expected);
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  if (!d) return decline(err, "out of memory");
  size_t consumed = 0, produced = 0;
  if (libdeflate_zlib_decompress_ex(d.get(), compressed.data(), compressed.size(), raw.data(),
                                    raw.size(), &consumed, &produced) != LIBDEFLATE_SUCCESS ||
      consumed != compressed.size() || produced != expected)
    return decline(err, "image data do not inflate to the image");

  const int type = depth == 16 ? CV_16UC1 : (channels == 3 ? CV_8UC3 : CV_8UC1);
  cv::Mat out(static_cast<int>(height), static_cast<int>(width), type);
  std::vector<uint8_t> zeros(rowBytes, 0);
  const uint8_t* prev = zeros.data();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + y * (rowBytes + 1);
    if (!unfilter(row[0], row + 1, prev, rowBytes, bpp)) return decline(err, "unknown row filter");
    prev = row + 1;
    uint8_t* dst = out.ptr<uint8_t>(static_cast<int>(y));
    const uint8_t* src = row + 1;
    if (depth == 16) {
      // Samples are stored high byte first.
      uint16_t* d16 = reinterpret_cast<uint16_t*>(dst);
      for (uint32_t x = 0; x < width; ++x)
        d16[x] = static_cast<uint16_t>((src[2 * x] << 8) | src[2 * x + 1]);
    } else if (channels == 3) {
      for (uint32_t x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    } else {
      std::memcpy(dst, src, rowBytes);
    }
  }
  *map = out;
  return true;
}

bool readPngFile(const std::string& path, cv::Mat* map, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return decline(err, "cannot open " + path);
  // Other formats are told by their first bytes, before the rest is read.
  std::vector<uint8_t> bytes(8);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), 8) ||
      std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
    return decline(err, "not a PNG file");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 8) return decline(err, "cannot read " + path);
  bytes.resize(static_cast<size_t>(size));
  in.seekg(8);
  in.read(reinterpret_cast<char*>(bytes.data() + 8), size - 8);
  if (in.gcount() != size - 8) return decline(err, "cannot read " + path);
  if (in.bad()) return decline(err, "cannot read " + path);
  return decodePng(bytes, map, err);
}

}  // namespace vistrel
