/*
 * Writes small .npy files and a plain-text file into a temporary directory, then reads them
 * through both forms of readNpyFrame, one filling a Status and the other a string. The good file
 * is read first, so the later failure of short.npy cannot be put down to the hand-built header the
 * two share. Each failing path is then read twice, and both forms must give the same line.
 */
#include "readers/npy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::TempDir;

// A map file that cannot be opened or read is I/O; one that is read but is
// not a map the tool takes is bad input. The line is the same either way.
TEST(NpyFile, FailuresSayTheirKind) {
  TempDir dir;
  const std::string header = "{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3), }";
  // Magic, version and length field take 10 bytes and the newline one, so the 59-character header
  // is padded to 117 and the whole preamble to 128, a multiple of 64.
  std::string padded = header;
  while ((10 + padded.size() + 1) % 64) padded += ' ';
  padded += '\n';
  // The explicit length 8 keeps the version's zero byte, where a plain C string would end. The
  // header length follows low byte first: 118, then 0.
  const std::string npy = std::string("\x93NUMPY\x01\x00", 8) +
                          std::string(1, static_cast<char>(padded.size() & 0xff)) +
                          std::string(1, static_cast<char>(padded.size() >> 8)) + padded;
  std::ofstream(dir / "good.npy", std::ios::binary) << npy << std::string(6, '\x07');
  std::ofstream(dir / "short.npy", std::ios::binary) << npy << std::string(5, '\x07');
  std::ofstream(dir / "text.npy") << "not numbers";
  struct Case {
    std::string path;
    ErrorKind kind;
    std::string line;
  };
  const std::vector<Case> cases = {
      {dir / "missing.npy", ErrorKind::kIo, "Map file cannot be read: " + (dir / "missing.npy")},
      {dir / "text.npy", ErrorKind::kBadInput,
       "Map file " + (dir / "text.npy") + ": not a .npy file"},
      {dir / "short.npy", ErrorKind::kBadInput,
       "Map file " + (dir / "short.npy") + ": holds 5 bytes of values where its header says 6"},
      {dir.path(), ErrorKind::kBadInput, "Map file " + dir.path() + ": not a regular file"},
  };
  cv::Mat map;
  std::string err;
  ASSERT_TRUE(readNpyFrame(dir / "good.npy", 0, 100, 10000, &map, &err)) << err;
  // The shape gives rows then columns, while cv::Size takes the width first.
  EXPECT_EQ(map.size(), cv::Size(3, 2));
  for (const Case& c : cases) {
    Status status;
    EXPECT_FALSE(readNpyFrame(c.path, 0, 100, 10000, &map, &status)) << c.path;
    EXPECT_EQ(status.kind, c.kind) << c.path;
    EXPECT_EQ(status.message, c.line);
    EXPECT_FALSE(readNpyFrame(c.path, 0, 100, 10000, &map, &err)) << c.path;
    EXPECT_EQ(err, c.line);
  }
}

}  // namespace
}  // namespace vistrel
