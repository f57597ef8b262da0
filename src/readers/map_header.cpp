/*
 * Recognises a map image by its first bytes and reads its size from header fields, decoding no
 * pixels. readMapHeader tries the signatures in turn; a match sets *format at once, while the size
 * stays in a local until it proves positive, so a failed call can have written *format but not
 * *size. JPEG and TIFF have their own walkers, which check each offset against the byte count
 * before reading there. jpegHasEnd reuses the JPEG walker for the place where its search begins.
 */
#include "readers/map_header.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vistrel {

namespace {

// A dimension as cv::Size holds it: larger ones are beyond any map read anyway.
int dimension(uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT_MAX)); }

// The caller guarantees that p holds `bytes` bytes, at most 8. Little-endian 2A 00 takes p[1]
// shifted by 8, then p[0] unshifted, giving 42.
uint64_t readUnsigned(const uint8_t* p, int bytes, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint64_t>(p[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
  return v;
}

// C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) lie in the frame header
// range but carry no size.
bool isSof(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks a JPEG's segments from its start. Fills *size from the first frame
// header found, and *scan with the offset just past the first scan's header;
// false when the bytes end or go wrong before that scan.
bool walkJpeg(const uint8_t* b, size_t n, cv::Size* size, size_t* scan, bool* sized) {
  *sized = false;
  // Both callers have already matched the FF D8 these two bytes hold.
  size_t i = 2;
  for (;;) {
    // A marker may be preceded by several FF fill bytes, so the whole run is skipped.
    if (i >= n || b[i] != 0xFF) return false;
    while (i < n && b[i] == 0xFF) ++i;
    if (i >= n) return false;
    const uint8_t marker = b[i++];
    // Restart markers and 01 stand alone: no length follows them.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0x00) return false;
    if (i + 2 > n) return false;
    const size_t length = readUnsigned(b + i, 2, true);
    // The length counts its own two bytes, so less than 2 is malformed, and adding it to i lands
    // on the next marker.
    if (length < 2 || i + length > n) return false;
    if (isSof(marker) && !*sized) {
      // Length (2), precision (1), height (2) and width (2) make 7 bytes, which keeps the reads
      // below inside the segment.
      if (length < 7) return false;
      *size = cv::Size(dimension(readUnsigned(b + i + 5, 2, true)),
                       dimension(readUnsigned(b + i + 3, 2, true)));
      *sized = true;
    }
    i += length;
    if (marker == 0xDA) {
      *scan = i;
      return true;
    }
  }
}

bool pnmNumber(const uint8_t* b, size_t n, size_t* i, uint64_t* v) {
  // Blanks and comments may alternate, hence the loop. strchr also matches a zero byte, at the
  // string's terminator, so that is excluded separately.
  for (;;) {
    while (*i < n && std::strchr(" \t\r\n\v\f", b[*i]) && b[*i] != 0) ++*i;
    if (*i < n && b[*i] == '#') {
      while (*i < n && b[*i] != '\n' && b[*i] != '\r') ++*i;
      continue;
    }
    break;
  }
  size_t digits = 0;
  *v = 0;
  while (*i < n && b[*i] >= '0' && b[*i] <= '9') {
    // Ten digits always fit in 64 bits; dimension() then caps the value.
    if (++digits > 10) return false;
    *v = *v * 10 + (b[(*i)++] - '0');
  }
  return digits > 0;
}

bool tiffSize(const uint8_t* b, size_t n, cv::Size* size, ErrorOut err) {
  const bool big = b[0] == 'M';
  const uint64_t version = readUnsigned(b + 2, 2, big);
  // Version 43 is BigTIFF, whose 8-byte directory offset starts at byte 8; classic TIFF has a
  // 4-byte one at byte 4.
  const bool bigTiff = version == 43;
  if (bigTiff && n < 16) return err.fail(ErrorKind::kBadInput, "its header is cut short");
  const uint64_t ifd = bigTiff ? readUnsigned(b + 8, 8, big) : readUnsigned(b + 4, 4, big);
  const size_t countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
  if (ifd > n || n - ifd < countBytes)
    return err.fail(ErrorKind::kBadInput, "its header is cut short");
  const uint64_t count = readUnsigned(b + ifd, static_cast<int>(countBytes), big);
  // Dividing the room left avoids a product that could wrap. With n = 200 and ifd = 8, a classic
  // file has room for (200 - 8 - 2) / 12 = 15 entries.
  if (count > (n - ifd - countBytes) / entryBytes)
    return err.fail(ErrorKind::kBadInput, "its header is cut short");
  uint64_t width = 0, height = 0;
  for (uint64_t e = 0; e < count; ++e) {
    const uint8_t* entry = b + ifd + countBytes + e * entryBytes;
    const uint64_t tag = readUnsigned(entry, 2, big), type = readUnsigned(entry + 2, 2, big);
    if (tag != 256 && tag != 257) continue;
    const uint8_t* value = entry + (bigTiff ? 12 : 8);
    uint64_t v = 0;
    // A short value sits at the start of its field in either byte order, so only its own width is
    // read.
    if (type == 3) {
      v = readUnsigned(value, 2, big);
    } else if (type == 4) {
      v = readUnsigned(value, 4, big);
    } else if (type == 16 && bigTiff) {
      v = readUnsigned(value, 8, big);
    } else {
      return err.fail(ErrorKind::kBadInput, "no frame size in its header");
    }
    (tag == 256 ? width : height) = v;
  }
  // Still zero when the tag was absent, so a missing size and a zero one fail alike.
  if (width == 0 || height == 0)
    return err.fail(ErrorKind::kBadInput, "no frame size in its header");
  *size = cv::Size(dimension(width), dimension(height));
  return true;
}

}  // namespace

bool readMapHeader(const uint8_t* b, size_t n, MapFormat* format, cv::Size* size, ErrorOut err) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  cv::Size s;
  if (n >= 8 && std::memcmp(b, kPng, 8) == 0) {
    *format = MapFormat::kPng;
    // Signature (8), chunk length (4) and "IHDR" (4) put the width at 16 and the height at 20,
    // ending at 24.
    if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0)
      return err.fail(ErrorKind::kBadInput, "its header is cut short");
    s = cv::Size(dimension(readUnsigned(b + 16, 4, true)),
                 dimension(readUnsigned(b + 20, 4, true)));
  } else if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    *format = MapFormat::kJpeg;
    size_t scan = 0;
    bool sized = false;
    // The result is ignored on purpose: a file that ends after its frame header still tells its
    // size.
    walkJpeg(b, n, &s, &scan, &sized);
    if (!sized) return err.fail(ErrorKind::kBadInput, "no frame size in its header");
  } else if (n >= 2 && b[0] == 'B' && b[1] == 'M') {
    *format = MapFormat::kBmp;
    if (n < 26) return err.fail(ErrorKind::kBadInput, "its header is cut short");
    const uint64_t info = readUnsigned(b + 14, 4, false);
    // The 12-byte info header stores 16-bit sizes; the others are read as signed 32-bit.
    if (info == 12) {
      s = cv::Size(dimension(readUnsigned(b + 18, 2, false)),
                   dimension(readUnsigned(b + 20, 2, false)));
    } else {
      const auto width = static_cast<int32_t>(readUnsigned(b + 18, 4, false));
      // Widened before negation below, because -2147483648 has no positive int32_t; its 2147483648
      // rows are capped to 2147483647.
      const auto height = static_cast<int32_t>(readUnsigned(b + 22, 4, false));
      // A negative height is a top-down bitmap of that many rows.
      const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
      if (width <= 0) return err.fail(ErrorKind::kBadInput, "no frame size in its header");
      s = cv::Size(width, dimension(static_cast<uint64_t>(rows)));
    }
  } else if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') {
    *format = MapFormat::kPnm;
    // Starts after the two signature bytes: "P5 640 480" gives 640, then 480.
    size_t i = 2;
    uint64_t width = 0, height = 0;
    if (!pnmNumber(b, n, &i, &width) || !pnmNumber(b, n, &i, &height))
      return err.fail(ErrorKind::kBadInput, "no frame size in its header");
    s = cv::Size(dimension(width), dimension(height));
  } else if (n >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42) ||
                        (b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||
                        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43))) {
    *format = MapFormat::kTiff;
    if (!tiffSize(b, n, &s, err)) return false;
  } else {
    return err.fail(ErrorKind::kBadInput, "not a PNG, JPEG, BMP, PNM or TIFF image");
  }
  if (s.width <= 0 || s.height <= 0)
    return err.fail(ErrorKind::kBadInput, "no frame size in its header");
  *size = s;
  return true;
}

// Starting past the scan header keeps an FF D9 inside an earlier segment, such as an embedded
// thumbnail's, from counting as the end.
bool jpegHasEnd(const uint8_t* b, size_t n) {
  if (n < 3 || b[0] != 0xFF || b[1] != 0xD8) return false;
  cv::Size size;
  size_t scan = 0;
  bool sized = false;
  if (!walkJpeg(b, n, &size, &scan, &sized)) return false;
  // Inside entropy-coded data every FF byte is followed by 00 or a restart
  // marker, so the first FF D9 after the scan header is the end of the image.
  for (size_t i = scan; i + 1 < n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
  return false;
}

}  // namespace vistrel
