#include "readers/dataset_reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "readers/png_decode.h"

namespace vistrel {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The end of the digit run that starts at i.
size_t digitRunEnd(const std::string& s, size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

// Compares two digit runs as numbers: -1, 0 or 1.
int compareNumbers(const std::string& a, size_t aBegin, size_t aEnd, const std::string& b,
                   size_t bBegin, size_t bEnd) {
  while (aBegin + 1 < aEnd && a[aBegin] == '0') ++aBegin;
  while (bBegin + 1 < bEnd && b[bBegin] == '0') ++bBegin;
  const size_t aLength = aEnd - aBegin, bLength = bEnd - bBegin;
  if (aLength != bLength) return aLength < bLength ? -1 : 1;
  const int c = a.compare(aBegin, aLength, b, bBegin, bLength);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Natural comparison without the byte-wise tie-break: -1, 0 or 1.
int compareNatural(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = a[i], cb = b[j];
    if (isDigit(ca) && isDigit(cb)) {
      const size_t aEnd = digitRunEnd(a, i), bEnd = digitRunEnd(b, j);
      if (const int c = compareNumbers(a, i, aEnd, b, j, bEnd)) return c;
      i = aEnd, j = bEnd;
      continue;
    }
    // A digit against another byte: the bytes decide, so numbers sort
    // between the bytes below '0' and those above '9'.
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i, ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool endsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char lower, char c) {
    return std::tolower(static_cast<unsigned char>(c)) == lower;
  });
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The visible entry names of a folder that pass keep(path, name), in natural order.
template <typename Keep>
bool listFolder(const std::string& dir, Keep keep, std::vector<std::string>* names,
                std::string* err) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    if (err) *err = "Cannot read folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  names->clear();
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (keep(joinPath(dir, name), name)) names->push_back(name);
  }
  ::closedir(d);
  sortNatural(names);
  return true;
}

bool unreadable(const std::string& path, std::string* err) {
  if (err) *err = "Map file cannot be read: " + path;
  return false;
}

// Reads an image file as it is stored; false when it is missing or not an image.
bool readImage(const std::string& path, cv::Mat* image, std::string* err) {
  try {
    *image = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    image->release();
  }
  if (image->empty()) return unreadable(path, err);
  if (image->depth() != CV_8U && image->depth() != CV_16U) {
    const int bits = static_cast<int>(image->elemSize1()) * 8;
    if (err)
      *err = "Map file " + path + " has " + std::to_string(bits) + "-bit " +
             (image->depth() == CV_32F || image->depth() == CV_64F ? "float" : "integer") +
             " pixels; maps are 8- or 16-bit";
    return false;
  }
  return true;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
  const int c = compareNatural(a, b);
  return c != 0 ? c < 0 : a < b;
}

void sortNatural(std::vector<std::string>* names) {
  std::sort(names->begin(), names->end(), naturalLess);
}

MapFolder parseMapFolder(const std::string& argument) {
  if (isFolder(argument)) return {argument, ""};
  const size_t slash = argument.rfind('/');
  if (slash == std::string::npos) return {".", argument};
  return {slash == 0 ? "/" : argument.substr(0, slash), argument.substr(slash + 1)};
}

bool isMapFileName(const std::string& name) {
  for (const char* extension : {".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".ppm", ".tif", ".tiff"})
    if (endsWithNoCase(name, extension)) return true;
  return false;
}

bool listMapFiles(const MapFolder& folder, std::vector<std::string>* paths, std::string* err) {
  std::vector<std::string> names;
  const auto keep = [&](const std::string& path, const std::string& name) {
    return name.compare(0, folder.prefix.size(), folder.prefix) == 0 && isMapFileName(name) &&
           isRegularFile(path);
  };
  if (!listFolder(folder.dir, keep, &names, err)) return false;
  paths->clear();
  for (const std::string& name : names) paths->push_back(joinPath(folder.dir, name));
  return true;
}

std::string frameKey(const std::string& path, const std::string& prefix) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool readGreyMap(const std::string& path, cv::Mat* map, std::string* err) {
  cv::Mat image;
  // PNG maps are decoded by our own reader where it can; the library's
  // decode is the same, pixel for pixel.
  if (!readPngFile(path, &image, nullptr) && !readImage(path, &image, err)) return false;
  if (image.channels() == 3) {
    cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, image, cv::COLOR_BGRA2GRAY);
  } else if (image.channels() != 1) {
    return unreadable(path, err);
  }
  // v / 257 never falls on a half, so the rounding of convertTo is exact.
  if (image.depth() == CV_16U) image.convertTo(image, CV_8U, 1.0 / 257);
  *map = image;
  return true;
}

bool readFixationMap(const std::string& path, std::vector<cv::Point>* points, cv::Size* size,
                     std::string* err) {
  cv::Mat image;
  if (!readPngFile(path, &image, nullptr) && !readImage(path, &image, err)) return false;
  if (image.channels() > 1) {
    // A fixation in any channel is a fixation.
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    cv::Mat any = channels[0] != 0;
    for (size_t c = 1; c < channels.size(); ++c) any |= channels[c] != 0;
    image = any;
  }
  points->clear();
  cv::findNonZero(image, *points);
  *size = image.size();
  return true;
}

bool listSubfolders(const std::string& root, std::vector<std::string>* names, std::string* err) {
  return listFolder(
      root, [](const std::string& path, const std::string&) { return isFolder(path); }, names, err);
}

bool listDatasetVideos(const std::string& predictionRoot, const std::string& groundTruthRoot,
                       DatasetVideos* out, std::string* err) {
  std::vector<std::string> predicted, truth;
  if (!listSubfolders(predictionRoot, &predicted, err) ||
      !listSubfolders(groundTruthRoot, &truth, err))
    return false;
  DatasetVideos videos;
  for (const std::string& name : predicted) {
    if (!std::binary_search(truth.begin(), truth.end(), name, naturalLess)) {
      videos.predictionOnly.push_back(name);
      continue;
    }
    DatasetVideo v;
    v.name = name;
    v.prediction = joinPath(predictionRoot, name);
    std::vector<std::string> maps;
    const std::string predictionMaps = joinPath(v.prediction, "maps");
    if (isFolder(predictionMaps) && listMapFiles({v.prediction, ""}, &maps, nullptr) &&
        maps.empty())
      v.prediction = predictionMaps;
    const std::string truthDir = joinPath(groundTruthRoot, name);
    const std::string fixationDir = joinPath(truthDir, "fixation");
    if (isFolder(fixationDir)) {
      v.fixations = fixationDir;
      const std::string densityDir = joinPath(truthDir, "maps");
      if (isFolder(densityDir)) v.density = densityDir;
    } else {
      v.fixations = truthDir;
    }
    videos.videos.push_back(v);
  }
  for (const std::string& name : truth)
    if (!std::binary_search(predicted.begin(), predicted.end(), name, naturalLess))
      videos.groundTruthOnly.push_back(name);
  *out = videos;
  return true;
}

}  // namespace vistrel
