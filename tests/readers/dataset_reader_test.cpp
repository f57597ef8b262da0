/*
 * Checks the map-reading layer of the tool: natural ordering of names, splitting a folder argument
 * from a prefix, listing and numbering frames, decoding grey maps and fixation maps, and pairing
 * prediction videos with ground truth. The larger tests are tables of a small local struct, walked
 * by one loop that calls the reader and compares its result or its exact error text. Files are
 * made on disk inside a TempDir owned by the test, so tests share no state and can run in any
 * order. The reader calls return a bool and fill output arguments, with the reason for a refusal
 * in a string, and the message wording is therefore part of what is fixed here.
 */
#include "readers/dataset_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "eval_support.h"
#include "readers/map_header.h"
#include "test_support.h"

namespace vistrel {
namespace {

using testing_support::TempDir;

// The stream is a temporary, destroyed at the end of the statement, so the content is flushed and
// the file closed before the caller lists or reads it. An existing file is truncated. With the
// default content the file is empty, which is enough for tests that look at names alone. A failed
// open goes unreported here and shows up later as a missing name.
void touch(const std::string& path, const std::string& content = "") {
  std::ofstream(path) << content;
}

TEST(NaturalOrder, NumbersByValueOtherBytesByValueTiesByteWise) {
  // In the order the tool must give them.
  const std::vector<std::string> ordered = {
      "",
      " 1.png",  // a blank sorts before digits
      "01.png",  // 01 and 1 are one number: byte-wise, "0" first
      "1.png",
      "2.png",
      "9.png",
      "010.png",
      "10.png",
      "10a.png",
      "10b.png",
      "11.png",
      "99999999999999999999999.png",  // longer than any integer type
      "100000000000000000000000.png",
      "A.png",
      "_1.png",
      "frame.png",
      "frame2.png",
      "frame2x9.png",
      "frame2x10.png",
      "frame10.png",
      "\xC3\xA9.png",  // bytes above 127 last
  };
  // Compares each ordered pair, including a name with itself, so the check covers more than
  // neighbours: i == j must give false and swapping the arguments must flip the answer. std::sort
  // needs both from its comparison. A new name has to be inserted at its exact place in the list,
  // since the index is the expected rank.
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(naturalLess(ordered[i], ordered[j]), i < j)
          << "\"" << ordered[i] << "\" vs \"" << ordered[j] << "\"";
  std::vector<std::string> shuffled = ordered;
  // A fixed seed repeats the same shuffles on each run, so a failure can be reproduced. No two
  // names compare equal, so there is exactly one correct result whatever the starting order.
  std::mt19937 rng(3);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    sortNatural(&shuffled);
    EXPECT_EQ(shuffled, ordered);
  }
}

// The same form of argument is split or kept whole depending on what is on disk: "maps" exists and
// is a folder with an empty prefix, while "nothing" does not exist and becomes a prefix in its
// parent. This is why the folder is made before the table is walked. Without a slash the folder is
// ".", and for "/sm_" the root must stay "/" and not shrink to an empty string.
TEST(MapFolders, ArgumentIsAFolderOrAFolderAndPrefix) {
  TempDir dir;
  mkdir((dir / "maps").c_str(), 0755);
  struct Case {
    std::string argument, folder, prefix;
  };
  const std::vector<Case> cases = {
      {dir / "maps", dir / "maps", ""},
      {dir / "maps/", dir / "maps/", ""},
      {dir / "maps/sm_", dir / "maps", "sm_"},
      {dir / "nothing", dir.path(), "nothing"},
      {"sm_", ".", "sm_"},
      {"/sm_", "/", "sm_"},
  };
  for (const Case& c : cases) {
    const MapFolder f = parseMapFolder(c.argument);
    EXPECT_EQ(f.dir, c.folder) << c.argument;
    EXPECT_EQ(f.prefix, c.prefix) << c.argument;
  }
}

TEST(MapFolders, ListsImagesWithThePrefixInNaturalOrder) {
  TempDir dir;
  // The names include several that must be dropped: a text file, a hidden file, and "png", which
  // has no extension at all. "1.JPG" must be kept, so the extension is matched without regard to
  // case.
  for (const char* name : {"10.png", "2.png", "1.JPG", "3.jpeg", "4.tif", "notes.txt", ".5.png",
                           "sm_00010.png", "sm_00002.png", "fixations_00002.png", "png"})
    touch(dir / name);
  mkdir((dir / "6.png").c_str(), 0755);  // a folder is not a map
  struct Case {
    std::string prefix;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"",
       {"1.JPG", "2.png", "3.jpeg", "4.tif", "10.png", "fixations_00002.png", "sm_00002.png",
        "sm_00010.png"}},
      {"sm_", {"sm_00002.png", "sm_00010.png"}},
      {"fixations_", {"fixations_00002.png"}},
      {"x", {}},
  };
  // The prefix "x" matches nothing and still returns true with an empty list: no match is not an
  // error at this level, unlike a folder that cannot be read.
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    std::string err;
    ASSERT_TRUE(listMapFiles({dir.path(), c.prefix}, &paths, &err)) << err;
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back(dir / name);
    EXPECT_EQ(paths, expected) << "prefix " << c.prefix;
  }
  std::vector<std::string> paths;
  std::string err;
  EXPECT_FALSE(listMapFiles({dir / "missing", ""}, &paths, &err));
  EXPECT_EQ(err, "Cannot read folder " + (dir / "missing") + ": No such file or directory");
}

// The key is what lets "sm_00012.png" and a file of another prefix meet on "00012". Leading zeros
// stay, since it is text and not a number. In "a.b/frame" the dot belongs to the folder, so a
// search for the extension must not reach past the last slash.
TEST(MapFolders, FrameKeyDropsPrefixAndExtension) {
  EXPECT_EQ(frameKey("out/maps/sm_00012.png", "sm_"), "00012");
  EXPECT_EQ(frameKey("fixation/0001.png", ""), "0001");
  EXPECT_EQ(frameKey("a.b/frame", ""), "frame");
}

TEST(GreyMaps, EveryDepthKeepsItsPrecisionColourBecomesGrey) {
  TempDir dir;
  cv::Mat grey16(1, 6, CV_16UC1);
  // Values chosen to expose a pass through 8 bits: divided by 257, 128 and 129 would round to 0
  // and 1, and 257 * 7 + 128 would lose its remainder. The expected column holds them unchanged,
  // 25700 and 1927 among them.
  const uint16_t values16[] = {0, 128, 129, 257 * 100, 65535, 257 * 7 + 128};
  for (int i = 0; i < 6; ++i) grey16.at<uint16_t>(0, i) = values16[i];
  cv::Mat colour(1, 3, CV_8UC3);
  // OpenCV stores colour as blue, green, red, so {0, 0, 255} is red and gives 0.299 * 255 = 76.2,
  // stored as 76. The mixed pixel has R 30, G 200, B 10: 8.97 + 117.4 + 1.14 = 127.51, stored as
  // 128.
  colour.at<cv::Vec3b>(0, 0) = {0, 0, 255};    // red
  colour.at<cv::Vec3b>(0, 1) = {255, 0, 0};    // blue
  colour.at<cv::Vec3b>(0, 2) = {10, 200, 30};  // mixed
  // Green 255 gives 149.7, so 150. The alpha of 7 must have no influence: weighting or blending by
  // it would yield a far darker value.
  cv::Mat colourAlpha(1, 1, CV_8UC4, cv::Scalar(0, 255, 0, 7));
  cv::Mat colour16(1, 1, CV_16UC3, cv::Scalar(1000, 20000, 65535));
  const cv::Mat float32 = (cv::Mat_<float>(1, 4) << 0.f, 1e-9f, 0.3333333f, 1234.5f);
  const cv::Mat float64 = (cv::Mat_<double>(1, 3) << 0.1, 1.0 / 3, -2.5);
  struct Case {
    std::string name;
    cv::Mat stored;
    int type;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"grey8.png", (cv::Mat_<uchar>(1, 3) << 0, 17, 255), CV_8UC1, {0, 17, 255}},
      // 16-bit values as they are, no longer cut to 8 bits.
      {"grey16.png", grey16, CV_16UC1, {0, 128, 129, 25700, 65535, 1927}},
      {"grey16.tiff", grey16, CV_16UC1, {0, 128, 129, 25700, 65535, 1927}},
      // 0.299 R + 0.587 G + 0.114 B, rounded as the library does at 8 bits.
      {"colour.png", colour, CV_8UC1, {76, 29, 128}},
      {"alpha.png", colourAlpha, CV_8UC1, {150}},
      {"grey.bmp", (cv::Mat_<uchar>(1, 2) << 3, 250), CV_8UC1, {3, 250}},
      {"grey.pgm", (cv::Mat_<uchar>(1, 2) << 4, 251), CV_8UC1, {4, 251}},
      // Deeper colour: the same weights, in double, not rounded.
      {"colour16.png", colour16, CV_64FC1, {0.114 * 1000 + 0.587 * 20000 + 0.299 * 65535}},
      {"float32.tiff", float32, CV_32FC1, {0, 1e-9f, 0.3333333f, 1234.5f}},
      {"float64.tiff", float64, CV_64FC1, {0.1, 1.0 / 3, -2.5}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cv::imwrite(dir / c.name, c.stored)) << c.name;
    cv::Mat map;
    std::string err;
    ASSERT_TRUE(readGreyMap(dir / c.name, &map, &err)) << err;
    ASSERT_EQ(map.type(), c.type) << c.name;
    ASSERT_EQ(map.total(), c.expected.size()) << c.name;
    cv::Mat values;
    // Each depth in the table converts to double without loss, so one comparison serves them all.
    // The type is checked before this, because after the conversion a map returned at the wrong
    // depth could still show the right numbers.
    map.convertTo(values, CV_64F);
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_DOUBLE_EQ(values.at<double>(0, static_cast<int>(i)), c.expected[i])
          << c.name << " pixel " << i;
  }
}

TEST(GreyMaps, NumpyArraysPerFrameOrPerVideo) {
  TempDir dir;
  const cv::Mat f32 = (cv::Mat_<float>(2, 3) << 0.5f, 1, 2, 3, 4, 1e-7f);
  const cv::Mat f64 = (cv::Mat_<double>(2, 3) << 0.1, 0.2, 0.3, 0.4, 0.5, 1.0 / 3);
  const cv::Mat u16 = (cv::Mat_<uint16_t>(2, 3) << 0, 1, 2, 65535, 300, 7);
  const cv::Mat u8 = (cv::Mat_<uchar>(2, 3) << 0, 1, 2, 255, 30, 7);
  int n = 0;
  // One array per supported value type. The values 1e-7f, 1.0 / 3 and 65535 would change if a
  // reader went through a narrower type, and a maximum difference of 0 demands equality at each
  // pixel.
  for (const cv::Mat& m : {f32, f64, u16, u8}) {
    const std::string path = dir / ("frame" + std::to_string(n++) + ".npy");
    testing_support::writeNpy(path, {m});
    cv::Mat map;
    std::string err;
    ASSERT_TRUE(readGreyMap(path, &map, &err)) << err;
    EXPECT_EQ(map.type(), m.type());
    EXPECT_EQ(cv::norm(map, m, cv::NORM_INF), 0) << path;
  }
  // A whole video: its frames, in order, are the maps of the folder.
  mkdir((dir / "video").c_str(), 0755);
  testing_support::writeNpy(dir / "video/clip.npy", {f32, f32 * 2, f32 * 3});
  std::vector<std::string> paths;
  std::vector<MapFrame> frames;
  std::string err;
  // Listing takes two steps: listMapFiles gives one path for the clip, then listMapFrames expands
  // it into three entries. Frame names carry a zero-based index, "clip.npy[0]" to "clip.npy[2]",
  // and the factor t + 1 in the comparison shows that the order within the array is kept.
  ASSERT_TRUE(listMapFiles({dir / "video", ""}, &paths, &err)) << err;
  ASSERT_TRUE(listMapFrames(paths, &frames, &err)) << err;
  ASSERT_EQ(frames.size(), 3u);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(frames[t].name(), "clip.npy[" + std::to_string(t) + "]");
    cv::Mat map;
    ASSERT_TRUE(readGreyMap(frames[t], &map, &err)) << err;
    EXPECT_EQ(cv::norm(map, f32 * (t + 1), cv::NORM_INF), 0);
  }
  cv::Mat oneMap;
  // Given where one map is expected, a whole video is refused, not read as
  // its first frame (a .mat file is refused alike); a video of one frame is
  // that map.
  EXPECT_FALSE(readGreyMap(dir / "video/clip.npy", &oneMap, &err));
  EXPECT_EQ(err,
            "Map file " + (dir / "video/clip.npy") + ": holds a video of 3 frames, not one map");
  std::vector<cv::Point> points;
  cv::Size size;
  EXPECT_FALSE(readFixationMap(dir / "video/clip.npy", false, &points, &size, &err));
  EXPECT_EQ(err,
            "Map file " + (dir / "video/clip.npy") + ": holds a video of 3 frames, not one map");
  testing_support::writeNpy(dir / "one.npy", {f32 * 2});
  ASSERT_TRUE(readGreyMap(dir / "one.npy", &oneMap, &err)) << err;
  EXPECT_EQ(cv::norm(oneMap, f32 * 2, cv::NORM_INF), 0);
  // A video array among other maps: which are the frames?
  testing_support::writeNpy(dir / "video/other.npy", {f32});
  // Listing into the same vector again must replace its contents: had the old path remained, the
  // message below would count 3 maps. The one-frame other.npy counts as a plain map, hence 1 array
  // of a whole video among 2.
  ASSERT_TRUE(listMapFiles({dir / "video", ""}, &paths, &err)) << err;
  EXPECT_FALSE(listMapFrames(paths, &frames, &err));
  EXPECT_EQ(err, (dir / "video") +
                     " holds 1 arrays of whole videos among 2 maps; give one (its "
                     "path, or a prefix)");
  // A small file of many tiny frames costs no memory for each: refused.
  {
    // Builds the file by hand with one frame more than the limit. The header is padded so that the
    // 10 bytes before it, the dictionary, the blanks and the newline end on a multiple of 64: the
    // dictionary has 67 characters, so 50 blanks are added and 10 + 67 + 50 + 1 = 128.
    const std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                             std::to_string(kMaxArrayFrames + 1) + ", 1, 1), }";
    std::string header = dict + std::string(63 - (10 + dict.size()) % 64, ' ') + "\n";
    // The explicit length 8 is needed because the literal contains a zero byte, at which a plain
    // conversion to string would stop. The header length follows as two bytes, low byte first.
    std::string bytes = std::string("\x93NUMPY\x01\x00", 8);
    bytes += static_cast<char>(header.size() & 0xff);
    bytes += static_cast<char>(header.size() >> 8);
    // The values are as long as the shape claims, four bytes for each 1x1 frame, so the size check
    // has nothing to object to and the frame count is the sole reason for refusal.
    bytes += header + std::string(4 * (kMaxArrayFrames + 1), '\0');
    std::ofstream(dir / "many.npy", std::ios::binary) << bytes;
  }
  EXPECT_FALSE(listMapFrames({dir / "many.npy"}, &frames, &err));
  EXPECT_EQ(err, (dir / "many.npy") + " holds 500001 frames, more than the 500000 of a video read");
}

TEST(GreyMaps, NumpyFilesNotReadAreNamedInOneLine) {
  TempDir dir;
  const cv::Mat f32(2, 2, CV_32F, cv::Scalar(1));
  const std::string p = dir / "m.npy";
  // A row is written in one of two ways: through writeNpy with descr as the declared value type,
  // or, when bytes is set, as those raw bytes with descr and frames ignored.
  struct Case {
    std::string descr;
    std::vector<cv::Mat> frames;
    std::string bytes;  // when not empty, the file instead of writeNpy's
    std::string err;
  };
  // A version 1.0 file of the given dictionary and value bytes.
  const auto npy = [](const std::string& dict, size_t valueBytes) {
    // The header is left without padding, so the reader has to go by the length field and not
    // assume an alignment. Apart from the row that is about size, the rows pass as many value
    // bytes as their shape needs, 2 * 2 * 4 = 16 or 4 for a single value, so that the header fault
    // is the one reported.
    const std::string header = dict + "\n";
    return std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(header.size() & 0xFF) +
           static_cast<char>(header.size() >> 8) + header + std::string(valueBytes, '\0');
  };
  const std::string shape22 = "'fortran_order': False, 'shape': (2, 2), ";
  const std::vector<Case> cases = {
      {">f4", {f32}, "", "big-endian values ('>f4'); maps are read little-endian"},
      {"<i4",
       {f32},
       "",
       "values of type '<i4'; maps are uint8, uint16, float32 or float64 "
       "('|u1', '<u2', '<f4', '<f8')"},
      {"", {}, npy("{'descr': '<f4', " + shape22 + "}", 16).substr(0, 30), "header cut short"},
      {"",
       {},
       npy("{'descr': '<f4', 'fortran_order': True, 'shape': (1, 1), }", 4),
       "Fortran order; maps are read in C order"},
      {"",
       {},
       npy("{'descr': '<f4', 'fortran_order': False, 'shape': (4,), }", 16),
       "1 dimensions; maps are H x W, or T x H x W for a video"},
      {"",
       {},
       npy("{'descr': '<f4', " + shape22 + "}", 15),
       "holds 15 bytes of values where its header says 16"},
      {"",
       {},
       npy("{'descr': '<f4', " + shape22 + "'x': 1}", 16),
       "header key 'x' is not one of descr, fortran_order, shape"},
      {"",
       {},
       npy("{'descr': '<f4', " + shape22 + "'descr': '<f4'}", 16),
       "header names 'descr' twice"},
      {"",
       {},
       npy("{'descr': '<f4', 'shape': (2, 2)}", 16),
       "header lacks one of descr, fortran_order, shape"},
      {"", {}, "GIF89a", "not a .npy file"},
  };
  // The same path is overwritten by each row, so the expected message differs between rows only in
  // its reason. The comparison covers the whole string, prefix included.
  for (const Case& c : cases) {
    if (c.bytes.empty()) {
      testing_support::writeNpy(p, c.frames, c.descr);
    } else {
      std::ofstream(p, std::ios::binary) << c.bytes;
    }
    cv::Mat map;
    std::string err;
    EXPECT_FALSE(readGreyMap(p, &map, &err)) << c.err;
    EXPECT_EQ(err, "Map file " + p + ": " + c.err);
  }
  // NaN in a float map is no saliency value.
  cv::Mat nan = f32.clone();
  // Written into a clone because copies of a cv::Mat share their pixels: without it the NaN would
  // also land in f32, and the map of the largest float, cloned from f32 further down, would be
  // refused too.
  nan.at<float>(1, 1) = std::numeric_limits<float>::quiet_NaN();
  testing_support::writeNpy(p, {nan});
  cv::Mat map;
  std::string err;
  EXPECT_FALSE(readGreyMap(p, &map, &err));
  EXPECT_EQ(err, "Map file " + p + " holds NaN or infinite values");
  // The same values go in once more as a TIFF, which is decoded by the image library and not by
  // the .npy reader, so the check for finite values has to cover both routes.
  ASSERT_TRUE(cv::imwrite(dir / "nan.tiff", nan));
  EXPECT_FALSE(readGreyMap(dir / "nan.tiff", &map, &err));
  EXPECT_EQ(err, "Map file " + (dir / "nan.tiff") + " holds NaN or infinite values");
  // The largest float is a finite value, in a .npy or a TIFF.
  cv::Mat largest = f32.clone();
  largest.at<float>(1, 1) = std::numeric_limits<float>::max();
  testing_support::writeNpy(p, {largest});
  EXPECT_TRUE(readGreyMap(p, &map, &err)) << err;
  EXPECT_EQ(map.at<float>(1, 1), std::numeric_limits<float>::max());
  ASSERT_TRUE(cv::imwrite(dir / "largest.tiff", largest));
  EXPECT_TRUE(readGreyMap(dir / "largest.tiff", &map, &err)) << err;
}

// Bytes of a file whose header claims another size: the rest is left as it was.
std::string withSize(std::string bytes, size_t at, const std::string& size) {
  // Overwrites exactly as many bytes as it inserts, so the file length and later offsets stay put.
  // The bytes are taken by value and the caller's copy is untouched. An offset past the end throws
  // std::out_of_range.
  return bytes.replace(at, size.size(), size);
}

// PNG stores its width and height with the most significant byte first, whatever the machine. For
// example 30000 is 0x7530 and becomes the bytes 00 00 75 30.
std::string bigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

TEST(GreyMaps, MapsBeyondTheLargestAreRefusedFromTheirHeader) {
  TempDir dir;
  const cv::Mat small(3, 4, CV_8UC1, cv::Scalar(9));
  std::vector<uchar> png, bmp, pgm, jpeg, tiff;
  cv::imencode(".png", small, png);
  cv::imencode(".bmp", small, bmp);
  cv::imencode(".pgm", small, pgm);
  cv::imencode(".jpg", small, jpeg);
  cv::imencode(".tiff", small, tiff);
  const auto text = [](const std::vector<uchar>& b) { return std::string(b.begin(), b.end()); };
  // Finds the baseline frame header of the JPEG. After the two marker bytes come two of length and
  // one of precision, so height and width start at offset 5, each two bytes with the high byte
  // first: 0x2328 is 9000.
  const size_t sof = text(jpeg).find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  struct Case {
    std::string name, bytes, size;
  };
  // The two limits are tried apart: 20000x2 has few pixels but too long a side, while 8000x8000
  // keeps both sides under 16384 and has 64000000 pixels. In a PNG the width follows the 8-byte
  // signature and 8 bytes of chunk header, hence 16; in a BMP it is at 18, low byte first, so 40
  // 1F is 8000. The pixel data still belongs to a 4x3 image or is a few zeros, so the answer has
  // to come from the header before any decoding.
  const std::vector<Case> cases = {
      {"huge.png", withSize(text(png), 16, bigEndian32(30000) + bigEndian32(30000)), "30000x30000"},
      {"wide.png", withSize(text(png), 16, bigEndian32(20000) + bigEndian32(2)), "20000x2"},
      {"huge.bmp", withSize(text(bmp), 18, std::string("\x40\x1F\0\0\x40\x1F\0\0", 8)),
       "8000x8000"},
      {"huge.pgm", "P5\n# claims a lot\n9000 9000\n255\n" + std::string(12, '\0'), "9000x9000"},
      {"huge.jpg", withSize(text(jpeg), sof + 5, "\x23\x28\x23\x28"), "9000x9000"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    cv::Mat map;
    std::string err;
    EXPECT_FALSE(readGreyMap(dir / c.name, &map, &err)) << c.name;
    EXPECT_EQ(err, "Map file " + (dir / c.name) + " is " + c.size +
                       ", beyond the largest map read (16384 on a side, 33554432 pixels)");
    std::vector<cv::Point> points;
    cv::Size size;
    // Fixation maps must obey the same limit, so a huge header is refused on this route as well.
    EXPECT_FALSE(readFixationMap(dir / c.name, false, &points, &size, &err)) << c.name;
  }
  // Each format's own header gives the size.
  for (const auto& [name, bytes] :
       {std::pair{"png", png}, std::pair{"bmp", bmp}, std::pair{"pgm", pgm}, std::pair{"jpg", jpeg},
        std::pair{"tiff", tiff}}) {
    // The counterpart with unaltered files: cv::Mat takes rows first, so the 3-row, 4-column image
    // must be reported as 4 wide and 3 high. A reader that swapped the two would pass the square
    // cases above and fail here.
    MapFormat format;
    cv::Size size;
    std::string err;
    ASSERT_TRUE(readMapHeader(bytes.data(), bytes.size(), &format, &size, &err)) << name;
    EXPECT_EQ(size, cv::Size(4, 3)) << name;
  }
  const std::string big(12, '\0');
  // This array really holds its 20000 values, so the refusal is due to the side length alone and
  // not to a mismatch between header and file size.
  testing_support::writeNpy(dir / "huge.npy", {cv::Mat(1, 20000, CV_8UC1, cv::Scalar(0))});
  cv::Mat map;
  std::string err;
  EXPECT_FALSE(readGreyMap(dir / "huge.npy", &map, &err));
  EXPECT_EQ(err, "Map file " + (dir / "huge.npy") +
                     ": maps of 20000x1 are beyond the largest map read (16384 on a side, "
                     "33554432 pixels)");
}

TEST(GreyMaps, JpegCutShortIsUnreadableCompleteOnesAreRead) {
  TempDir dir;
  cv::Mat S(64, 80, CV_8UC1);
  // Noise compresses poorly, so the coded pixels make up most of the file and a cut at half its
  // length falls among them and not in the tables at the front.
  cv::randu(S, 0, 255);
  // Baseline and progressive files are both tried, since a progressive one holds several scans and
  // its end cannot be taken to follow the first.
  for (bool progressive : {false, true}) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", S, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
    const std::string bytes(jpeg.begin(), jpeg.end());
    std::ofstream(dir / "whole.jpg", std::ios::binary) << bytes;
    // Bytes after the end marker are no sign of damage, so the marker has to be looked for and not
    // just expected as the last two bytes of the file.
    std::ofstream(dir / "padded.jpg", std::ios::binary) << bytes << std::string(100, '\0');
    std::ofstream(dir / "half.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    // Drops just the two bytes of the end marker. The pixel data is complete, yet the file is
    // refused, because a decoder may fill in missing data without reporting an error.
    std::ofstream(dir / "noend.jpg", std::ios::binary) << bytes.substr(0, bytes.size() - 2);
    cv::Mat map;
    std::string err;
    EXPECT_TRUE(readGreyMap(dir / "whole.jpg", &map, &err)) << err;
    EXPECT_TRUE(readGreyMap(dir / "padded.jpg", &map, &err)) << err;
    for (const char* name : {"half.jpg", "noend.jpg"}) {
      EXPECT_FALSE(readGreyMap(dir / name, &map, &err)) << name << " " << progressive;
      EXPECT_EQ(err, "Map file cannot be read: " + (dir / name) +
                         " (a JPEG without its end: cut short?)");
    }
  }
}

TEST(GreyMaps, UnreadableFilesAreNamed) {
  TempDir dir;
  touch(dir / "text.png", "not an image");
  ASSERT_TRUE(cv::imwrite(dir / "int.tiff", cv::Mat(2, 2, CV_32SC1, cv::Scalar(5))));
  mkdir((dir / "folder.png").c_str(), 0755);
  // Opening a FIFO for reading normally waits until something writes to it. The readers must
  // therefore find out the kind of file before they open it, or this test would hang instead of
  // failing.
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
  struct Case {
    std::string name, err;
  };
  const std::vector<Case> cases = {
      {"missing.png", "Map file cannot be read: " + (dir / "missing.png")},
      {"text.png", "Map file cannot be read: " + (dir / "text.png")},
      {"int.tiff", "Map file " + (dir / "int.tiff") +
                       " has 32-bit signed integer pixels; maps are 8- or 16-bit unsigned, or "
                       "float"},
      {"folder.png", "Map file cannot be read: " + (dir / "folder.png") + " (not a regular file)"},
      {"fifo.png", "Map file cannot be read: " + (dir / "fifo.png") + " (not a regular file)"},
  };
  for (const Case& c : cases) {
    cv::Mat map;
    std::string err;
    EXPECT_FALSE(readGreyMap(dir / c.name, &map, &err)) << c.name;
    EXPECT_EQ(err, c.err);
    std::vector<cv::Point> points;
    cv::Size size;
    // Cleared so that the second reader has to set the message itself; otherwise the text left by
    // readGreyMap would satisfy the comparison.
    err.clear();
    EXPECT_FALSE(readFixationMap(dir / c.name, false, &points, &size, &err)) << c.name;
    EXPECT_EQ(err, c.err);
  }
}

TEST(FixationMaps, NonZeroInAnyColourChannelAtTheFilesOwnDepthAlphaIgnored) {
  TempDir dir;
  const std::vector<cv::Point> expected = {{4, 0}, {1, 2}, {3, 2}};  // row-major order
  cv::Mat grey8 = cv::Mat::zeros(3, 5, CV_8UC1), grey16 = cv::Mat::zeros(3, 5, CV_16UC1),
          colour = cv::Mat::zeros(3, 5, CV_8UC3),
          // Opaque everywhere: the alpha channel is no fixation.
      colourAlpha(3, 5, CV_8UC4, cv::Scalar(0, 0, 0, 255)),
          greyAlpha(3, 5, CV_8UC2, cv::Scalar(0, 255));
  // Each image gets its marks in a single channel: green for colour, red for the one with alpha,
  // grey for grey and alpha. A reader that looked at one fixed channel would miss some of them. A
  // cv::Point is x then y, so {4, 0} is the last column of the first row.
  for (const cv::Point& p : expected) {
    grey8.at<uchar>(p) = 255;
    grey16.at<uint16_t>(p) = 1;  // would be 0 at eight bits
    colour.at<cv::Vec3b>(p)[1] = 1;
    colourAlpha.at<cv::Vec4b>(p)[2] = 255;
    greyAlpha.at<cv::Vec2b>(p)[0] = 255;
  }
  testing_support::writeNpy(dir / "grey.npy", {grey8});
  for (const auto& [name, stored] :
       {std::pair{"grey8.png", grey8}, std::pair{"grey16.png", grey16},
        std::pair{"colour.png", colour}, std::pair{"rgba.png", colourAlpha},
        std::pair{"grey.npy", cv::Mat()}}) {
    // An empty matrix stands for the .npy file, which is already on disk and which cv::imwrite
    // could not produce.
    if (!stored.empty()) {
      ASSERT_TRUE(cv::imwrite(dir / name, stored));
    }
    std::vector<cv::Point> points;
    cv::Size size;
    std::string err;
    // 3 of 15 pixels: dense, taken knowingly (an opaque alpha would make all 15).
    ASSERT_TRUE(readFixationMap(dir / name, true, &points, &size, &err)) << err;
    EXPECT_EQ(points, expected) << name;
    EXPECT_EQ(size, cv::Size(5, 3)) << name;
  }
  // Grey and alpha, as a PNG stores it (the library writes no such file).
  std::vector<cv::Point> points;
  cv::Size size;
  std::string err;
  const std::string greyAlphaPng = dir / "grey_alpha.png";
  {
    // 5x3, colour type 4 (grey + alpha), 8 bits, stored without compression.
    std::vector<uchar> raw;
    for (int y = 0; y < 3; ++y) {
      // Each PNG row starts with a filter byte, 0 meaning that the row is stored unfiltered. With
      // five pairs of grey and alpha a row takes 11 bytes, 33 for the image.
      raw.push_back(0);
      for (int x = 0; x < 5; ++x) {
        raw.push_back(greyAlpha.at<cv::Vec2b>(y, x)[0]);
        raw.push_back(greyAlpha.at<cv::Vec2b>(y, x)[1]);
      }
    }
    ASSERT_TRUE(testing_support::writeGreyAlphaPng(greyAlphaPng, 5, 3, raw));
  }
  ASSERT_TRUE(readFixationMap(greyAlphaPng, true, &points, &size, &err)) << err;
  EXPECT_EQ(points, expected);
}

TEST(FixationMaps, DensityMapGivenAsFixationsIsNamedUnlessAccepted) {
  TempDir dir;
  // 8 of 100 pixels: 8 %, beyond 5 %.
  cv::Mat dense = cv::Mat::zeros(10, 10, CV_8UC1);
  // Marks on the diagonal give distinct pixels, so the loop count over 100 pixels is the
  // percentage itself. The sparse map sits exactly on the limit of 5 %, which fixes the comparison
  // as "more than" and not "at least".
  for (int i = 0; i < 8; ++i) dense.at<uchar>(i, i) = 255;
  cv::Mat sparse = cv::Mat::zeros(10, 10, CV_8UC1);
  for (int i = 0; i < 5; ++i) sparse.at<uchar>(i, i) = 255;  // 5 % is still fixations
  ASSERT_TRUE(cv::imwrite(dir / "dense.png", dense));
  ASSERT_TRUE(cv::imwrite(dir / "sparse.png", sparse));
  std::vector<cv::Point> points;
  cv::Size size;
  std::string err;
  EXPECT_FALSE(readFixationMap(dir / "dense.png", false, &points, &size, &err));
  EXPECT_EQ(err, "Fixation map " + (dir / "dense.png") +
                     " marks 8 % of its pixels as fixations, more than 5 %: a density map? "
                     "(--dense-fixations takes it as it is)");
  // The same file with the flag set: accepting a dense map lifts the refusal and nothing else, so
  // all 8 marked pixels come back.
  ASSERT_TRUE(readFixationMap(dir / "dense.png", true, &points, &size, &err)) << err;
  EXPECT_EQ(points.size(), 8u);
  ASSERT_TRUE(readFixationMap(dir / "sparse.png", false, &points, &size, &err)) << err;
  EXPECT_EQ(points.size(), 5u);
}

TEST(MapFolders, KindsOfMapAndTheirFrameNumbers) {
  TempDir dir;
  mkdir((dir / "vistrel").c_str(), 0755);
  for (const char* kind : {"sm_", "contrast_", "distribution_", "faces_", "motion_"})
    for (const char* n : {"00000", "00001"})
      touch(dir / (std::string("vistrel/") + kind + n + ".png"));
  mkdir((dir / "plain").c_str(), 0755);
  for (const char* name : {"0001.png", "0002.png", "10.png", "readme.txt", "cover.png"})
    touch(dir / (std::string("plain/") + name));
  std::vector<std::string> kinds;
  std::string err;
  // A kind is the part of a map's name before its frame number, reported once however many frames
  // share it, in sorted order. Names that are a bare number give the empty kind, which is not the
  // same as finding none. The second call reuses the vector and must replace its contents.
  ASSERT_TRUE(listMapKinds(dir / "vistrel", &kinds, &err)) << err;
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"contrast_", "distribution_", "faces_", "motion_", "sm_"}));
  ASSERT_TRUE(listMapKinds(dir / "plain", &kinds, &err)) << err;
  EXPECT_EQ(kinds, std::vector<std::string>{""});  // cover.png has no number: no kind
  EXPECT_FALSE(listMapKinds(dir / "missing", &kinds, &err));

  // The number is the last run of digits in the file name, without folder or extension:
  // "frame12_v2.png" gives 2 and "a/b7/cover.png" gives -1, as the 7 is in a folder. The 19-digit
  // name also gives -1 although its value would fit in int64_t, so the accepted length stops short
  // of what the type can hold.
  const std::vector<std::pair<std::string, int64_t>> numbers = {{"maps/sm_00012.png", 12},
                                                                {"0001.png", 1},
                                                                {"frame12_v2.png", 2},
                                                                {"a/b7/cover.png", -1},
                                                                {"000.tif", 0},
                                                                {"1234567890123456789.png", -1},
                                                                {"x.npy", -1},
                                                                {"v2/clip_0042.npy", 42}};
  for (const auto& [path, n] : numbers) EXPECT_EQ(frameNumber(path), n) << path;

  struct Case {
    std::string argument, dir, prefix;
  };
  // This folder has to exist: "odd:name" and "out:sm_" have the same form, and only the disk tells
  // a colon in a name from a separator. Unlike parseMapFolder, a missing path without a colon,
  // such as "out", stays whole as the folder.
  mkdir((dir / "odd:name").c_str(), 0755);
  const std::vector<Case> cases = {
      {dir / "out:sm_", dir / "out", "sm_"},    {dir / "out", dir / "out", ""},
      {dir / "odd:name", dir / "odd:name", ""},  // an existing folder, colon or not
      {dir / "a:b/c", dir / "a:b/c", ""},        // the text after ":" holds a "/"
      {dir / "out:", dir / "out", ""},
  };
  for (const Case& c : cases) {
    const MapFolder f = parseRootAndPrefix(c.argument);
    EXPECT_EQ(f.dir, c.dir) << c.argument;
    EXPECT_EQ(f.prefix, c.prefix) << c.argument;
  }
}

TEST(Datasets, VideosOfBothLayoutsAndThoseOnOneSide) {
  TempDir dir;
  // Parents come before their children in the list, because mkdir creates a single level and its
  // result is not checked here.
  for (const char* folder :
       {"pred", "pred/v10", "pred/v2", "pred/v3", "pred/v3/maps", "pred/only_pred",
        "pred/only_pred/maps", "pred/batch", "pred/.hidden", "gt", "gt/v10", "gt/v10/fixation",
        "gt/v10/maps", "gt/v2", "gt/v3", "gt/v3/fixation", "gt/only_gt"})
    mkdir((dir / folder).c_str(), 0755);
  touch(dir / "pred/v10/0001.png");
  touch(dir / "pred/only_pred/maps/sm_00000.png");
  // A folder without maps (a batch's bookkeeping, a failed run) is no video.
  touch(dir / "pred/batch/todo.tsv");
  touch(dir / "pred/not_a_video.png");
  DatasetVideos videos;
  std::string err;
  // Pairs the subfolders by name. v2 is listed though its prediction folder is empty, because the
  // ground truth has it too; only_pred is reported because it holds a map in its maps/; batch
  // holds none and appears nowhere. Hidden folders and plain files are skipped.
  ASSERT_TRUE(listDatasetVideos({dir / "pred", ""}, dir / "gt", &videos, &err)) << err;
  ASSERT_EQ(videos.videos.size(), 3u);
  struct Expected {
    std::string name, prediction, fixations, density;
  };
  // Shows how the layouts resolve. v10 has a map directly in its prediction folder, while v3 has
  // none there and falls back to maps/. On the ground-truth side a fixation/ subfolder is used
  // when present, else the video's folder itself, and density stays empty without a maps/ folder.
  // The order is natural, with v10 after v3.
  const std::vector<Expected> expected = {
      {"v2", dir / "pred/v2", dir / "gt/v2", ""},
      {"v3", dir / "pred/v3/maps", dir / "gt/v3/fixation", ""},
      {"v10", dir / "pred/v10", dir / "gt/v10/fixation", dir / "gt/v10/maps"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    const DatasetVideo& v = videos.videos[i];
    EXPECT_EQ(v.name, expected[i].name);
    EXPECT_EQ(v.prediction, expected[i].prediction);
    EXPECT_EQ(v.fixations, expected[i].fixations);
    EXPECT_EQ(v.density, expected[i].density);
  }
  EXPECT_EQ(videos.predictionOnly, std::vector<std::string>{"only_pred"});
  EXPECT_EQ(videos.groundTruthOnly, std::vector<std::string>{"only_gt"});
  // With a prefix: each video's maps of that kind, in its maps/ when the
  // folder has none of them itself.
  touch(dir / "pred/v3/maps/sm_00000.png");
  // The prediction is now a folder and prefix in one string, the form parseMapFolder takes apart.
  // v2 has neither such maps nor a maps/ folder, so its own folder is kept. The count is again 3,
  // so the lists are refilled and not appended to.
  ASSERT_TRUE(listDatasetVideos({dir / "pred", "sm_"}, dir / "gt", &videos, &err)) << err;
  ASSERT_EQ(videos.videos.size(), 3u);
  EXPECT_EQ(videos.videos[0].prediction, dir / "pred/v2/sm_");
  EXPECT_EQ(videos.videos[1].prediction, dir / "pred/v3/maps/sm_");
  EXPECT_FALSE(listDatasetVideos({dir / "pred", ""}, dir / "nowhere", &videos, &err));
  EXPECT_EQ(err, "Cannot read folder " + (dir / "nowhere") + ": No such file or directory");
}

}  // namespace
}  // namespace vistrel
