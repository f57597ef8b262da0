/*
 * Turns the bytes of a .npy file into a checked header and reads one frame of its array with
 * positioned reads. Both public readers go through openNpy, which opens the file, parses at most
 * its first kMaxNpyHeaderBytes and compares the size the header implies with the size on disk, so
 * later arithmetic on offsets rests on checked numbers. The parser walks the dictionary text with
 * a cursor that moves forward only, and abandons it at the first mismatch. The descriptor passes
 * to the caller when openNpy succeeds, and the caller closes it on each way out.
 */
#include "readers/npy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vistrel {

namespace {

// A cursor over the header's dictionary text.
class DictText {
 public:
  // Keeps a pointer into the caller's bytes, which must outlive the cursor. The text has no
  // terminating zero, so reads are bounded by size_, and at_ never passes it.
  DictText(const char* text, size_t size) : text_(text), size_(size) {}

  void skipSpaces() {
    while (at_ < size_ && text_[at_] == ' ') ++at_;
  }
  bool take(char c) {
    skipSpaces();
    if (at_ < size_ && text_[at_] == c) return ++at_, true;
    return false;
  }
  // Matches a prefix only: "Truex" passes as True here, and the leftover x then fails the caller's
  // test for a comma or closing brace.
  bool takeWord(const char* word) {
    skipSpaces();
    const size_t n = std::strlen(word);
    if (size_ - at_ >= n && std::memcmp(text_ + at_, word, n) == 0) return at_ += n, true;
    return false;
  }
  // A quoted string without escapes ('...' or "...").
  bool takeString(std::string* s) {
    skipSpaces();
    if (at_ >= size_ || (text_[at_] != '\'' && text_[at_] != '"')) return false;
    const char quote = text_[at_++];
    s->clear();
    while (at_ < size_ && text_[at_] != quote) {
      // A backslash is refused rather than interpreted, so the characters copied are exactly those
      // in the file.
      if (text_[at_] == '\\' || static_cast<unsigned char>(text_[at_]) < 0x20) return false;
      s->push_back(text_[at_++]);
    }
    if (at_ >= size_) return false;
    ++at_;
    return true;
  }
  // A whole number of at most 18 digits.
  bool takeNumber(int64_t* v) {
    skipSpaces();
    size_t digits = 0;
    int64_t n = 0;
    while (at_ < size_ && text_[at_] >= '0' && text_[at_] <= '9') {
      if (++digits > 18) return false;
      n = n * 10 + (text_[at_++] - '0');
    }
    *v = n;
    return digits > 0;
  }
  bool atEnd() {
    skipSpaces();
    return at_ == size_;
  }

 private:
  const char* text_;
  size_t size_;
  size_t at_ = 0;
};

// Takes a tuple with or without a trailing comma: "(4, 5)", "(4, 5,)" and "(3,)" pass, "(,)"
// fails. "()" gives an empty shape, which parseNpyHeader refuses later by its count of dimensions.
bool parseShape(DictText& d, std::vector<int64_t>* shape) {
  if (!d.take('(')) return false;
  shape->clear();
  if (d.take(')')) return true;
  for (;;) {
    int64_t v = 0;
    if (!d.takeNumber(&v)) return false;
    shape->push_back(v);
    if (d.take(')')) return true;
    if (!d.take(',')) return false;
    if (d.take(')')) return true;
  }
}

// Builds the value from the last byte down: 0x76 0x00 gives 118. At most 4 bytes fit the result.
uint32_t littleEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

size_t NpyHeader::frameBytes() const {
  return static_cast<size_t>(height()) * static_cast<size_t>(width()) * CV_ELEM_SIZE1(depth);
}

// Fills a local header and copies it out only at the end, so a refusal leaves the caller's header
// as it was.
bool parseNpyHeader(const uint8_t* bytes, size_t size, NpyHeader* header, ErrorOut err) {
  static const char kMagic[] = "\x93NUMPY";
  if (size < 8 || std::memcmp(bytes, kMagic, 6) != 0)
    return err.fail(ErrorKind::kBadInput, "not a .npy file");
  const int major = bytes[6], minor = bytes[7];
  if ((major != 1 && major != 2 && major != 3) || minor != 0)
    return err.fail(ErrorKind::kBadInput, "version " + std::to_string(major) + "." +
                                              std::to_string(minor) +
                                              " of the format (1.0, 2.0 and 3.0 are read)");
  // Version 1.0 stores the dictionary's length in 2 bytes, the later ones in 4, so the text starts
  // at byte 10 or 12.
  const int lengthBytes = major == 1 ? 2 : 4;
  if (size < 8u + lengthBytes) return err.fail(ErrorKind::kBadInput, "header cut short");
  const uint32_t length = littleEndian(bytes + 8, lengthBytes);
  const size_t start = 8 + lengthBytes;
  // Subtracting from the constant keeps a huge 32-bit length from entering a sum before it is
  // bounded.
  if (length > kMaxNpyHeaderBytes - start)
    return err.fail(ErrorKind::kBadInput,
                    "header longer than " + std::to_string(kMaxNpyHeaderBytes) + " bytes");
  if (size < start + length) return err.fail(ErrorKind::kBadInput, "header cut short");
  const char* text = reinterpret_cast<const char*>(bytes + start);
  if (length == 0 || text[length - 1] != '\n')
    return err.fail(ErrorKind::kBadInput, "header does not end in a newline");

  // Leaves out the final newline, which the cursor would not skip; the padding spaces before it
  // are skipped by atEnd.
  DictText d(text, length - 1);
  std::string descr;
  bool haveDescr = false, haveOrder = false, haveShape = false, fortran = false;
  NpyHeader h;
  if (!d.take('{')) return err.fail(ErrorKind::kBadInput, "header is not a dictionary");
  // Ends here for an empty dictionary or after a trailing comma, as in "'shape': (4, 5), }";
  // without that comma the brace is taken at the bottom of the loop.
  while (!d.take('}')) {
    std::string key;
    if (!d.takeString(&key) || !d.take(':'))
      return err.fail(ErrorKind::kBadInput, "malformed header dictionary");
    bool* seen = key == "descr"           ? &haveDescr
                 : key == "fortran_order" ? &haveOrder
                 : key == "shape"         ? &haveShape
                                          : nullptr;
    if (!seen)
      return err.fail(ErrorKind::kBadInput,
                      "header key '" + key + "' is not one of descr, fortran_order, shape");
    if (*seen) return err.fail(ErrorKind::kBadInput, "header names '" + key + "' twice");
    *seen = true;
    bool ok = false;
    if (key == "descr") {
      ok = d.takeString(&descr);
    } else if (key == "fortran_order") {
      // The assignment yields true, so it both records Fortran order and marks the value as well
      // formed.
      ok = d.takeWord("True") ? (fortran = true) : d.takeWord("False");
    } else {
      ok = parseShape(d, &h.shape);
    }
    if (!ok)
      return err.fail(ErrorKind::kBadInput, "malformed value of '" + key + "' in the header");
    if (!d.take(',')) {
      if (!d.take('}')) return err.fail(ErrorKind::kBadInput, "malformed header dictionary");
      break;
    }
  }
  if (!d.atEnd()) return err.fail(ErrorKind::kBadInput, "text after the header dictionary");
  if (!haveDescr || !haveOrder || !haveShape)
    return err.fail(ErrorKind::kBadInput, "header lacks one of descr, fortran_order, shape");
  if (descr == "|u1" || descr == "<u1") {
    h.depth = CV_8U;
  } else if (descr == "<u2") {
    h.depth = CV_16U;
  } else if (descr == "<f4") {
    h.depth = CV_32F;
  } else if (descr == "<f8") {
    h.depth = CV_64F;
  } else if (descr.size() == 3 && descr[0] == '>') {
    return err.fail(ErrorKind::kBadInput,
                    "big-endian values ('" + descr + "'); maps are read little-endian");
  } else {
    return err.fail(ErrorKind::kBadInput,
                    "values of type '" + descr +
                        "'; maps are uint8, uint16, float32 or float64 ('|u1', '<u2', '<f4', "
                        "'<f8')");
  }
  if (fortran) return err.fail(ErrorKind::kBadInput, "Fortran order; maps are read in C order");
  if (h.shape.size() != 2 && h.shape.size() != 3)
    return err.fail(
        ErrorKind::kBadInput,
        std::to_string(h.shape.size()) + " dimensions; maps are H x W, or T x H x W for a video");
  // Starts from the bytes of one value and divides before each multiplication, so the product
  // cannot wrap; n is known to be positive by then. This bound is what lets openNpy and frameBytes
  // multiply without tests of their own.
  uint64_t total = CV_ELEM_SIZE1(h.depth);
  for (int64_t n : h.shape) {
    if (n <= 0) return err.fail(ErrorKind::kBadInput, "a dimension of 0");
    if (total > std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(n))
      return err.fail(ErrorKind::kBadInput, "an array too large to address");
    total *= static_cast<uint64_t>(n);
  }
  h.dataOffset = start + length;
  *header = h;
  return true;
}

namespace {

// Reads exactly n bytes at offset.
bool readAt(int fd, uint64_t offset, size_t n, void* to) {
  auto* p = static_cast<uint8_t*>(to);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got, offset += got, n -= got;
  }
  return true;
}

// The open file, its header and its size, checked against each other.
bool openNpy(const std::string& path, int* fd, NpyHeader* header, ErrorOut err) {
  *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (*fd < 0) return err.fail(ErrorKind::kIo, "Map file cannot be read: " + path);
  struct stat st;
  // Closes the descriptor before reporting, so after a failure the caller has nothing to close.
  const auto refuse = [&](const std::string& what, ErrorKind kind = ErrorKind::kBadInput) {
    ::close(*fd);
    *fd = -1;
    return err.fail(kind, "Map file " + path + ": " + what);
  };
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
  // May also take in the first array values, which the parser ignores. An empty file gives an
  // empty buffer and is refused as not a .npy file.
  std::vector<uint8_t> head(std::min<uint64_t>(st.st_size, kMaxNpyHeaderBytes));
  if (!readAt(*fd, 0, head.size(), head.data())) return refuse("cannot be read", ErrorKind::kIo);
  std::string why;
  if (!parseNpyHeader(head.data(), head.size(), header, &why)) return refuse(why);
  uint64_t bytes = CV_ELEM_SIZE1(header->depth);
  for (int64_t n : header->shape) bytes *= static_cast<uint64_t>(n);
  // For an enormous shape this sum can wrap, but the result is then below dataOffset, while the
  // parsed header proves the file holds at least dataOffset bytes, so the two cannot match.
  if (static_cast<uint64_t>(st.st_size) != header->dataOffset + bytes)
    return refuse("holds " + std::to_string(st.st_size - header->dataOffset) +
                  " bytes of values where its header says " + std::to_string(bytes));
  return true;
}

}  // namespace

// Includes the file size check. The header is already filled in when that check fails, so use it
// only if this returns true.
bool readNpyHeader(const std::string& path, NpyHeader* header, ErrorOut err) {
  int fd = -1;
  if (!openNpy(path, &fd, header, err)) return false;
  ::close(fd);
  return true;
}

bool readNpyFrame(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
                  cv::Mat* map, ErrorOut err) {
  int fd = -1;
  NpyHeader h;
  if (!openNpy(path, &fd, &h, err)) return false;
  const auto refuse = [&](const std::string& what) {
    ::close(fd);
    return err.fail(ErrorKind::kBadInput, "Map file " + path + ": " + what);
  };
  // The product is reached only when both sides are within maxSide, an int, so it fits in 64 bits.
  // The casts to int for the matrix below rely on the same test.
  if (h.width() > maxSide || h.height() > maxSide || h.width() * h.height() > maxPixels)
    return refuse("maps of " + std::to_string(h.width()) + "x" + std::to_string(h.height()) +
                  " are beyond the largest map read (" + std::to_string(maxSide) + " on a side, " +
                  std::to_string(maxPixels) + " pixels)");
  if (frame < 0 && h.frames() > 1)
    return refuse("holds a video of " + std::to_string(h.frames()) + " frames, not one map");
  // Frame -1 becomes 0 once a video of several frames has been ruled out.
  frame = std::max<int64_t>(frame, 0);
  if (frame >= h.frames())
    return refuse("has " + std::to_string(h.frames()) + " frames, no frame " +
                  std::to_string(frame));
  cv::Mat m(static_cast<int>(h.height()), static_cast<int>(h.width()), CV_MAKETYPE(h.depth, 1));
  // A newly created matrix has no gaps between rows, so one read fills it. With values starting at
  // byte 128 and 480 x 640 frames of uint16, a frame is 614400 bytes and frame 2 starts at
  // 1228928.
  const bool ok = readAt(fd, h.dataOffset + static_cast<uint64_t>(frame) * h.frameBytes(),
                         h.frameBytes(), m.data);
  ::close(fd);
  if (!ok) return err.fail(ErrorKind::kIo, "Map file cannot be read: " + path);
  // The values are little-endian, as is every machine this runs on.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "maps are read little-endian");
  *map = m;
  return true;
}

}  // namespace vistrel
