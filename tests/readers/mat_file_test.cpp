// MATLAB .mat maps through the map readers: files written here with
// libmatio's own writer, v5 (compressed or not) and v7.3.
#include "readers/mat_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "readers/dataset_reader.h"
#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::TempDir;

// A variable as MATLAB holds it: frames (one: an H x W array; several:
// H x W x T), stored column by column.
struct Var {
  std::string name;
  std::vector<cv::Mat> frames;
  matio_classes cls = MAT_C_DOUBLE;
  matio_types type = MAT_T_DOUBLE;
  int flags = 0;  // MAT_F_LOGICAL
};

matvar_t* numeric(const Var& v) {
  const cv::Mat& first = v.frames[0];
  std::vector<uint8_t> values;
  for (const cv::Mat& f : v.frames) {
    const cv::Mat columns = f.t();  // row i of the transpose: column i of the frame
    values.insert(values.end(), columns.data, columns.data + columns.total() * columns.elemSize());
  }
  size_t dims[3] = {static_cast<size_t>(first.rows), static_cast<size_t>(first.cols),
                    v.frames.size()};
  return Mat_VarCreate(v.name.c_str(), v.cls, v.type, v.frames.size() > 1 ? 3 : 2, dims,
                       values.data(), v.flags);
}

// Writes the variables (freeing them) to a new file of the given version.
void writeMat(const std::string& path, mat_ft version, matio_compression compression,
              const std::vector<matvar_t*>& vars) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
  ASSERT_NE(mat, nullptr) << path;
  for (matvar_t* v : vars) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Mat_VarWrite(mat, v, compression), 0) << path;
    Mat_VarFree(v);
  }
  Mat_Close(mat);
}

void writeMat(const std::string& path, mat_ft version, matio_compression compression,
              const Var& var) {
  writeMat(path, version, compression, {numeric(var)});
}

// A non-square map whose every value differs: a transposed or mirrored read
// cannot pass for it.
cv::Mat ramp(int rows, int cols, int depth, double scale = 1) {
  cv::Mat m(rows, cols, CV_64FC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<double>(y, x) = (y * cols + x + 1) * scale;
  m.convertTo(m, depth);
  return m;
}

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes a v7.3 file whose one uint8 variable of rows x cols was never
// written (HDF5 allocates no storage for it), as HDF5 and MATLAB lay it out:
// the dimensions reversed, the class an attribute, the MAT header in a
// 512-byte user block. Returns the file's size.
size_t writeUnwrittenV73(const std::string& path, const char* name, hsize_t rows, hsize_t cols) {
  const hid_t fileProperties = H5Pcreate(H5P_FILE_CREATE);
  H5Pset_userblock(fileProperties, 512);
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fileProperties, H5P_DEFAULT);
  const hsize_t dims[2] = {cols, rows};
  const hid_t space = H5Screate_simple(2, dims, nullptr);
  const hid_t setProperties = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_alloc_time(setProperties, H5D_ALLOC_TIME_LATE);
  const hid_t set =
      H5Dcreate2(file, name, H5T_NATIVE_UINT8, space, H5P_DEFAULT, setProperties, H5P_DEFAULT);
  const hid_t text = H5Tcopy(H5T_C_S1);
  H5Tset_size(text, 5);
  const hid_t scalar = H5Screate(H5S_SCALAR);
  const hid_t attribute = H5Acreate2(set, "MATLAB_class", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attribute, text, "uint8");
  for (hid_t id : {attribute, scalar, text, set, setProperties, space}) H5Idec_ref(id);
  H5Fclose(file);
  H5Pclose(fileProperties);
  std::string header(128, ' ');
  header.replace(0, 19, "MATLAB 7.3 MAT-file");
  header.replace(116, 12, std::string("\0\0\0\0\0\0\0\0\0\2IM", 12));
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.write(header.data(), 128);
  out.close();
  return bytesOf(path).size();
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// What the program prints on stderr while f runs.
template <typename F>
std::string stderrOf(F&& f) {
  TempDir dir;
  const int file = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int saved = ::dup(2);
  ::dup2(file, 2);
  f();
  ::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  return bytesOf(dir / "stderr");
}

TEST(MatMaps, EveryVersionAndDepthReadTheRightWayRound) {
  TempDir dir;
  struct Case {
    std::string name;
    mat_ft version;
    matio_compression compression;
    Var var;
    cv::Mat expected;
  };
  const cv::Mat logical = (ramp(3, 5, CV_8U) > 7) & 1;
  // Noise compresses badly: its stream is read in many pieces.
  cv::Mat noise(200, 300, CV_64FC1);
  cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 1);
  const std::vector<Case> cases = {
      {"v5 double",
       MAT_FT_MAT5,
       MAT_COMPRESSION_NONE,
       {"sal", {ramp(3, 5, CV_64F, 0.25)}},
       ramp(3, 5, CV_64F, 0.25)},
      {"v5 compressed uint8",
       MAT_FT_MAT5,
       MAT_COMPRESSION_ZLIB,
       {"fix", {ramp(4, 7, CV_8U)}, MAT_C_UINT8, MAT_T_UINT8},
       ramp(4, 7, CV_8U)},
      {"v7.3 single",
       MAT_FT_MAT73,
       MAT_COMPRESSION_NONE,
       {"map", {ramp(5, 3, CV_32F, 0.5)}, MAT_C_SINGLE, MAT_T_SINGLE},
       ramp(5, 3, CV_32F, 0.5)},
      {"v7.3 compressed uint16",
       MAT_FT_MAT73,
       MAT_COMPRESSION_ZLIB,
       {"m", {ramp(2, 9, CV_16U, 1000)}, MAT_C_UINT16, MAT_T_UINT16},
       ramp(2, 9, CV_16U, 1000)},
      {"v5 logical",
       MAT_FT_MAT5,
       MAT_COMPRESSION_ZLIB,
       {"fixLocs", {logical}, MAT_C_UINT8, MAT_T_UINT8, MAT_F_LOGICAL},
       logical},
      {"v7.3 logical",
       MAT_FT_MAT73,
       MAT_COMPRESSION_NONE,
       {"fixLocs", {logical}, MAT_C_UINT8, MAT_T_UINT8, MAT_F_LOGICAL},
       logical},
      {"v5 compressed noise", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, {"noise", {noise}}, noise},
      // A 1 x N row, as MATLAB keeps a one-row map.
      {"v5 one row",
       MAT_FT_MAT5,
       MAT_COMPRESSION_NONE,
       {"r", {ramp(1, 6, CV_64F)}},
       ramp(1, 6, CV_64F)},
  };
  EXPECT_TRUE(isMapFileName("fixations.mat") && isMapFileName("FIX.MAT"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (c.name + ".mat");
    writeMat(path, c.version, c.compression, c.var);
    MatArrayInfo info;
    std::string err;
    ASSERT_TRUE(readMatInfo(path, &info, &err)) << err;
    EXPECT_EQ(info.variable, c.var.name);
    EXPECT_FALSE(info.video);
    cv::Mat map;
    ASSERT_TRUE(readGreyMap(path, &map, &err)) << err;
    EXPECT_TRUE(same(map, c.expected)) << map << "\n" << c.expected;
    // One map file is one frame.
    std::vector<MapFrame> frames;
    ASSERT_TRUE(listMapFrames({path}, &frames, &err)) << err;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].slice, -1);
  }
}

TEST(MatMaps, ThreeDimensionalArrayIsAWholeVideoInFrames) {
  TempDir dir;
  std::vector<cv::Mat> frames;
  for (int t = 0; t < 4; ++t) frames.push_back(ramp(3, 5, CV_32F, t + 1));
  struct Case {
    std::string name;
    mat_ft version;
    matio_compression compression;
  };
  for (const Case& c : std::vector<Case>{{"v5", MAT_FT_MAT5, MAT_COMPRESSION_NONE},
                                         {"v5z", MAT_FT_MAT5, MAT_COMPRESSION_ZLIB},
                                         {"v73", MAT_FT_MAT73, MAT_COMPRESSION_ZLIB}}) {
    SCOPED_TRACE(c.name);
    mkdir((dir / c.name).c_str(), 0755);
    const std::string path = dir / (c.name + "/clip.mat");
    writeMat(path, c.version, c.compression, Var{"S", frames, MAT_C_SINGLE, MAT_T_SINGLE});
    std::vector<MapFrame> listed;
    std::string err;
    ASSERT_TRUE(listMapFrames({path}, &listed, &err)) << err;
    ASSERT_EQ(listed.size(), frames.size());
    // Out of order, as threads read them.
    for (int t : {2, 0, 3, 1}) {
      EXPECT_EQ(listed[t].name(), "clip.mat[" + std::to_string(t) + "]");
      cv::Mat map;
      ASSERT_TRUE(readGreyMap(listed[t], &map, &err)) << err;
      EXPECT_TRUE(same(map, frames[t])) << t;
    }
    // Threads reading its frames at once, the first read of the file theirs.
    {
      utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // a new time: no reading kept
      std::vector<std::thread> threads;
      std::vector<int> right(4, 0);
      for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
          for (int t = 3; t >= 0; --t) {
            cv::Mat map;
            right[i] +=
                readGreyMap(listed[(t + i) % 4], &map, nullptr) && same(map, frames[(t + i) % 4]);
          }
        });
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(right, std::vector<int>(4, 4));
    }
    // A video is no single map, nor one of several map files.
    cv::Mat map;
    EXPECT_FALSE(readGreyMap(path, &map, &err));
    EXPECT_EQ(err, "Map file " + path + " holds a video of 4 frames (variable 'S'), not one map");
    std::vector<cv::Point> points;
    cv::Size size;
    EXPECT_FALSE(readFixationMap(path, false, &points, &size, &err));
    EXPECT_EQ(err, "Map file " + path + " holds a video of 4 frames (variable 'S'), not one map");
    writeMat(dir / (c.name + "/other.mat"), c.version, c.compression,
             Var{"x", {frames[0]}, MAT_C_SINGLE, MAT_T_SINGLE});
    EXPECT_FALSE(listMapFrames({path, dir / (c.name + "/other.mat")}, &listed, &err));
    EXPECT_EQ(err, (dir / c.name) +
                       " holds 1 arrays of whole videos among 2 maps; give one (its "
                       "path, or a prefix)");
  }
}

TEST(MatMaps, TheOneNumericArrayAmongOtherVariablesIsTheMap) {
  TempDir dir;
  const std::string path = dir / "fix.mat";
  const char* fields[] = {"subject", nullptr};
  size_t one[2] = {1, 1};
  matvar_t* info = Mat_VarCreateStruct2("info", 2, one, fields);
  size_t textDims[2] = {1, 5};
  char text[] = "viewr";
  writeMat(path, MAT_FT_MAT5, MAT_COMPRESSION_ZLIB,
           {info, Mat_VarCreate("label", MAT_C_CHAR, MAT_T_UINT8, 2, textDims, text, 0),
            numeric({"fixations", {ramp(3, 4, CV_8U)}, MAT_C_UINT8, MAT_T_UINT8})});
  cv::Mat map;
  std::string err;
  ASSERT_TRUE(readGreyMap(path, &map, &err)) << err;
  EXPECT_TRUE(same(map, ramp(3, 4, CV_8U)));
}

TEST(MatMaps, FilesNotReadAreNamedInOneLine) {
  TempDir dir;
  const auto at = [&](const std::string& name) { return dir / name; };
  const cv::Mat m = ramp(3, 4, CV_64F);
  writeMat(at("two.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE,
           {numeric({"a", {m}}), numeric({"b", {m}})});
  writeMat(at("int32.mat"), MAT_FT_MAT73, MAT_COMPRESSION_NONE,
           Var{"counts", {ramp(3, 4, CV_32S)}, MAT_C_INT32, MAT_T_INT32});
  writeMat(at("int8.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE,
           Var{"c", {ramp(3, 4, CV_8S)}, MAT_C_INT8, MAT_T_INT8});
  {
    std::vector<double> re(12, 1.0), im(12, 2.0);
    mat_complex_split_t split{re.data(), im.data()};
    size_t dims[2] = {3, 4};
    writeMat(at("complex.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE,
             {Mat_VarCreate("z", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &split, MAT_F_COMPLEX)});
  }
  {
    mat_uint32_t ir[1] = {1}, jc[3] = {0, 0, 1};
    double value[1] = {5};
    mat_sparse_t sparse{1, ir, 1, jc, 3, 1, value};
    size_t dims[2] = {3, 2};
    writeMat(at("sparse.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE,
             {Mat_VarCreate("sp", MAT_C_SPARSE, MAT_T_DOUBLE, 2, dims, &sparse, 0)});
  }
  {
    size_t dims[2] = {1, 1};
    matvar_t* cells[1] = {numeric({"", {m}})};
    writeMat(at("cell.mat"), MAT_FT_MAT73, MAT_COMPRESSION_NONE,
             {Mat_VarCreate("maps", MAT_C_CELL, MAT_T_CELL, 2, dims, cells, 0)});
  }
  writeMat(at("empty.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE, std::vector<matvar_t*>{});
  writeMat(
      at("nan.mat"), MAT_FT_MAT5, MAT_COMPRESSION_ZLIB,
      Var{"S", {cv::Mat(2, 3, CV_64FC1, cv::Scalar(std::numeric_limits<double>::quiet_NaN()))}});
  // Beyond the largest map, from the header alone.
  writeMat(at("wide.mat"), MAT_FT_MAT73, MAT_COMPRESSION_ZLIB,
           Var{"w", {cv::Mat(1, 20000, CV_8UC1, cv::Scalar(0))}, MAT_C_UINT8, MAT_T_UINT8});
  // An uncompressed v5 file whose dimensions (bytes 160 to 167) say 16384 x
  // 2048, a map within the largest, of values its few bytes cannot hold.
  writeMat(at("claims.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE,
           Var{"c", {ramp(2, 2, CV_8U)}, MAT_C_UINT8, MAT_T_UINT8});
  {
    std::string bytes = bytesOf(at("claims.mat"));
    const int32_t claimed[2] = {16384, 2048};
    bytes.replace(160, 8, reinterpret_cast<const char*>(claimed), 8);
    writeBytes(at("claims.mat"), bytes);
  }
  // A v7.3 file of a few kilobytes whose dataset, never written, claims the
  // same.
  const size_t claims73Bytes = writeUnwrittenV73(at("claims73.mat"), "big", 16384, 2048);
  // Damaged files: cut short, not a .mat at all, a compressed stream with
  // bytes changed, a v7.3 file whose HDF5 structure is overwritten.
  writeMat(at("cut.mat"), MAT_FT_MAT5, MAT_COMPRESSION_NONE, Var{"S", {ramp(30, 40, CV_64F)}});
  {
    const std::string bytes = bytesOf(at("cut.mat"));
    writeBytes(at("cut.mat"), bytes.substr(0, bytes.size() / 2));
  }
  {
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", ramp(3, 4, CV_8U), png));
    writeBytes(at("png.mat"), std::string(png.begin(), png.end()));
  }
  writeMat(at("zlib.mat"), MAT_FT_MAT5, MAT_COMPRESSION_ZLIB, Var{"S", {ramp(30, 40, CV_64F)}});
  {
    std::string bytes = bytesOf(at("zlib.mat"));
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    writeBytes(at("zlib.mat"), bytes);
  }
  writeMat(at("hdf5.mat"), MAT_FT_MAT73, MAT_COMPRESSION_NONE, Var{"S", {ramp(30, 40, CV_64F)}});
  {
    std::string bytes = bytesOf(at("hdf5.mat"));
    for (size_t i = 512 + 8; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    writeBytes(at("hdf5.mat"), bytes);
  }
  writeMat(at("cut73.mat"), MAT_FT_MAT73, MAT_COMPRESSION_NONE, Var{"S", {ramp(30, 40, CV_64F)}});
  {
    const std::string bytes = bytesOf(at("cut73.mat"));
    writeBytes(at("cut73.mat"), bytes.substr(0, bytes.size() - 2000));
  }

  struct Case {
    std::string name, err;
  };
  const auto unreadable = [&](const std::string& name, const std::string& why) {
    return "Map file cannot be read: " + at(name) + " (" + why + ")";
  };
  const std::vector<Case> cases = {
      {"two.mat", "Map file " + at("two.mat") +
                      " holds 2 numeric arrays (a (double), b (double)); a map file holds one"},
      {"int32.mat", "Map file " + at("int32.mat") +
                        " has 32-bit signed integer values (int32 'counts'); maps are 8- or "
                        "16-bit unsigned, or float"},
      {"int8.mat", "Map file " + at("int8.mat") +
                       " has 8-bit signed integer values (int8 'c'); maps are 8- or 16-bit "
                       "unsigned, or float"},
      {"complex.mat", "Map file " + at("complex.mat") + ": variable 'z' is complex; maps are real"},
      {"sparse.mat", "Map file " + at("sparse.mat") +
                         " holds no numeric or logical 2-D or 3-D array (sp (sparse))"},
      {"cell.mat", "Map file " + at("cell.mat") +
                       " holds no numeric or logical 2-D or 3-D array (maps (cell))"},
      {"empty.mat", "Map file " + at("empty.mat") + " holds no variable"},
      {"nan.mat", "Map file " + at("nan.mat") + " holds NaN or infinite values"},
      {"wide.mat", "Map file " + at("wide.mat") +
                       ": maps of 20000x1 are beyond the largest map read (16384 on a side, "
                       "33554432 pixels)"},
      {"claims.mat", unreadable("claims.mat", "damaged variable 1")},
      {"claims73.mat", unreadable("claims73.mat",
                                  "variable 'big' claims 16384x2048 values, more "
                                  "than its " +
                                      std::to_string(claims73Bytes) + " bytes can hold: damaged")},
      {"cut.mat", unreadable("cut.mat", "cut short")},
      {"png.mat", unreadable("png.mat", "not a MATLAB v5 or v7.3 file")},
      {"zlib.mat", unreadable("zlib.mat", "its compressed values are damaged")},
      {"hdf5.mat", unreadable("hdf5.mat", "its HDF5 structure is damaged")},
      {"cut73.mat", unreadable("cut73.mat", "its HDF5 structure is damaged")},
  };
  const std::string printed = stderrOf([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      cv::Mat map;
      std::string err;
      EXPECT_FALSE(readGreyMap(at(c.name), &map, &err));
      EXPECT_EQ(err, c.err);
    }
  });
  // Neither libmatio nor HDF5 adds lines of its own.
  EXPECT_EQ(printed, "");
}

// A file that cannot be opened is I/O; one read but refused is bad input,
// also when a child process read it (v7.3). The line is the same either way.
TEST(MatMaps, FailuresSayTheirKind) {
  TempDir dir;
  writeMat(dir / "int32.mat", MAT_FT_MAT73, MAT_COMPRESSION_NONE,
           Var{"counts", {ramp(3, 4, CV_32S)}, MAT_C_INT32, MAT_T_INT32});
  writeMat(dir / "two.mat", MAT_FT_MAT5, MAT_COMPRESSION_NONE,
           {numeric({"a", {ramp(3, 4, CV_64F)}}), numeric({"b", {ramp(3, 4, CV_64F)}})});
  struct Case {
    std::string path;
    ErrorKind kind;
  };
  for (const Case& c : std::vector<Case>{{dir / "missing.mat", ErrorKind::kIo},
                                         {dir / "int32.mat", ErrorKind::kBadInput},
                                         {dir / "two.mat", ErrorKind::kBadInput}}) {
    SCOPED_TRACE(c.path);
    cv::Mat map;
    Status status;
    std::string line;
    EXPECT_FALSE(readMatFrame(c.path, -1, 100, 10000, &map, &status));
    EXPECT_FALSE(readMatFrame(c.path, -1, 100, 10000, &map, &line));
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.message, line);
    EXPECT_NE(line, "");
  }
}

TEST(MatMaps, FixationMapsAreTheirNonZeroValues) {
  TempDir dir;
  cv::Mat fix(10, 9, CV_8UC1, cv::Scalar(0));
  fix.at<uchar>(1, 7) = 1;
  fix.at<uchar>(4, 2) = 1;
  fix.at<uchar>(5, 8) = 1;
  for (mat_ft version : {MAT_FT_MAT5, MAT_FT_MAT73}) {
    const std::string path = dir / (version == MAT_FT_MAT5 ? "v5.mat" : "v73.mat");
    writeMat(path, version, MAT_COMPRESSION_ZLIB,
             Var{"fixLocs", {fix}, MAT_C_UINT8, MAT_T_UINT8, MAT_F_LOGICAL});
    std::vector<cv::Point> points;
    cv::Size size;
    std::string err;
    ASSERT_TRUE(readFixationMap(path, false, &points, &size, &err)) << err;
    EXPECT_EQ(points, (std::vector<cv::Point>{{7, 1}, {2, 4}, {8, 5}}));
    EXPECT_EQ(size, cv::Size(9, 10));
  }
}

}  // namespace
}  // namespace vistrel
