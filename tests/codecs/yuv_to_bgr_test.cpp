#include "codecs/yuv_to_bgr.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <functional>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

using testing_support::dataFile;

// Every frame of a clip as libavcodec decodes it (the decoder OpenCV's
// FFmpeg input opens for it, with its default options), handed to `use`
// before any conversion. False when the clip does not open.
bool decodeClip(const std::string& path, const std::function<void(const AVFrame&)>& use) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  const int stream = avformat_find_stream_info(format, nullptr) < 0
                         ? -1
                         : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = stream < 0 ? nullptr : avcodec_alloc_context3(codec);
  bool ok = decoder != nullptr &&
            avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(decoder, codec, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (bool draining = false; ok;) {
    const int got = avcodec_receive_frame(decoder, frame);
    if (got >= 0) {
      use(*frame);
    } else if (got == AVERROR(EAGAIN) && !draining) {
      if (av_read_frame(format, packet) < 0) {
        draining = true;
        avcodec_send_packet(decoder, nullptr);
      } else {
        if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
      }
    } else {
      break;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return ok;
}

YuvPlanes planesOf(const AVFrame& frame) {
  return {{frame.data[0], frame.data[1], frame.data[2]},
          {frame.linesize[0], frame.linesize[1], frame.linesize[2]},
          frame.width,
          frame.height};
}

// FNV-1a over a frame's bytes, row after row, continuing from `hash`.
uint64_t fnv1a(const cv::Mat& image, uint64_t hash) {
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    for (size_t i = 0; i < image.cols * image.elemSize(); ++i)
      hash = (hash ^ row[i]) * 0x100000001b3ULL;
  }
  return hash;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;

bool isX86_64() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// Every frame of the yuv420p sample clips, converted from the decoder's planes,
// is the frame cv::VideoCapture gives on x86-64, byte for byte; and on any
// machine whose decoder gives x86-64's planes the converted clip is the bytes
// x86-64's library gives (their hash, taken from cv::VideoCapture on x86-64).
// FFmpeg's XVID decoder gives the same planes on arm64 (every frame of
// Megamind.avi, scripts/decode-check.sh); its DIV3 decoder does not (another
// IDCT): vtest.avi's hash holds on x86-64 only.
TEST(Yuv420ToBgr, EveryFrameOfTheClipsAsTheLibraryGivesItOnX86_64) {
  struct Clip {
    const char* name;
    int frames;
    uint64_t x86_64Hash;
    bool samePlanesOnArm64;
  };
  for (const Clip& clip : {Clip{"Megamind.avi", 270, 0xc5faebec7bc40239ULL, true},
                           Clip{"vtest.avi", 795, 0x0bb102ac21a811c3ULL, false}}) {
    SCOPED_TRACE(clip.name);
    cv::VideoCapture cap(dataFile(clip.name), cv::CAP_FFMPEG);
    ASSERT_TRUE(cap.isOpened());
    int frames = 0, differing = 0;
    uint64_t hash = kFnvStart;
    ASSERT_TRUE(decodeClip(dataFile(clip.name), [&](const AVFrame& frame) {
      ASSERT_EQ(frame.format, AV_PIX_FMT_YUV420P);
      cv::Mat own, library;
      yuv420ToBgr(planesOf(frame), own);
      hash = fnv1a(own, hash);
      if (isX86_64()) {
        ASSERT_TRUE(cap.read(library)) << "frame " << frames;
        ASSERT_EQ(own.size(), library.size());
        differing += cv::norm(own, library, cv::NORM_INF) != 0;
      }
      ++frames;
    }));
    EXPECT_EQ(frames, clip.frames);
    // The library's input ends where the decoder's does.
    cv::Mat after;
    if (isX86_64()) {
      EXPECT_FALSE(cap.read(after));
    }
    EXPECT_EQ(differing, 0) << "of " << frames << " frames";
    if (isX86_64() || clip.samePlanesOnArm64) {
      EXPECT_EQ(hash, clip.x86_64Hash);
    }
    std::printf("%s: %d frames, hash %016llx\n", clip.name, frames,
                static_cast<unsigned long long>(hash));
  }
}

// Planes no clip holds (every byte value, odd widths, rows of one pixel pair)
// give what this machine's swscale gives for them, as OpenCV asks it: on
// x86-64 the form the conversion reproduces.
TEST(Yuv420ToBgr, AnyPlanesAsSwscaleOnX86_64) {
  if (!isX86_64()) GTEST_SKIP() << "swscale converts with another form off x86-64";
  std::mt19937 random(28);
  for (const cv::Size size :
       {cv::Size(1, 2), cv::Size(2, 2), cv::Size(3, 4), cv::Size(15, 2), cv::Size(16, 6),
        cv::Size(17, 8), cv::Size(33, 10), cv::Size(256, 256), cv::Size(719, 30)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const int cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
    // Strides as a decoder pads them; every value of each plane in turn.
    const int strides[3] = {size.width + 32, cw + 16, cw + 16};
    std::vector<uint8_t> plane[3];
    for (int p = 0; p < 3; ++p) {
      plane[p].resize(static_cast<size_t>(strides[p]) * (p == 0 ? size.height : ch));
      for (size_t i = 0; i < plane[p].size(); ++i)
        plane[p][i] = size.width == 256 ? static_cast<uint8_t>(i * (p + 1) + (i >> 8) * (2 * p + 1))
                                        : static_cast<uint8_t>(random());
    }
    const YuvPlanes planes = {{plane[0].data(), plane[1].data(), plane[2].data()},
                              {strides[0], strides[1], strides[2]},
                              size.width,
                              size.height};
    cv::Mat own;
    yuv420ToBgr(planes, own);

    SwsContext* sws =
        sws_getContext(size.width, size.height, AV_PIX_FMT_YUV420P, size.width, size.height,
                       AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    // Rows padded as OpenCV's buffer is (32-byte aligned): the SSSE3 form
    // writes whole groups of 16 pixels.
    cv::Mat library(size.height, size.width, CV_8UC3);
    std::vector<uint8_t> buffer(static_cast<size_t>((size.width * 3 + 95) / 32 * 32) * size.height);
    uint8_t* dst[4] = {buffer.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {(size.width * 3 + 95) / 32 * 32, 0, 0, 0};
    const uint8_t* src[4] = {planes.data[0], planes.data[1], planes.data[2], nullptr};
    const int srcStride[4] = {strides[0], strides[1], strides[2], 0};
    sws_scale(sws, src, srcStride, 0, size.height, dst, dstStride);
    sws_freeContext(sws);
    for (int y = 0; y < size.height; ++y)
      std::copy_n(buffer.data() + static_cast<size_t>(y) * dstStride[0], size.width * 3,
                  library.ptr<uint8_t>(y));
    EXPECT_EQ(cv::norm(own, library, cv::NORM_INF), 0);
  }
}

}  // namespace

}  // namespace vistrel
