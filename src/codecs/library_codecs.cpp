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
};

std::atomic<bool> anyLoaded{false};

void* openLibrary(const char* soname) {
  // RTLD_NODELETE: the codecs' own threads and caches outlive any caller.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    CV_Error(cv::Error::StsError,
             std::string("cannot load the library's codecs: ") + (why ? why : soname));
  }
  anyLoaded = true;
  return handle;
}

template <typename F>
F symbol(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) CV_Error(cv::Error::StsError, std::string("the library's codecs lack ") + name);
  return reinterpret_cast<F>(p);
}

// Loaded once per process; a failure is reported to every caller.
template <typename T, typename Load>
const T& once(Load load) {
  static std::mutex mutex;
  static T loaded;
  static bool done = false;
  const std::lock_guard<std::mutex> lock(mutex);
  if (!done) {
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
    v.create = symbol<CaptureCreate>(h, "_ZN2cv12VideoCaptureC1Ev");
    v.destroy = symbol<CaptureDestroy>(h, "_ZN2cv12VideoCaptureD1Ev");
    v.open = symbol<CaptureOpen>(
        h, "_ZN2cv12VideoCapture4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
    v.isOpened = symbol<CaptureIsOpened>(h, "_ZNK2cv12VideoCapture8isOpenedEv");
    v.get = symbol<CaptureGet>(h, "_ZNK2cv12VideoCapture3getEi");
    return v;
  });
}

}  // namespace

cv::Mat decodeImage(const std::vector<uint8_t>& bytes) {
  return codecs().imdecode(bytes, cv::IMREAD_UNCHANGED);
}

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>* out) {
  return codecs().imencode(extension, image, *out, std::vector<int>());
}

bool videoFrameSize(const std::string& path, cv::Size* size) {
  const Video& v = video();
  // The capture lives in storage of its own size, made and unmade by the
  // library's constructor and destructor.
  alignas(cv::VideoCapture) unsigned char capture[sizeof(cv::VideoCapture)];
  v.create(capture);
  struct Destroy {
    const Video& v;
    void* capture;
    ~Destroy() { v.destroy(capture); }
  } destroy{v, capture};
  if (!v.open(capture, path, cv::CAP_FFMPEG) || !v.isOpened(capture)) return false;
  *size = cv::Size(static_cast<int>(v.get(capture, cv::CAP_PROP_FRAME_WIDTH)),
                   static_cast<int>(v.get(capture, cv::CAP_PROP_FRAME_HEIGHT)));
  return true;
}

bool libraryCodecsLoaded() { return anyLoaded; }

}  // namespace vistrel
