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
      c.elements.push_back({at + 8, type, length});
      at += 8 + int64_t{length};
    }
  } else {
    return unreadable(path, "not a MATLAB v5 or v7.3 file", err);
  }
  *check = c;
  return true;
}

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

// Whether a compressed v5 variable's zlib stream inflates to its end, its
// check sum right, within exactly its element's bytes. libmatio inflates only
// as far as the values go and never looks at the check sum: a damaged stream
// would give wrong values without a word.
bool wholeStream(const std::string& path, const MatFileCheck::Element& element) {
  std::ifstream file(path, std::ios::binary);
  z_stream z{};
  if (!file || inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> in(1 << 16), out(1 << 16);
  int64_t done = 0;  // bytes of the element given to inflate
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0) {
      if (done == element.length) break;  // all given, the stream not ended
      const size_t n = static_cast<size_t>(std::min<int64_t>(in.size(), element.length - done));
      if (!readAt(file, element.offset + done, n, in.data())) break;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      done += static_cast<int64_t>(n);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_OK;  // wants the next bytes
  }
  const bool whole = status == Z_STREAM_END && done == element.length && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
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
