/*
 * Compares the project's own encoding, decoding and video size functions with direct OpenCV calls
 * made in the same process. Expected results are computed on the spot, so no stored bytes depend
 * on the OpenCV build. Failing input is covered too: undecodable bytes and files that are no
 * video.
 */
#include "codecs/library_codecs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::dataFile;
using testing_support::sampleFrame;

// The codecs loaded on first use give the bytes and pixels of the library's
// calls that a linked program makes: encodings of a real frame and of
// one-channel maps of each depth the readers take, decoded again.
TEST(LibraryCodecs, EncodeAndDecodeAsTheLinkedLibrary) {
  const cv::Mat frame = sampleFrame("Megamind.avi", 90);
  cv::Mat grey, grey16, float32;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // 257 is 65535 / 255, so grey level 255 becomes 65535 and the full 16-bit range is used; the
  // float map runs from 0 to 1.
  grey.convertTo(grey16, CV_16U, 257);
  grey.convertTo(float32, CV_32F, 1 / 255.0);
  struct Case {
    const char* extension;
    cv::Mat image;
  };
  const std::vector<Case> cases = {{".png", frame},  {".jpg", frame},   {".png", grey},
                                   {".png", grey16}, {".tiff", grey16}, {".tiff", float32},
                                   {".bmp", grey},   {".jpg", grey}};
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.extension) + " of type " + std::to_string(c.image.type());
    std::vector<uint8_t> own;
    std::vector<uchar> linked;
    ASSERT_TRUE(encodeImage(c.extension, c.image, &own)) << what;
    ASSERT_TRUE(cv::imencode(c.extension, c.image, linked)) << what;
    EXPECT_EQ(own, std::vector<uint8_t>(linked.begin(), linked.end())) << what;
    const cv::Mat decoded = decodeImage(own);
    // IMREAD_UNCHANGED keeps depth and channel count; the default flag would turn the 16-bit and
    // float maps into 8-bit colour.
    const cv::Mat expected = cv::imdecode(linked, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), expected.type()) << what;
    EXPECT_EQ(testing_support::differingPixels(decoded, expected), 0) << what;
  }
  // Asked after the loop, since loading waits for the first codec call.
  EXPECT_TRUE(libraryCodecsLoaded());
  EXPECT_TRUE(decodeImage({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}).empty());
}

TEST(LibraryCodecs, VideoFrameSizesAsTheLinkedLibrary) {
  for (const char* clip : {"Megamind.avi", "vtest.avi", "tree.avi"}) {
    cv::Size size;
    ASSERT_TRUE(videoFrameSize(dataFile(clip), &size)) << clip;
    // Naming the FFmpeg backend keeps OpenCV from choosing another one for the expected size.
    cv::VideoCapture capture(dataFile(clip), cv::CAP_FFMPEG);
    EXPECT_EQ(size, cv::Size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                             static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))))
        << clip;
  }
  testing_support::TempDir dir;
  std::ofstream(dir / "not-a-video.avi") << "plain text";
  // A size neither file could give by chance: both failed calls must leave it untouched.
  cv::Size size(7, 7);
  EXPECT_FALSE(videoFrameSize(dir / "not-a-video.avi", &size));
  EXPECT_FALSE(videoFrameSize(dir / "missing.avi", &size));
  EXPECT_EQ(size, cv::Size(7, 7));
}

}  // namespace

}  // namespace vistrel
