#pragma once

// The library's image and video codecs, loaded when first called. Linking
// them would load some two hundred shared libraries (GDAL, GStreamer, FFmpeg,
// camera and GUI libraries) into every program and Python session at start,
// whether or not it ever decodes a JPEG or opens a video; the evaluator reads
// PNG and .npy maps without them. Includes only the library and the standard
// library. Each call gives what the library's own call gives, byte for byte:
// it is that call.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel {

// cv::imdecode(bytes, cv::IMREAD_UNCHANGED): empty when the library cannot
// decode them. Throws cv::Exception when the library's decoder does, or when
// the codecs cannot be loaded.
cv::Mat decodeImage(const std::vector<uint8_t>& bytes);

// cv::imencode(extension, image, *out) (extension as ".png", ".jpg"): false
// when the library declines. Throws as decodeImage.
bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>* out);

// The frame size cv::VideoCapture(path, cv::CAP_FFMPEG) reports for a video,
// and with fps its frame rate (CAP_PROP_FPS); false when it does not open.
// Throws as decodeImage.
bool videoFrameSize(const std::string& path, cv::Size* size, double* fps = nullptr);

// The frames of a video at the given indices (from 0, increasing), read in
// order as cv::VideoCapture(path, cv::CAP_FFMPEG) reads them; an empty Mat
// for a frame the video does not have (all empty when it does not open).
// Throws as decodeImage.
std::vector<cv::Mat> videoFrames(const std::string& path, const std::vector<int>& indices);

// For tests: whether the codecs have been loaded into this process.
bool libraryCodecsLoaded();

}  // namespace vistrel
