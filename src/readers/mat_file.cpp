#include "readers/mat_file.h"

#include <fcntl.h>
#include <hdf5.h>
#include <matio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "readers/dataset_reader.h"

// Set by the sanitizers' runtime when there is one.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace vistrel {

namespace {

bool unreadable(const std::string& path, const std::string& why, ErrorOut err) {
  return err.fail(ErrorKind::kBadInput, "Map file cannot be read: " + path + " (" + why + ")");
}

// The most values a stream of zlib can give per byte (its longest run costs
// 1032 values in about one byte): what a compressed file can hold at most.
constexpr int64_t kMaxInflationRatio = 1032;

// Reads exactly n bytes at offset of a stream.
bool readAt(std::ifstream& in, int64_t offset, size_t n, void* to) {
  in.seekg(offset);
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
  return in.good();
}

uint32_t word32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// What the file is, from its own bytes, before libmatio sees it.
struct MatFileCheck {
  bool hdf5 = false;  // v7.3
  int64_t bytes = 0;  // the file's size
  struct Element {
    int64_t offset;  // of its bytes, after the tag
    uint32_t type, length;
    bool bigEndian;
  };
  std::vector<Element> elements;  // v5: the top-level elements, each a variable
  struct stat st {};
};

// The 128-byte header of v5 and v7.3 files: text, the subsystem offset, the
// version (0x0100 for v5, 0x0200 for v7.3) and the byte-order mark "IM" (or
// "MI" from a big-endian writer). A v5 file then holds top-level elements,
// each a tag (type 14, a matrix, or 15, a compressed one; its length) and its
// bytes: they must tile the file. A v7.3 file is HDF5 after a 512-byte user
// block. Other files, v4 among them, are refused here: libmatio would guess.
bool checkMatFile(const std::string& path, MatFileCheck* check, ErrorOut err) {
  MatFileCheck c;
  if (::stat(path.c_str(), &c.st) != 0)
    return err.fail(ErrorKind::kIo, "Map file cannot be read: " + path);
  // Checked before opening: a FIFO without a writer would be waited for.
  if (!S_ISREG(c.st.st_mode)) return unreadable(path, "not a regular file", err);
  std::ifstream in(path, std::ios::binary);
  if (!in) return err.fail(ErrorKind::kIo, "Map file cannot be read: " + path);
  c.bytes = c.st.st_size;
  if (c.bytes > kMaxMapFileBytes)
    return err.fail(ErrorKind::kBadInput, "Map file " + path + " is " + std::to_string(c.bytes) +
                                              " bytes, beyond the largest map file read (" +
                                              std::to_string(kMaxMapFileBytes) + " bytes)");
  uint8_t header[128];
  if (c.bytes < 128 || !readAt(in, 0, sizeof header, header))
    return unreadable(path, "not a MATLAB v5 or v7.3 file", err);
  const bool big = header[126] == 'M' && header[127] == 'I';
  if (!big && !(header[126] == 'I' && header[127] == 'M'))
    return unreadable(path, "not a MATLAB v5 or v7.3 file", err);
  const int version = big ? header[124] << 8 | header[125] : header[125] << 8 | header[124];
  if (version == 0x0200) {
    static const uint8_t kHdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    uint8_t signature[8];
    if (c.bytes < 512 + 8 || !readAt(in, 512, 8, signature) ||
        std::memcmp(signature, kHdf5, 8) != 0)
      return unreadable(path, "a v7.3 header without HDF5 after it: damaged", err);
    c.hdf5 = true;
  } else if (version == 0x0100) {
    for (int64_t at = 128; at < c.bytes;) {
      uint8_t tag[8];
      if (c.bytes - at < 8 || !readAt(in, at, 8, tag)) return unreadable(path, "cut short", err);
      const uint32_t type = word32(tag, big), length = word32(tag + 4, big);
      if (type != MAT_T_MATRIX && type != MAT_T_COMPRESSED)
        return unreadable(path,
                          "damaged: an element of type " + std::to_string(type) +
                              " where a variable should start",
                          err);
      if (at + 8 + int64_t{length} > c.bytes) return unreadable(path, "cut short", err);
      c.elements.push_back({at + 8, type, length, big});
      at += 8 + int64_t{length};
    }
  } else {
    return unreadable(path, "not a MATLAB v5 or v7.3 file", err);
  }
  *check = c;
  return true;
}

// ---- v5 elements, checked before libmatio reads them ----------------------
// libmatio allocates what a variable's sub-elements claim before it reads
// them, and trusts that they fit the variable: a few bytes can ask for
// gigabytes, or make it read past a buffer. The checks below hold each
// variable's structure to its own bytes first.

// An element's tag in memory: its type, where its bytes start and how many.
struct SubElement {
  uint32_t type = 0;
  size_t data = 0, length = 0, next = 0;
};

// The sub-element at `at` of bytes[0, end), `available` of them in memory.
// A tag whose first two bytes are not zero is the small form: up to 4 bytes
// of data inside the tag itself. Others are padded to 8 bytes.
bool subElement(const uint8_t* bytes, size_t available, size_t end, size_t at, bool big,
                SubElement* s) {
  if (at > end || end - at < 8 || at + 8 > available) return false;
  const uint32_t first = word32(bytes + at, big);
  if (first >> 16) {
    s->type = first & 0xFFFF;
    s->length = first >> 16;
    if (s->length > 4) return false;
    s->data = at + 4;
    s->next = at + 8;
    return true;
  }
  s->type = first;
  s->length = word32(bytes + at + 4, big);
  s->data = at + 8;
  if (s->length > end - s->data) return false;
  s->next = std::min(end, s->data + ((s->length + 7) & ~size_t{7}));
  return true;
}

// Bytes per value of a numeric data type, 0 for others.
size_t typeBytes(uint32_t type) {
  switch (type) {
    case MAT_T_INT8:
    case MAT_T_UINT8:
      return 1;
    case MAT_T_INT16:
    case MAT_T_UINT16:
      return 2;
    case MAT_T_INT32:
    case MAT_T_UINT32:
    case MAT_T_SINGLE:
      return 4;
    case MAT_T_DOUBLE:
    case MAT_T_INT64:
    case MAT_T_UINT64:
      return 8;
    default:
      return 0;
  }
}

constexpr int kMaxRank = 32;
constexpr size_t kMaxNameBytes = 4096;
constexpr int kMaxNesting = 16;
// The bytes read to check a variable's header, its name and the tag of its
// values; and the most bytes of a cell or struct checked whole.
constexpr size_t kHeadBytes = 8192;
constexpr int64_t kMaxNestedBytes = int64_t{64} << 20;

// What the start of a matrix element says: its class, its number of values
// and where its contents start.
struct MatrixHead {
  int cls = 0;
  bool complex = false;
  uint64_t count = 1;  // capped at 2^40
  size_t contents = 0;
};

bool matrixHead(const uint8_t* bytes, size_t available, size_t begin, size_t end, bool big,
                MatrixHead* h) {
  SubElement flags, dims, name;
  if (!subElement(bytes, available, end, begin, big, &flags) || flags.type != MAT_T_UINT32 ||
      flags.length != 8 || flags.data + 8 > available)
    return false;
  const uint32_t f = word32(bytes + flags.data, big);
  h->cls = static_cast<int>(f & 0xFF);
  h->complex = (f & 0x0800) != 0;
  if (!subElement(bytes, available, end, flags.next, big, &dims) || dims.type != MAT_T_INT32 ||
      dims.length % 4 != 0 || dims.length / 4 < 2 || dims.length / 4 > kMaxRank ||
      dims.data + dims.length > available)
    return false;
  h->count = 1;
  for (size_t i = 0; i < dims.length / 4; ++i) {
    const int32_t n = static_cast<int32_t>(word32(bytes + dims.data + 4 * i, big));
    if (n < 0) return false;
    h->count = std::min<uint64_t>(h->count * static_cast<uint64_t>(n), uint64_t{1} << 40);
  }
  if (!subElement(bytes, available, end, dims.next, big, &name) || name.type != MAT_T_INT8 ||
      name.length > kMaxNameBytes)
    return false;
  h->contents = name.next;
  return true;
}

bool checkMatrix(const uint8_t* bytes, size_t available, size_t begin, size_t end, bool big,
                 int depth);

// n matrix elements one after the other from *at, each checked.
bool checkMatrices(const uint8_t* bytes, size_t available, size_t* at, size_t end, bool big,
                   uint64_t n, int depth) {
  if (n > (end - std::min(*at, end)) / 8) return false;
  for (uint64_t i = 0; i < n; ++i) {
    SubElement m;
    if (!subElement(bytes, available, end, *at, big, &m) || m.type != MAT_T_MATRIX) return false;
    if (m.length > 0 && !checkMatrix(bytes, available, m.data, m.data + m.length, big, depth + 1))
      return false;
    *at = m.next;
  }
  return true;
}

// A matrix element's contents, bytes[begin, end): its header, and what each
// class holds after it, within its bytes; a numeric array's values exactly
// as many as its dimensions say. Only a cell, struct or object needs its
// whole bytes in memory; others need their header (kHeadBytes).
bool checkMatrix(const uint8_t* bytes, size_t available, size_t begin, size_t end, bool big,
                 int depth) {
  MatrixHead h;
  if (depth > kMaxNesting || !matrixHead(bytes, available, begin, end, big, &h)) return false;
  size_t at = h.contents;
  SubElement s;
  switch (h.cls) {
    case MAT_C_DOUBLE:
    case MAT_C_SINGLE:
    case MAT_C_INT8:
    case MAT_C_UINT8:
    case MAT_C_INT16:
    case MAT_C_UINT16:
    case MAT_C_INT32:
    case MAT_C_UINT32:
    case MAT_C_INT64:
    case MAT_C_UINT64:
      for (int part = 0; part < (h.complex ? 2 : 1); ++part) {
        if (!subElement(bytes, available, end, at, big, &s) || typeBytes(s.type) == 0 ||
            s.length != h.count * typeBytes(s.type))
          return false;
        at = s.next;
      }
      return true;
    case MAT_C_CHAR:
      return subElement(bytes, available, end, at, big, &s);
    case MAT_C_SPARSE:
      // Row indices, column starts, values and, complex, imaginary parts.
      for (int part = 0; part < (h.complex ? 4 : 3); ++part) {
        if (!subElement(bytes, available, end, at, big, &s)) return false;
        at = s.next;
      }
      return true;
    case MAT_C_CELL:
      return checkMatrices(bytes, available, &at, end, big, h.count, depth);
    case MAT_C_OBJECT:
      if (!subElement(bytes, available, end, at, big, &s) || s.type != MAT_T_INT8) return false;
      at = s.next;
      [[fallthrough]];
    case MAT_C_STRUCT: {
      SubElement nameLength, names;
      if (!subElement(bytes, available, end, at, big, &nameLength) ||
          nameLength.type != MAT_T_INT32 || nameLength.length != 4 ||
          nameLength.data + 4 > available)
        return false;
      const uint32_t l = word32(bytes + nameLength.data, big);
      if (!subElement(bytes, available, end, nameLength.next, big, &names) ||
          names.type != MAT_T_INT8 || l == 0 || l > kMaxNameBytes || names.length % l != 0)
        return false;
      at = names.next;
      return checkMatrices(bytes, available, &at, end, big, h.count * (names.length / l), depth);
    }
    default:
      return false;  // functions, MATLAB's opaque objects: no map among them
  }
}

// Inflates the zlib stream of a compressed element: its first `keep` bytes
// into *out, and, with toEnd, the rest counted in *total. Returns whether
// the stream ended, its check sum right, at exactly the element's end (false
// without toEnd once `keep` bytes came, or when the stream is damaged).
bool inflateElement(const std::string& path, const MatFileCheck::Element& element, size_t keep,
                    bool toEnd, std::vector<uint8_t>* out, int64_t* total) {
  std::ifstream file(path, std::ios::binary);
  z_stream z{};
  out->clear();
  *total = 0;
  if (!file || inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> in(1 << 16), piece(1 << 16);
  int64_t given = 0;  // bytes of the element given to inflate
  int status = Z_OK;
  while (status == Z_OK && (toEnd || out->size() < keep)) {
    if (z.avail_in == 0) {
      if (given == element.length) break;  // all given, the stream not ended
      const size_t n = static_cast<size_t>(std::min<int64_t>(in.size(), element.length - given));
      if (!readAt(file, element.offset + given, n, in.data())) break;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      given += static_cast<int64_t>(n);
    }
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    status = inflate(&z, Z_NO_FLUSH);
    const size_t got = piece.size() - z.avail_out;
    *total += static_cast<int64_t>(got);
    if (out->size() < keep)
      out->insert(out->end(), piece.data(), piece.data() + std::min(got, keep - out->size()));
    if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_OK;  // wants the next bytes
  }
  const bool whole = status == Z_STREAM_END && given == element.length && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// Whether a compressed v5 variable's stream inflates whole to exactly the
// matrix element it starts with. libmatio inflates only as far as the values
// go and never looks at the check sum: a damaged stream would give wrong
// values without a word.
bool wholeStream(const std::string& path, const MatFileCheck::Element& element) {
  std::vector<uint8_t> head;
  int64_t total = 0;
  if (!inflateElement(path, element, 8, true, &head, &total) || head.size() < 8) return false;
  const bool big = element.bigEndian;
  return word32(head.data(), big) == MAT_T_MATRIX &&
         total == 8 + int64_t{word32(head.data() + 4, big)};
}

// Checks variable `element` of a v5 file: its matrix element (inflated, when
// compressed) as checkMatrix says.
bool checkVariable(const std::string& path, std::ifstream& in, const MatFileCheck::Element& e) {
  std::vector<uint8_t> bytes;
  size_t begin = 0, end = e.length;
  int64_t total = 0;
  const auto load = [&](size_t keep, bool toEnd) {
    if (e.type == MAT_T_COMPRESSED)
      return inflateElement(path, e, keep, toEnd, &bytes, &total) || !toEnd;
    bytes.resize(std::min<size_t>(keep, e.length));
    return readAt(in, e.offset, bytes.size(), bytes.data());
  };
  if (!load(kHeadBytes, false)) return false;
  if (e.type == MAT_T_COMPRESSED) {
    if (bytes.size() < 8 || word32(bytes.data(), e.bigEndian) != MAT_T_MATRIX) return false;
    begin = 8;
    end = 8 + size_t{word32(bytes.data() + 4, e.bigEndian)};
  }
  MatrixHead h;
  if (!matrixHead(bytes.data(), bytes.size(), begin, end, e.bigEndian, &h)) return false;
  if (h.cls == MAT_C_CELL || h.cls == MAT_C_STRUCT || h.cls == MAT_C_OBJECT) {
    if (static_cast<int64_t>(end) > kMaxNestedBytes || !load(end, true) || bytes.size() != end)
      return false;
  }
  return checkMatrix(bytes.data(), bytes.size(), begin, end, e.bigEndian, 0);
}
// ---------------------------------------------------------------------------

struct MatCloser {
  void operator()(mat_t* m) const { Mat_Close(m); }
};
struct VarFreer {
  void operator()(matvar_t* v) const { Mat_VarFree(v); }
};
using MatPtr = std::unique_ptr<mat_t, MatCloser>;
using VarPtr = std::unique_ptr<matvar_t, VarFreer>;

const char* className(const matvar_t& v) {
  if (v.isLogical) return "logical";
  switch (v.class_type) {
    case MAT_C_CELL:
      return "cell";
    case MAT_C_STRUCT:
      return "struct";
    case MAT_C_OBJECT:
      return "object";
    case MAT_C_CHAR:
      return "char";
    case MAT_C_SPARSE:
      return "sparse";
    case MAT_C_DOUBLE:
      return "double";
    case MAT_C_SINGLE:
      return "single";
    case MAT_C_INT8:
      return "int8";
    case MAT_C_UINT8:
      return "uint8";
    case MAT_C_INT16:
      return "int16";
    case MAT_C_UINT16:
      return "uint16";
    case MAT_C_INT32:
      return "int32";
    case MAT_C_UINT32:
      return "uint32";
    case MAT_C_INT64:
      return "int64";
    case MAT_C_UINT64:
      return "uint64";
    case MAT_C_FUNCTION:
      return "function";
    case MAT_C_OPAQUE:
      return "opaque";
    default:
      return "empty";
  }
}

bool isNumeric(const matvar_t& v) {
  return v.class_type >= MAT_C_DOUBLE && v.class_type <= MAT_C_UINT64;
}

// The values' bits and sign of an integer class, e.g. "32-bit signed".
std::string integerText(const matvar_t& v) {
  const int c = v.class_type;
  const int bits = c <= MAT_C_UINT8 ? 8 : c <= MAT_C_UINT16 ? 16 : c <= MAT_C_UINT32 ? 32 : 64;
  const bool isSigned = c == MAT_C_INT8 || c == MAT_C_INT16 || c == MAT_C_INT32 || c == MAT_C_INT64;
  return std::to_string(bits) + "-bit " + (isSigned ? "signed" : "unsigned");
}

const char* nameOf(const matvar_t& v) { return v.name ? v.name : "?"; }

std::string dimsText(const matvar_t& v) {
  std::string s;
  for (int i = 0; i < v.rank; ++i) s += (i ? "x" : "") + std::to_string(v.dims[i]);
  return s;
}

// Whether the root group of the v7.3 file at path links `count` variables,
// as HDF5 itself lists them (names starting with "#" hold MATLAB's own
// data, such as the cells' values): libmatio skips what it cannot read.
bool sameVariableCount(const std::string& path, size_t count) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return false;
  size_t linked = 0;
  const auto visit = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
    if (name[0] != '#') ++*static_cast<size_t*>(data);
    return 0;
  };
  hsize_t index = 0;
  const herr_t status = H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, &index, visit, &linked);
  H5Fclose(file);
  return status >= 0 && linked == count;
}

// An open file and its map variable, checked.
struct OpenMat {
  MatFileCheck check;
  MatPtr mat;
  VarPtr var;
  MatArrayInfo info;
  size_t element = 0;  // the variable's place among the file's
};

bool openMat(const std::string& path, OpenMat* open, ErrorOut err) {
  if (!checkMatFile(path, &open->check, err)) return false;
  if (!open->check.hdf5) {
    std::ifstream in(path, std::ios::binary);
    for (size_t i = 0; i < open->check.elements.size(); ++i)
      if (!checkVariable(path, in, open->check.elements[i]))
        return unreadable(path, "damaged variable " + std::to_string(i + 1), err);
  }
  open->mat.reset(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
  if (!open->mat)
    return unreadable(path, open->check.hdf5 ? "its HDF5 structure is damaged" : "damaged", err);
  std::vector<VarPtr> vars;
  while (matvar_t* v = Mat_VarReadNextInfo(open->mat.get())) {
    vars.emplace_back(v);
    // A v7.3 file holds few variables; a damaged one could name many.
    if (vars.size() > 10000) return unreadable(path, "damaged: too many variables", err);
  }
  // libmatio stops at the first variable it cannot read, as at the end.
  if (open->check.hdf5 ? !sameVariableCount(path, vars.size())
                       : vars.size() != open->check.elements.size())
    return unreadable(path,
                      open->check.hdf5 ? "its HDF5 structure is damaged"
                                       : "damaged variable " + std::to_string(vars.size() + 1),
                      err);
  std::vector<size_t> arrays;
  std::string listed;
  for (size_t i = 0; i < vars.size(); ++i) {
    const matvar_t& v = *vars[i];
    listed += (i ? ", " : "") + std::string(nameOf(v)) + " (" + className(v) + ")";
    if (isNumeric(v) && (v.rank == 2 || v.rank == 3)) arrays.push_back(i);
  }
  if (arrays.size() != 1) {
    if (vars.empty())
      return err.fail(ErrorKind::kBadInput, "Map file " + path + " holds no variable");
    if (arrays.empty())
      return err.fail(
          ErrorKind::kBadInput,
          "Map file " + path + " holds no numeric or logical 2-D or 3-D array (" + listed + ")");
    return err.fail(ErrorKind::kBadInput, "Map file " + path + " holds " +
                                              std::to_string(arrays.size()) + " numeric arrays (" +
                                              listed + "); a map file holds one");
  }
  VarPtr var = std::move(vars[arrays[0]]);
  const matvar_t& v = *var;
  const std::string named = "Map file " + path + ": variable '" + nameOf(v) + "'";
  if (v.isComplex) return err.fail(ErrorKind::kBadInput, named + " is complex; maps are real");
  MatArrayInfo info;
  info.variable = nameOf(v);
  switch (v.class_type) {
    case MAT_C_UINT8:
      info.depth = CV_8U;
      break;
    case MAT_C_UINT16:
      info.depth = CV_16U;
      break;
    case MAT_C_SINGLE:
      info.depth = CV_32F;
      break;
    case MAT_C_DOUBLE:
      info.depth = CV_64F;
      break;
    default:
      return err.fail(ErrorKind::kBadInput, "Map file " + path + " has " + integerText(v) +
                                                " integer values (" + className(v) + " '" +
                                                nameOf(v) +
                                                "'); maps are 8- or 16-bit unsigned, or float");
  }
  for (int i = 0; i < v.rank; ++i)
    if (v.dims[i] == 0)
      return err.fail(ErrorKind::kBadInput, named + " is empty (" + dimsText(v) + ")");
  info.height = static_cast<int64_t>(v.dims[0]);
  info.width = static_cast<int64_t>(v.dims[1]);
  info.video = v.rank == 3;
  info.frames = info.video ? static_cast<int64_t>(v.dims[2]) : 1;
  open->info = info;
  open->var = std::move(var);
  open->element = arrays[0];
  return true;
}

// The frame's size and the array's values against the file: checked before
// anything is allocated.
bool checkSizes(const std::string& path, const OpenMat& open, int maxSide, int64_t maxPixels,
                ErrorOut err) {
  const MatArrayInfo& info = open.info;
  const matvar_t& v = *open.var;
  if (info.width > maxSide || info.height > maxSide || info.width * info.height > maxPixels)
    return err.fail(ErrorKind::kBadInput,
                    "Map file " + path + ": maps of " + std::to_string(info.width) + "x" +
                        std::to_string(info.height) + " are beyond the largest map read (" +
                        std::to_string(maxSide) + " on a side, " + std::to_string(maxPixels) +
                        " pixels)");
  if (info.frames > kMaxArrayFrames)
    return err.fail(ErrorKind::kBadInput, path + " holds " + std::to_string(info.frames) +
                                              " frames, more than the " +
                                              std::to_string(kMaxArrayFrames) + " of a video read");
  // A value takes at least a byte in the file, uncompressed.
  const bool compressed = open.check.hdf5 || v.compression == MAT_COMPRESSION_ZLIB;
  const int64_t values = info.width * info.height * info.frames;
  if (values > open.check.bytes * (compressed ? kMaxInflationRatio : 1))
    return unreadable(path,
                      "variable '" + info.variable + "' claims " + dimsText(v) +
                          " values, more than its " + std::to_string(open.check.bytes) +
                          " bytes can hold: damaged",
                      err);
  return true;
}

// What a read gives: the map variable's header and, when asked for, its
// values column by column (as MATLAB lays them out: each frame transposed),
// of one frame or of a whole video.
struct MatValues {
  MatArrayInfo info;
  int64_t firstFrame = 0;
  int64_t frameCount = 0;  // frames held in values; 0 when none were asked for
  std::vector<uint8_t> values;
  size_t frameBytes() const {
    return static_cast<size_t>(info.width * info.height) * CV_ELEM_SIZE1(info.depth);
  }
};

// What to read besides the header: frame `frame`, kOneMap (the file must be
// one frame) or nothing (kHeaderOnly).
constexpr int64_t kOneMap = -1;
constexpr int64_t kHeaderOnly = -2;

// Reads in this process.
bool readHere(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
              MatValues* out, ErrorOut err) {
  OpenMat open;
  if (!openMat(path, &open, err)) return false;
  const MatArrayInfo& info = open.info;
  out->info = info;
  if (frame == kHeaderOnly) return true;
  if (!checkSizes(path, open, maxSide, maxPixels, err)) return false;
  if (frame == kOneMap && info.frames > 1)
    return err.fail(ErrorKind::kBadInput, "Map file " + path + " holds a video of " +
                                              std::to_string(info.frames) + " frames (variable '" +
                                              info.variable + "'), not one map");
  frame = std::max<int64_t>(frame, 0);
  if (frame >= info.frames)
    return err.fail(ErrorKind::kBadInput, "Map file " + path + ": has " +
                                              std::to_string(info.frames) + " frames, no frame " +
                                              std::to_string(frame));
  const bool compressedV5 = !open.check.hdf5 && open.var->compression == MAT_COMPRESSION_ZLIB;
  if (compressedV5 && !wholeStream(path, open.check.elements[open.element]))
    return unreadable(path, "its compressed values are damaged", err);
  // A compressed video is read whole, once: libmatio would inflate a v5
  // stream from its start for each frame, and a v7.3 file is read in a
  // process of its own (readApart), once rather than for each frame.
  const bool whole = info.frames > 1 && (compressedV5 || open.check.hdf5);
  out->firstFrame = whole ? 0 : frame;
  out->frameCount = whole ? info.frames : 1;
  const uint64_t bytes = static_cast<uint64_t>(out->frameBytes()) * out->frameCount;
  if (bytes > static_cast<uint64_t>(kMaxMatVideoBytes))
    return err.fail(ErrorKind::kBadInput, "Map file " + path + ": variable '" + info.variable +
                                              "' is a compressed video of " +
                                              std::to_string(bytes) + " bytes, more than the " +
                                              std::to_string(kMaxMatVideoBytes) +
                                              " read at once; save it uncompressed (v5)");
  out->values.resize(bytes);
  int start[3] = {0, 0, static_cast<int>(out->firstFrame)}, stride[3] = {1, 1, 1};
  int edge[3] = {static_cast<int>(info.height), static_cast<int>(info.width),
                 static_cast<int>(out->frameCount)};
  if (Mat_VarReadData(open.mat.get(), open.var.get(), out->values.data(), start, stride, edge) != 0)
    return unreadable(path,
                      open.check.hdf5 ? "its values cannot be read: its HDF5 structure is damaged"
                                      : "its values cannot be read: cut short or damaged",
                      err);
  return true;
}

// ---- v7.3 files are read in a process of their own -------------------------
// HDF5 1.10 can crash, or loop, on a damaged file, and no check of ours
// short of HDF5 itself can tell such a file: a v7.3 map is read by a child
// process that sends back the header and values, so that a damaged file
// costs one line, not the run. HDF5 is never used in this process (but in
// the address-sanitized build, see readMat), so no lock of HDF5's is held by
// another thread when the child starts.

bool writeAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t done = ::write(fd, p, std::min<size_t>(n, 1 << 20));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done, n -= static_cast<size_t>(done);
  }
  return true;
}

bool readAll(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t done = ::read(fd, p, std::min<size_t>(n, 1 << 20));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done, n -= static_cast<size_t>(done);
  }
  return true;
}

template <typename T>
void put(std::string* s, T v) {
  s->append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The child: reads, sends [ok][the error line] or [ok][header][values], and
// ends without running this program's exit handlers.
[[noreturn]] void childRead(int out, const std::string& path, int64_t frame, int maxSide,
                            int64_t maxPixels, unsigned seconds) {
  // A fault ends the child, whoever handles signals in this program (a
  // sanitizer's interceptors keep their own handlers against signal(), so
  // the kernel is asked directly).
  struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
  } byDefault{SIG_DFL, 0, nullptr, 0};
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGPIPE})
    ::syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, sizeof byDefault.mask);
  // In a sanitized build, a report on HDF5's calls into the C library (its
  // own code is not instrumented) ends the child too, without the callback
  // a fuzzer sets to keep the input.
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  // Whatever HDF5 or libmatio would print goes nowhere.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, STDOUT_FILENO), ::dup2(null, STDERR_FILENO);
  ::alarm(seconds);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  MatValues v;
  Status err;
  std::string header;
  const bool ok = readHere(path, frame, maxSide, maxPixels, &v, &err);
  // 1 for values; else the failure's kind, 2 + its number.
  put<uint8_t>(&header, ok ? 1 : 2 + static_cast<uint8_t>(err.kind));
  if (!ok) {
    put<uint32_t>(&header, static_cast<uint32_t>(err.message.size()));
    header += err.message;
  } else {
    put<uint32_t>(&header, static_cast<uint32_t>(v.info.variable.size()));
    header += v.info.variable;
    for (int64_t n :
         {int64_t{v.info.depth}, v.info.height, v.info.width, v.info.frames, int64_t{v.info.video},
          v.firstFrame, v.frameCount, static_cast<int64_t>(v.values.size())})
      put<int64_t>(&header, n);
  }
  const bool sent = writeAll(out, header.data(), header.size()) &&
                    writeAll(out, v.values.data(), v.values.size());
  ::_exit(sent ? 0 : 1);
}

template <typename T>
bool get(int fd, T* v) {
  return readAll(fd, v, sizeof *v);
}

// The parent's side: the child's answer, whole and consistent, or false.
bool receive(int in, MatValues* v, ErrorOut err, bool* answered) {
  uint8_t ok = 0;
  uint32_t length = 0;
  if (!get(in, &ok) || !get(in, &length) || length > 1 << 16) return false;
  std::string text(length, '\0');
  if (!readAll(in, text.data(), length)) return false;
  if (ok != 1) {
    if (ok < 2 || ok > 2 + static_cast<uint8_t>(ErrorKind::kRefused)) return false;
    return *answered = true, err.fail(static_cast<ErrorKind>(ok - 2), text);
  }
  int64_t n[8];
  for (int64_t& x : n)
    if (!get(in, &x)) return false;
  MatArrayInfo& info = v->info;
  info.variable = text;
  info.depth = static_cast<int>(n[0]);
  info.height = n[1], info.width = n[2], info.frames = n[3], info.video = n[4] != 0;
  v->firstFrame = n[5], v->frameCount = n[6];
  if ((info.depth != CV_8U && info.depth != CV_16U && info.depth != CV_32F &&
       info.depth != CV_64F) ||
      info.height <= 0 || info.width <= 0 || info.frames <= 0 || n[7] < 0 ||
      n[7] > kMaxMatVideoBytes ||
      (v->frameCount > 0 && static_cast<uint64_t>(n[7]) != v->frameBytes() * v->frameCount))
    return false;
  v->values.resize(static_cast<size_t>(n[7]));
  if (!readAll(in, v->values.data(), v->values.size())) return false;
  return *answered = true;
}

bool readApart(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
               int64_t fileBytes, MatValues* out, ErrorOut err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return unreadable(path, std::string("no pipe to read it: ") + std::strerror(errno), err);
  // Ten seconds, and one more for each 10 MB of the file.
  const unsigned seconds = 10 + static_cast<unsigned>(fileBytes / (10 << 20));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]), ::close(fds[1]);
    return unreadable(path, std::string("no process to read it: ") + std::strerror(errno), err);
  }
  if (child == 0) {
    ::close(fds[0]);
    childRead(fds[1], path, frame, maxSide, maxPixels, seconds);
  }
  ::close(fds[1]);
  bool answered = false;
  const bool ok = receive(fds[0], out, err, &answered);
  ::close(fds[0]);
  if (!answered) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return unreadable(path,
                      "its HDF5 structure is damaged: reading it took more than " +
                          std::to_string(seconds) + " s",
                      err);
  return unreadable(path, "its HDF5 structure is damaged", err);
}
// ---------------------------------------------------------------------------

// GCC's address sanitizer (the sanitized suite's build) holds no lock of its
// allocator across fork(): a child forked while another thread allocates can
// wait for that lock forever. Built so, v7.3 files are read in this process,
// one at a time (HDF5 is not thread-safe), so a file that crashes HDF5 ends
// the process; every other build reads them apart.
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
constexpr bool kReadHdf5Apart = false;
#else
constexpr bool kReadHdf5Apart = true;
#endif

// Reads the file's header and the frame asked for, a v7.3 file apart.
bool readMat(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels, MatValues* out,
             ErrorOut err) {
  MatFileCheck check;
  if (!checkMatFile(path, &check, err)) return false;
  if (check.hdf5 && kReadHdf5Apart)
    return readApart(path, frame, maxSide, maxPixels, check.bytes, out, err);
  if (check.hdf5) {
    static std::mutex hdf5;
    const std::lock_guard<std::mutex> one(hdf5);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return readHere(path, frame, maxSide, maxPixels, out, err);
  }
  return readHere(path, frame, maxSide, maxPixels, out, err);
}

// The last video read whole, its file as it was then; and the files being
// read now, so that the threads that ask for frames of one video read it
// once.
struct VideoCache {
  std::mutex mutex;
  std::condition_variable readingDone;
  std::set<std::string> reading;
  std::string path;
  struct stat st {};
  MatValues video;
};

VideoCache& videoCache() {
  static VideoCache* cache = new VideoCache;  // never destroyed: threads may read at exit
  return *cache;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Frame `frame` (or kOneMap) of values read, as a map the right way round.
bool frameOf(const std::string& path, const MatValues& v, int64_t frame, cv::Mat* map,
             ErrorOut err) {
  const MatArrayInfo& info = v.info;
  if (frame == kOneMap && info.frames > 1)
    return err.fail(ErrorKind::kBadInput, "Map file " + path + " holds a video of " +
                                              std::to_string(info.frames) + " frames (variable '" +
                                              info.variable + "'), not one map");
  frame = std::max<int64_t>(frame, 0);
  if (frame < v.firstFrame || frame >= v.firstFrame + v.frameCount)
    return err.fail(ErrorKind::kBadInput, "Map file " + path + ": has " +
                                              std::to_string(info.frames) + " frames, no frame " +
                                              std::to_string(frame));
  const cv::Mat columns(static_cast<int>(info.width), static_cast<int>(info.height),
                        CV_MAKETYPE(info.depth, 1),
                        const_cast<uint8_t*>(v.values.data()) +
                            static_cast<size_t>(frame - v.firstFrame) * v.frameBytes());
  *map = columns.t();
  return true;
}

}  // namespace

bool readMatInfo(const std::string& path, MatArrayInfo* info, ErrorOut err) {
  MatValues v;
  if (!readMat(path, kHeaderOnly, 0, 0, &v, err)) return false;
  *info = v.info;
  return true;
}

bool readMatFrame(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
                  cv::Mat* map, ErrorOut err) {
  VideoCache& c = videoCache();
  struct stat st;
  const bool known = ::stat(path.c_str(), &st) == 0;
  std::unique_lock<std::mutex> lock(c.mutex);
  if (known) {
    c.readingDone.wait(lock, [&] { return c.reading.count(path) == 0; });
    const MatArrayInfo& info = c.video.info;
    if (c.path == path && sameFile(c.st, st) && info.width <= maxSide && info.height <= maxSide &&
        info.width * info.height <= maxPixels)
      return frameOf(path, c.video, frame, map, err);
    c.reading.insert(path);
  }
  lock.unlock();
  MatValues v;
  const bool ok = readMat(path, frame, maxSide, maxPixels, &v, err);
  lock.lock();
  if (known) {
    c.reading.erase(path);
    c.readingDone.notify_all();
  }
  if (!ok) return false;
  if (known && v.frameCount > 1) {
    c.video = MatValues();  // the last video's memory first
    c.video = std::move(v);
    c.path = path;
    c.st = st;
    return frameOf(path, c.video, frame, map, err);
  }
  return frameOf(path, v, frame, map, err);
}

}  // namespace vistrel
