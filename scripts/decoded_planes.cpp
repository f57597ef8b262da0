// The frames of a video as this machine's FFmpeg decodes them, before any
// conversion to BGR, and as Vistrel's own conversion (codecs/yuv_to_bgr.h)
// turns them into BGR: for scripts/decode-check.sh, which builds it for x86-64
// and for arm64 and compares the two.
//
//   decoded_planes planes|bgr CLIP N OUT [KEY=VALUE ...]
//
// Decodes the first N frames of CLIP's best video stream (every frame when N
// is 0 or more than it has) with libavcodec's default decoder for it, on one thread, and writes
// each frame to OUT one after the other: "planes", every plane of the
// decoder's pixel format, only its visible rows and bytes; "bgr", a yuv420p
// frame's BGR bytes as yuv420ToBgr gives them, row after row (a frame of another
// format as its planes). Prints one line per frame,
// "index pixel-format width x height", and ends with the count. KEY=VALUE
// pairs are decoder options passed to avcodec_open2 (idct=simple, flags=bitexact,
// ...); an unknown key is an error.
//
// Exits 1 with one line on stderr when the clip cannot be read, or OUT cannot
// be written; 2 on a bad command line.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}
#include <cstdio>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <string>

#include "codecs/yuv_to_bgr.h"

namespace {

// The visible bytes of every plane of a decoded frame.
bool writePlanes(const AVFrame& frame, std::ofstream& out) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
    return false;
  int planes = 0;
  for (int c = 0; c < desc->nb_components; ++c) planes = std::max(planes, desc->comp[c].plane + 1);
  for (int p = 0; p < planes; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int w = chroma ? AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w) : frame.width;
    const int h = chroma ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
    int bytes = 0;
    for (int c = 0; c < desc->nb_components; ++c)
      if (desc->comp[c].plane == p) bytes = std::max(bytes, desc->comp[c].step);
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) bytes = 1;
    for (int y = 0; y < h; ++y)
      out.write(reinterpret_cast<const char*>(frame.data[p] + y * frame.linesize[p]),
                static_cast<std::streamsize>(w) * bytes);
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: decoded_planes planes|bgr CLIP N OUT [KEY=VALUE ...]";
  if (argc < 5) {
    std::cerr << usage << "\n";
    return 2;
  }
  const std::string mode = argv[1], clip = argv[2], target = argv[4];
  long frames = -1;
  try {
    frames = std::stol(argv[3]);
  } catch (const std::exception&) {
    frames = -1;
  }
  if ((mode != "planes" && mode != "bgr") || frames < 0) {
    std::cerr << usage << "\n";
    return 2;
  }
  AVDictionary* options = nullptr;
  for (int i = 5; i < argc; ++i) {
    const std::string kv = argv[i];
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << usage << "\n";
      return 2;
    }
    av_dict_set(&options, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 0);
  }
  av_dict_set(&options, "threads", "1", 0);

  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0) {
    std::cerr << "decoded_planes: cannot read " << clip << "\n";
    return 1;
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) {
    std::cerr << "decoded_planes: no video stream this FFmpeg decodes in " << clip << "\n";
    return 1;
  }
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
  if (avcodec_open2(decoder, codec, &options) < 0) {
    std::cerr << "decoded_planes: cannot open the " << codec->name << " decoder\n";
    return 1;
  }
  if (av_dict_count(options) > 0) {
    std::cerr << "decoded_planes: the decoder has no option "
              << av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key << "\n";
    return 2;
  }
  std::ofstream out(target, std::ios::binary);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  long done = 0;
  bool draining = false;
  while (frames == 0 || done < frames) {
    int got = avcodec_receive_frame(decoder, frame);
    if (got == AVERROR(EAGAIN) && !draining) {
      int read = av_read_frame(format, packet);
      if (read < 0) {
        draining = true;
        avcodec_send_packet(decoder, nullptr);
      } else {
        if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
      }
      continue;
    }
    if (got < 0) break;
    if (mode == "bgr" && frame->format == AV_PIX_FMT_YUV420P) {
      cv::Mat bgr;
      vistrel::yuv420ToBgr({{frame->data[0], frame->data[1], frame->data[2]},
                            {frame->linesize[0], frame->linesize[1], frame->linesize[2]},
                            frame->width,
                            frame->height},
                           bgr);
      for (int y = 0; y < bgr.rows; ++y)
        out.write(bgr.ptr<char>(y), static_cast<std::streamsize>(bgr.cols) * 3);
    } else {
      writePlanes(*frame, out);
    }
    if (!out) {
      std::cerr << "decoded_planes: cannot write frame " << done << " to " << target << "\n";
      return 1;
    }
    std::printf("%ld %s %dx%d\n", done,
                av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)), frame->width,
                frame->height);
    ++done;
  }
  std::printf("%ld frames\n", done);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return 0;
}
