/*
 * Calls OpenCV's image and video functions through pointers looked up at run time instead of
 * linking to them. The first call that needs a library opens it and fills a table of pointers,
 * Codecs for images or Video for captures; later calls reuse that table. The public functions are
 * thin calls through these tables, with Capture standing in for a cv::VideoCapture object. Image
 * and video libraries load independently, so decoding a picture does not open the video library.
 */
#include "codecs/library_codecs.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

// The shared objects the build linked against, by their sonames (set by the
// build): the same libraries the programs would otherwise link.
#ifndef VISTREL_IMGCODECS_SONAME
#error "VISTREL_IMGCODECS_SONAME must name the library's image codecs"
#endif
#ifndef VISTREL_VIDEOIO_SONAME
#error "VISTREL_VIDEOIO_SONAME must name the library's video input"
#endif

namespace vistrel {

namespace {

// The library's entry points by their C++ symbol names. Member functions take
// the object as their first argument (the C++ ABI of this platform).
using Imdecode = cv::Mat (*)(const cv::_InputArray&, int);
using Imencode = bool (*)(const std::string&, const cv::_InputArray&, std::vector<uchar>&,
                          const std::vector<int>&);
using CaptureCreate = void (*)(void*);
using CaptureDestroy = void (*)(void*);
using CaptureOpen = bool (*)(void*, const std::string&, int);
using CaptureIsOpened = bool (*)(const void*);
using CaptureGet = double (*)(const void*, int);
using CaptureRead = bool (*)(void*, const cv::_OutputArray&);

// Both tables are filled completely or not kept: a missing symbol throws before once stores the
// result.
struct Codecs {
  Imdecode imdecode = nullptr;
  Imencode imencode = nullptr;
};

struct Video {
  CaptureCreate create = nullptr;
  CaptureDestroy destroy = nullptr;
  CaptureOpen open = nullptr;
  CaptureIsOpened isOpened = nullptr;
  CaptureGet get = nullptr;
  CaptureRead read = nullptr;
};

// Atomic because the image and video loaders hold different mutexes and libraryCodecsLoaded reads
// it with none.
std::atomic<bool> anyLoaded{false};

void* openLibrary(const char* soname) {
  // RTLD_NODELETE: the codecs' own threads and caches outlive any caller.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror clears its message when called, so the text is fetched once and kept; the soname
    // stands in if there is none.
    const char* why = dlerror();
    CV_Error(cv::Error::StsError,
             std::string("cannot load the library's codecs: ") + (why ? why : soname));
  }
  anyLoaded = true;
  return handle;
}

// Nothing checks that F fits the function found: the cast accepts any pointer type. A symbol name
// and its type alias must therefore be changed together, or the call passes its arguments wrongly.
template <typename F>
F symbol(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) CV_Error(cv::Error::StsError, std::string("the library's codecs lack ") + name);
  return reinterpret_cast<F>(p);
}

// Loaded once per process; a failure is reported to every caller.
template <typename T, typename Load>
const T& once(Load load) {
  // These statics exist separately for each pair of T and Load, and each lambda has its own type,
  // so the two tables have their own mutex and flag.
  static std::mutex mutex;
  static T loaded;
  static bool done = false;
  const std::lock_guard<std::mutex> lock(mutex);
  if (!done) {
    // If load throws, done stays false and the lock is released, so the next caller tries again.
    loaded = load();
    done = true;
  }
  return loaded;
}

const Codecs& codecs() {
  return once<Codecs>([] {
    void* h = openLibrary(VISTREL_IMGCODECS_SONAME);
    Codecs c;
    c.imdecode = symbol<Imdecode>(h, "_ZN2cv8imdecodeERKNS_11_InputArrayEi");
    // The mangled name spells out std::string in its __cxx11 form, so the lookup succeeds only in
    // a library built with that string ABI.
    c.imencode = symbol<Imencode>(
        h,
        "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_"
        "InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE");
    return c;
  });
}

const Video& video() {
  return once<Video>([] {
    void* h = openLibrary(VISTREL_VIDEOIO_SONAME);
    Video v;
    // C1 and D1 are the complete-object constructor and destructor, the pair that builds and ends
    // a whole object in given storage.
    v.create = symbol<CaptureCreate>(h, "_ZN2cv12VideoCaptureC1Ev");
    v.destroy = symbol<CaptureDestroy>(h, "_ZN2cv12VideoCaptureD1Ev");
    v.open = symbol<CaptureOpen>(
        h, "_ZN2cv12VideoCapture4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
    v.isOpened = symbol<CaptureIsOpened>(h, "_ZNK2cv12VideoCapture8isOpenedEv");
    v.get = symbol<CaptureGet>(h, "_ZNK2cv12VideoCapture3getEi");
    v.read = symbol<CaptureRead>(h, "_ZN2cv12VideoCapture4readERKNS_12_OutputArrayE");
    return v;
  });
}

}  // namespace

cv::Mat decodeImage(const std::vector<uint8_t>& bytes) {
  // The vector is wrapped as an input array without copying its bytes.
  return codecs().imdecode(bytes, cv::IMREAD_UNCHANGED);
}

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>* out) {
  // A function pointer carries no default arguments, so the empty parameter list, meaning the
  // encoder's defaults, is passed explicitly.
  return codecs().imencode(extension, image, *out, std::vector<int>());
}

namespace {

// A capture of a video file: it lives in storage of its own size, made and
// unmade by the library's constructor and destructor.
class Capture {
 public:
  // Fetching the table comes first, so a failed load throws before the storage is touched.
  explicit Capture(const std::string& path) : v_(video()) {
    v_.create(storage_);
    opened_ = v_.open(storage_, path, cv::CAP_FFMPEG) && v_.isOpened(storage_);
  }
  // Runs whether or not the file opened, since the constructor has built the object either way.
  ~Capture() { v_.destroy(storage_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  bool opened() const { return opened_; }
  double get(int property) const { return v_.get(storage_, property); }
  bool read(cv::Mat* frame) { return v_.read(storage_, *frame); }

 private:
  const Video& v_;
  // Size and alignment come from the OpenCV headers, so they must match the library that is
  // loaded.
  alignas(cv::VideoCapture) unsigned char storage_[sizeof(cv::VideoCapture)];
  bool opened_ = false;
};

}  // namespace

bool videoFrameSize(const std::string& path, cv::Size* size, double* fps) {
  const Capture capture(path);
  // On failure neither *size nor *fps is written.
  if (!capture.opened()) return false;
  if (fps) *fps = capture.get(cv::CAP_PROP_FPS);
  *size = cv::Size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                   static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
  return true;
}

std::vector<cv::Mat> videoFrames(const std::string& path, const std::vector<int>& indices) {
  std::vector<cv::Mat> out(indices.size());
  Capture capture(path);
  if (!capture.opened()) return out;
  cv::Mat frame;
  size_t next = 0;
  // Testing next first stops decoding after the last wanted frame: indices {0, 3} read four
  // frames. An index that repeats or goes back is never matched again, because k only grows, and
  // it and those after it stay empty.
  for (int k = 0; next < indices.size() && capture.read(&frame); ++k)
    if (k == indices[next]) out[next++] = frame.clone();
  return out;
}

bool libraryCodecsLoaded() { return anyLoaded; }

}  // namespace vistrel
