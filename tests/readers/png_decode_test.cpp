/*
 * Checks decodePng pixel for pixel against OpenCV's own decoder, then the map readers against
 * OpenCV's reading of the same files. Inputs come from two sources: maps() run through the
 * library's encoder, and PNGs assembled byte by byte with appendChunk and storedZlib where a test
 * must choose the row filters itself. Files decodePng declines must return false with a reason in
 * err. The tests pick entries of maps() by position, so the order in which it fills its list
 * matters.
 */
#include "readers/png_decode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "readers/dataset_reader.h"
#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::sampleFrame;

// A failed encode is recorded without stopping the test, since gtest's ASSERT macros cannot be
// used in a function that returns a value.
std::vector<uint8_t> encode(const cv::Mat& image, const std::vector<int>& params = {}) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".png", image, bytes, params));
  return bytes;
}

// Size and type are compared first because cv::norm needs them equal. The infinity norm is the
// largest difference of any sample, so zero means that every channel of every pixel agrees.
bool identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF) == 0;
}

// The maps the tools write and read, as the library writes them with every
// compression level and filter strategy: grey frames of the sample clips,
// saliency-like maps, 16-bit and colour maps, and sizes down to one pixel.
std::vector<cv::Mat> maps() {
  // Each clip adds four maps in the order grey, blurred, colour, 16-bit, so entries 0, 2 and 3
  // used by other tests are the first clip's grey, colour and 16-bit maps. Add new maps at the end
  // to keep those positions.
  std::vector<cv::Mat> out;
  for (const auto& [clip, index] : std::vector<std::pair<const char*, int>>{
           {"Megamind.avi", 90}, {"vtest.avi", 30}, {"tree.avi", 10}}) {
    const cv::Mat frame = sampleFrame(clip, index);
    cv::Mat grey, blurred;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    out.push_back(grey);
    cv::GaussianBlur(grey, blurred, cv::Size(51, 51), 0);
    out.push_back(blurred);
    out.push_back(frame(cv::Rect(3, 5, 101, 67)).clone());  // colour, odd sizes
    cv::Mat wide;
    // Scaling by 257 alone repeats the grey value in both bytes (1 gives 0x0101), which would hide
    // swapped bytes. Adding 3 makes them differ (0x0104); 255 gives 65535 and saturates there.
    grey.convertTo(wide, CV_16U, 257.0);
    wide += cv::Scalar(3);
    out.push_back(wide);
  }
  out.push_back(cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)));
  out.push_back(cv::Mat(1, 7, CV_16UC1, cv::Scalar(65535)));
  out.push_back(cv::Mat(9, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
  cv::Mat noise(33, 47, CV_8UC1);
  // The upper bound is exclusive, so the noise covers 0 to 255, and the fixed seed repeats it on
  // every run.
  cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
  out.push_back(noise);
  return out;
}

TEST(PngDecode, SameAsTheLibraryOnEveryMapWritten) {
  int index = 0;
  for (const cv::Mat& map : maps()) {
    for (const int level : {0, 1, 9}) {
      for (const int strategy :
           {cv::IMWRITE_PNG_STRATEGY_DEFAULT, cv::IMWRITE_PNG_STRATEGY_FILTERED,
            cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY, cv::IMWRITE_PNG_STRATEGY_RLE,
            cv::IMWRITE_PNG_STRATEGY_FIXED}) {
        const std::vector<uint8_t> bytes =
            encode(map, {cv::IMWRITE_PNG_COMPRESSION, level, cv::IMWRITE_PNG_STRATEGY, strategy});
        cv::Mat own;
        std::string err;
        ASSERT_TRUE(decodePng(bytes, &own, &err)) << "map " << index << ": " << err;
        // IMREAD_UNCHANGED keeps the file's depth and channels; the default flag would turn grey
        // and 16-bit maps into 8-bit colour and the type check would fail.
        EXPECT_TRUE(identical(own, cv::imdecode(bytes, cv::IMREAD_UNCHANGED)))
            << "map " << index << ", level " << level << ", strategy " << strategy;
      }
    }
    ++index;
  }
}

// A PNG is a signature and chunks: length, type, data, checksum.
void appendChunk(std::vector<uint8_t>* png, const std::string& type,
                 const std::vector<uint8_t>& data) {
  // The length counts the data alone, not the type or checksum, and is written high byte first: 13
  // becomes 0, 0, 0, 13.
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png->push_back(static_cast<uint8_t>(n >> s));
  // Type and data are joined because the checksum covers both, but not the length.
  std::vector<uint8_t> typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  png->insert(png->end(), typed.begin(), typed.end());
  // The checksum of a real file written with this chunk.
  uint32_t crc = 0xffffffffu;
  for (const uint8_t b : typed) {
    crc ^= b;
    // CRC-32 one bit at a time, low bit first. 0u - (crc & 1u) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (int s = 24; s >= 0; s -= 8) png->push_back(static_cast<uint8_t>(crc >> s));
}

// The same PNG with a chunk put in before its image data.
std::vector<uint8_t> withChunk(const std::vector<uint8_t>& png, const std::string& type,
                               const std::vector<uint8_t>& data) {
  // IHDR takes 25 bytes: 4 of length, 4 of type, 13 of data and 4 of checksum. The new chunk
  // therefore starts at offset 33, and png must be at least that long with IHDR first.
  std::vector<uint8_t> out(png.begin(), png.begin() + 8 + 25);  // signature and IHDR
  appendChunk(&out, type, data);
  out.insert(out.end(), png.begin() + 8 + 25, png.end());
  return out;
}

TEST(PngDecode, LeavesTheLibraryWhatItIsNotSureOf) {
  const cv::Mat grey = maps()[0];
  const std::vector<uint8_t> good = encode(grey);
  cv::Mat own;
  std::string err;
  ASSERT_TRUE(decodePng(good, &own, &err)) << err;

  // A harmless text chunk is read past; a gamma chunk is the library's.
  EXPECT_TRUE(decodePng(withChunk(good, "tEXt", {'a', 0, 'b'}), &own, &err)) << err;
  EXPECT_TRUE(identical(own, grey));
  EXPECT_FALSE(decodePng(withChunk(good, "gAMA", {0, 0, 0xb1, 0x8f}), &own, &err));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Dropping 20 bytes removes the 12-byte IEND chunk and the 8 bytes before it.
  std::vector<uint8_t> badChecksum = good, truncated(good.begin(), good.end() - 20),
                       trailing = good, notPng = good;
  // Offset 29 is the checksum's first byte, so the header fields themselves stay valid.
  badChecksum[8 + 4 + 4 + 13] ^= 1;  // IHDR's checksum
  trailing.push_back(0);
  notPng[1] = 'Q';
  cv::Mat rgba(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  const Case cases[] = {
      {"checksum", badChecksum},
      {"truncated", truncated},
      {"bytes after the end", trailing},
      {"signature", notPng},
      {"alpha", encode(rgba)},
      {"one bit a pixel", encode(grey > 100, {cv::IMWRITE_PNG_BILEVEL, 1})},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    // Cleared so that a message from an earlier case cannot pass for this one's.
    err.clear();
    EXPECT_FALSE(decodePng(c.bytes, &own, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
}

// A zlib stream of stored (uncompressed) deflate blocks holding data.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  // A stored block holds at most 65535 bytes, so longer data is split and only the last block
  // carries the final flag. The loop body runs once even for empty data, since a deflate stream
  // needs a final block.
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    out.push_back(at + n == data.size() ? 1 : 0);
    // The length and its complement go low byte first: 2800 (0x0AF0) is written F0 0A, then 0F F5.
    out.push_back(static_cast<uint8_t>(n)), out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n)), out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  // Adler-32: b adds up the already updated a, so the order of the two assignments matters. The
  // single byte 1 gives a = 2, b = 2 and the checksum 0x00020002, stored high byte first.
  for (const uint8_t v : data) a = (a + v) % 65521, b = (b + a) % 65521;
  const uint32_t adler = (b << 16) | a;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(adler >> s));
  return out;
}

// Every row filter on every pixel size the reader takes (grey and colour, 8
// and 16 bits), each row of random bytes under its own filter: the library's
// decode of the same file must give the same pixels.
TEST(PngDecode, EveryRowFilterOnEveryPixelSize) {
  cv::RNG rng(29);
  struct Kind {
    int depth, colourType, bytesPerPixel;
  };
  for (const Kind k : {Kind{8, 0, 1}, Kind{16, 0, 2}, Kind{8, 2, 3}}) {
    // At width 1 no pixel has a left neighbour, which the filters must treat as zero.
    for (const uint32_t width : {1u, 2u, 37u}) {
      const uint32_t height = 25;
      std::vector<uint8_t> raw;
      for (uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter byte, so a row is 1 + width * bytesPerPixel bytes; 25
        // rows use each filter five times.
        raw.push_back(static_cast<uint8_t>(y % 5));  // filters 0 to 4 in turn
        for (uint32_t i = 0; i < width * k.bytesPerPixel; ++i)
          raw.push_back(static_cast<uint8_t>(rng.uniform(0, 256)));
      }
      std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      std::vector<uint8_t> header;
      for (const uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<uint8_t>(v >> s));
      // The three zeros are compression method, filter method and no interlacing, completing
      // IHDR's 13 bytes.
      header.insert(header.end(),
                    {static_cast<uint8_t>(k.depth), static_cast<uint8_t>(k.colourType), 0, 0, 0});
      appendChunk(&png, "IHDR", header);
      appendChunk(&png, "IDAT", storedZlib(raw));
      appendChunk(&png, "IEND", {});
      cv::Mat own;
      std::string err;
      ASSERT_TRUE(decodePng(png, &own, &err)) << err;
      EXPECT_TRUE(identical(own, cv::imdecode(png, cv::IMREAD_UNCHANGED)))
          << k.depth << "-bit, colour type " << k.colourType << ", width " << width;
    }
  }
}

// The map readers give what the library's reading gave, through either path.
TEST(PngDecode, MapReaderReadsEveryKindAsTheLibrary) {
  testing_support::TempDir dir;
  const cv::Mat grey = maps()[0];
  cv::Mat rgba;
  cv::cvtColor(maps()[2], rgba, cv::COLOR_BGR2BGRA);
  const std::pair<std::string, cv::Mat> files[] = {
      {"grey.png", grey}, {"wide.png", maps()[3]}, {"colour.png", maps()[2]}, {"alpha.png", rgba}};
  for (const auto& [name, image] : files) {
    ASSERT_TRUE(cv::imwrite(dir / name, image));
    cv::Mat expected = cv::imread(dir / name, cv::IMREAD_UNCHANGED);
    // After this conversion expected has one channel, so the four-channel test below cannot also
    // fire.
    if (expected.channels() == 3) cv::cvtColor(expected, expected, cv::COLOR_BGR2GRAY);
    if (expected.channels() == 4) cv::cvtColor(expected, expected, cv::COLOR_BGRA2GRAY);
    // 16-bit maps are read at their own precision.
    cv::Mat map;
    std::string err;
    ASSERT_TRUE(readGreyMap(dir / name, &map, &err)) << name << ": " << err;
    EXPECT_TRUE(identical(map, expected)) << name;
    // Read again because expected may have been turned to grey. Only files with one channel are
    // compared as fixation maps, as cv::findNonZero accepts no others.
    const cv::Mat raw = cv::imread(dir / name, cv::IMREAD_UNCHANGED);
    if (raw.channels() == 1) {
      std::vector<cv::Point> points, expectedPoints;
      cv::Size size;
      ASSERT_TRUE(readFixationMap(dir / name, true, &points, &size, &err)) << name << ": " << err;
      cv::findNonZero(raw, expectedPoints);
      // The vectors are compared element by element, so readFixationMap must also give the points
      // in findNonZero's order.
      EXPECT_EQ(points, expectedPoints) << name;
      EXPECT_EQ(size, raw.size()) << name;
    }
  }
  // The signature is valid but no chunk follows, so there is no image to read and the reader's own
  // error line must come back.
  std::ofstream(dir / "broken.png") << "\x89PNG\r\n\x1a\n and nothing";
  cv::Mat map;
  std::string err;
  EXPECT_FALSE(readGreyMap(dir / "broken.png", &map, &err));
  EXPECT_EQ(err, "Map file cannot be read: " + (dir / "broken.png"));
}

}  // namespace

}  // namespace vistrel
