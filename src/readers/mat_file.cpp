#include "readers/mat_file.h"

#include <hdf5.h>
#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "readers/dataset_reader.h"

namespace vistrel {

namespace {

bool fail(std::string* err, const std::string& line) {
  if (err) *err = line;
  return false;
}

bool unreadable(const std::string& path, const std::string& why, std::string* err) {
  return fail(err, "Map file cannot be read: " + path + " (" + why + ")");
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
bool checkMatFile(const std::string& path, MatFileCheck* check, std::string* err) {
  MatFileCheck c;
  if (::stat(path.c_str(), &c.st) != 0) return fail(err, "Map file cannot be read: " + path);
  // Checked before opening: a FIFO without a writer would be waited for.
  if (!S_ISREG(c.st.st_mode)) return unreadable(path, "not a regular file", err);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(err, "Map file cannot be read: " + path);
  c.bytes = c.st.st_size;
  if (c.bytes > kMaxMapFileBytes)
    return fail(err, "Map file " + path + " is " + std::to_string(c.bytes) +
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

// HDF5 prints its error stack on stderr by default, once per thread (its
// error settings are per thread): a damaged v7.3 map is reported in our own
// line instead. libmatio itself prints nothing unless asked to log.
void silenceHdf5() {
  thread_local bool silenced = false;
  if (!silenced) H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr), silenced = true;
}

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

bool openMat(const std::string& path, OpenMat* open, std::string* err) {
  if (!checkMatFile(path, &open->check, err)) return false;
  if (!open->check.hdf5) {
    std::ifstream in(path, std::ios::binary);
    for (size_t i = 0; i < open->check.elements.size(); ++i)
      if (!checkVariable(path, in, open->check.elements[i]))
        return unreadable(path, "damaged variable " + std::to_string(i + 1), err);
  }
  if (open->check.hdf5) silenceHdf5();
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
    if (vars.empty()) return fail(err, "Map file " + path + " holds no variable");
    if (arrays.empty())
      return fail(err, "Map file " + path + " holds no numeric or logical 2-D or 3-D array (" +
                           listed + ")");
    return fail(err, "Map file " + path + " holds " + std::to_string(arrays.size()) +
                         " numeric arrays (" + listed + "); a map file holds one");
  }
  VarPtr var = std::move(vars[arrays[0]]);
  const matvar_t& v = *var;
  const std::string named = "Map file " + path + ": variable '" + nameOf(v) + "'";
  if (v.isComplex) return fail(err, named + " is complex; maps are real");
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
      return fail(err, "Map file " + path + " has " + integerText(v) + " integer values (" +
                           className(v) + " '" + nameOf(v) +
                           "'); maps are 8- or 16-bit unsigned, or float");
  }
  for (int i = 0; i < v.rank; ++i)
    if (v.dims[i] == 0) return fail(err, named + " is empty (" + dimsText(v) + ")");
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
                std::string* err) {
  const MatArrayInfo& info = open.info;
  const matvar_t& v = *open.var;
  if (info.width > maxSide || info.height > maxSide || info.width * info.height > maxPixels)
    return fail(err, "Map file " + path + ": maps of " + std::to_string(info.width) + "x" +
                         std::to_string(info.height) + " are beyond the largest map read (" +
                         std::to_string(maxSide) + " on a side, " + std::to_string(maxPixels) +
                         " pixels)");
  if (info.frames > kMaxArrayFrames)
    return fail(err, path + " holds " + std::to_string(info.frames) + " frames, more than the " +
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

// Values read as MATLAB lays them out, column by column: the transpose of the
// frame.
bool readValues(OpenMat& open, int64_t frame, cv::Mat* columns) {
  const MatArrayInfo& info = open.info;
  int start[3] = {0, 0, static_cast<int>(frame)}, stride[3] = {1, 1, 1};
  int edge[3] = {static_cast<int>(info.height), static_cast<int>(info.width), 1};
  columns->create(static_cast<int>(info.width), static_cast<int>(info.height),
                  CV_MAKETYPE(info.depth, 1));
  return Mat_VarReadData(open.mat.get(), open.var.get(), columns->data, start, stride, edge) == 0;
}

// The last compressed v5 video decoded whole: reading its frames one by one
// would inflate the stream from its start for each.
struct DecodedVideo {
  std::mutex mutex;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::string variable;
  std::vector<uint8_t> values;  // all frames, each column by column
};

DecodedVideo& decodedVideo() {
  static DecodedVideo* video = new DecodedVideo;  // never destroyed: threads may read at exit
  return *video;
}

bool sameFile(const DecodedVideo& d, const std::string& path, const MatFileCheck& c,
              const std::string& variable) {
  return !d.values.empty() && d.path == path && d.device == c.st.st_dev && d.inode == c.st.st_ino &&
         d.size == c.st.st_size && d.modified.tv_sec == c.st.st_mtim.tv_sec &&
         d.modified.tv_nsec == c.st.st_mtim.tv_nsec && d.variable == variable;
}

bool readCompressedVideoFrame(const std::string& path, OpenMat& open, int64_t frame,
                              cv::Mat* columns, std::string* err) {
  const MatArrayInfo& info = open.info;
  const size_t frameBytes =
      static_cast<size_t>(info.width * info.height) * CV_ELEM_SIZE1(info.depth);
  const uint64_t total = static_cast<uint64_t>(frameBytes) * static_cast<uint64_t>(info.frames);
  if (total > static_cast<uint64_t>(kMaxMatVideoBytes))
    return fail(err, "Map file " + path + ": variable '" + info.variable + "' is a compressed " +
                         "video of " + std::to_string(total) + " bytes, more than the " +
                         std::to_string(kMaxMatVideoBytes) +
                         " read at once; save it uncompressed or as v7.3");
  DecodedVideo& d = decodedVideo();
  const std::lock_guard<std::mutex> lock(d.mutex);
  if (!sameFile(d, path, open.check, info.variable)) {
    d.values.clear();
    d.values.shrink_to_fit();
    if (!wholeStream(path, open.check.elements[open.element]))
      return unreadable(path, "its compressed values are damaged", err);
    std::vector<uint8_t> values(total);
    int start[3] = {0, 0, 0}, stride[3] = {1, 1, 1};
    int edge[3] = {static_cast<int>(info.height), static_cast<int>(info.width),
                   static_cast<int>(info.frames)};
    if (Mat_VarReadData(open.mat.get(), open.var.get(), values.data(), start, stride, edge) != 0)
      return unreadable(path, "its values cannot be read: cut short or damaged", err);
    d.values = std::move(values);
    d.path = path;
    d.device = open.check.st.st_dev;
    d.inode = open.check.st.st_ino;
    d.size = open.check.st.st_size;
    d.modified = open.check.st.st_mtim;
    d.variable = info.variable;
  }
  columns->create(static_cast<int>(info.width), static_cast<int>(info.height),
                  CV_MAKETYPE(info.depth, 1));
  std::memcpy(columns->data, d.values.data() + static_cast<size_t>(frame) * frameBytes, frameBytes);
  return true;
}

}  // namespace

bool readMatInfo(const std::string& path, MatArrayInfo* info, std::string* err) {
  OpenMat open;
  if (!openMat(path, &open, err)) return false;
  *info = open.info;
  return true;
}

bool readMatFrame(const std::string& path, int64_t frame, int maxSide, int64_t maxPixels,
                  cv::Mat* map, std::string* err) {
  OpenMat open;
  if (!openMat(path, &open, err) || !checkSizes(path, open, maxSide, maxPixels, err)) return false;
  if (frame < 0 && open.info.frames > 1)
    return fail(err, "Map file " + path + " holds a video of " + std::to_string(open.info.frames) +
                         " frames (variable '" + open.info.variable + "'), not one map");
  frame = std::max<int64_t>(frame, 0);
  if (frame >= open.info.frames)
    return fail(err, "Map file " + path + ": has " + std::to_string(open.info.frames) +
                         " frames, no frame " + std::to_string(frame));
  cv::Mat columns;
  const bool compressedV5 = !open.check.hdf5 && open.var->compression == MAT_COMPRESSION_ZLIB;
  if (compressedV5 && open.info.frames == 1 &&
      !wholeStream(path, open.check.elements[open.element]))
    return unreadable(path, "its compressed values are damaged", err);
  if (compressedV5 && open.info.frames > 1) {
    if (!readCompressedVideoFrame(path, open, frame, &columns, err)) return false;
  } else if (!readValues(open, frame, &columns)) {
    return unreadable(path,
                      open.check.hdf5 ? "its values cannot be read: its HDF5 structure is damaged"
                                      : "its values cannot be read: cut short or damaged",
                      err);
  }
  *map = columns.t();
  return true;
}

}  // namespace vistrel
