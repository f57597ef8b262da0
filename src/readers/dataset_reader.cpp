/*
 * Finds, orders and decodes saliency, density and fixation maps, and pairs the videos of a
 * prediction root with those of a ground-truth root. Folders are listed through listFolder, whose
 * natural order the pairing later relies on for its binary searches. The listed paths become
 * MapFrame entries in listMapFrames, and readGreyMap turns one entry at a time into a
 * single-channel image. Image files pass through readImage, which checks the size in the header
 * before decoding and the pixel values after, while .npy and .mat files go to their own readers. A
 * failure is a false return with one line of text in err; the functions share no mutable state.
 */
#include "readers/dataset_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <set>

#include "codecs/library_codecs.h"
#include "readers/map_header.h"
#include "readers/mat_file.h"
#include "readers/npy.h"
#include "readers/png_decode.h"

namespace vistrel {

namespace {

// Whether every value of a float map is finite (the largest float is; NaN
// and the infinities are not). Maps of whole numbers always are.
bool allFinite(const cv::Mat& image) {
  if (image.depth() != CV_32F && image.depth() != CV_64F) return true;
  // Channels become extra columns, so one loop covers grey and colour alike. Converting 32-bit
  // floats gives values a new buffer and leaves the caller's image as it was.
  cv::Mat values = image.reshape(1);
  if (image.depth() == CV_32F) values.convertTo(values, CV_64F);
  for (int y = 0; y < values.rows; ++y) {
    const double* row = values.ptr<double>(y);
    for (int x = 0; x < values.cols; ++x)
      if (!std::isfinite(row[x])) return false;
  }
  return true;
}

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
  // Without leading zeros the longer run is the larger number, and runs of equal length compare
  // digit by digit: "0012" against "9" is 2 digits against 1, so 1. Nothing is converted to an
  // integer, so a run of any length cannot overflow.
  const size_t aLength = aEnd - aBegin, bLength = bEnd - bBegin;
  if (aLength != bLength) return aLength < bLength ? -1 : 1;
  const int c = a.compare(aBegin, aLength, b, bBegin, bLength);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Natural comparison without the byte-wise tie-break: -1, 0 or 1.
int compareNatural(const std::string& a, const std::string& b) {
  // Two indices, because equal numbers may take different numbers of bytes: after "007" and "7", i
  // has moved by 3 and j by 1.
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
  // One name ran out first. What is left of the other makes it the later one, so "a" comes before
  // "a1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The suffix must be given in lower case: only the characters of s are lowered before the
// comparison.
bool endsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char lower, char c) {
    return std::tolower(static_cast<unsigned char>(c)) == lower;
  });
}

// An empty folder stands for the working directory and adds no "/", which would turn the name into
// a path from the root.
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A link whose target does not exist: a map that cannot be read, never one
// that is not there.
bool isDanglingLink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself and stat at its target, so the pair is true just for a link
  // that leads nowhere. The second call may overwrite st because the link test has already been
  // made.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0;
}

// The visible entry names of a folder that pass keep(path, name), in natural order.
template <typename Keep>
bool listFolder(const std::string& dir, Keep keep, std::vector<std::string>* names,
                std::string* err) {
  // An empty folder is opened as ".", in step with joinPath, which then gives bare names.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    if (err) *err = "Cannot read folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Cleared after the folder has opened, so a failed listing leaves the caller's names untouched.
  names->clear();
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    // This drops "." and ".." along with the hidden entries.
    if (name.empty() || name[0] == '.') continue;
    if (keep(joinPath(dir, name), name)) names->push_back(name);
  }
  ::closedir(d);
  // readdir promises no order. Callers that search the result with binary_search and naturalLess
  // need it sorted by that same rule.
  sortNatural(names);
  return true;
}

// Returns false so that a caller can report and fail in one return statement.
bool unreadable(const std::string& path, std::string* err) {
  if (err) *err = "Map file cannot be read: " + path;
  return false;
}

std::string sizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

std::string largestMapText() {
  return std::to_string(kMaxMapSide) + " on a side, " + std::to_string(kMaxMapPixels) + " pixels";
}

// The whole of a regular file of at most kMaxMapFileBytes.
bool readFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* err) {
  // Non-blocking, so that a FIFO without a writer is refused, not waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unreadable(path, err);
  struct stat st;
  // The open descriptor is examined, not the path again, so the file that is checked is the file
  // that is read even if the path is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (err) *err = "Map file cannot be read: " + path + " (not a regular file)";
    return false;
  }
  // Checked before the resize below, which allocates as many bytes as the file claims to have.
  if (st.st_size > kMaxMapFileBytes) {
    ::close(fd);
    if (err)
      *err = "Map file " + path + " is " + std::to_string(st.st_size) +
             " bytes, beyond the largest map file read (" + std::to_string(kMaxMapFileBytes) +
             " bytes)";
    return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // read may deliver less than asked for, so it is repeated until the buffer is full. An
  // interrupted call is retried; an error or an early end of file, as when the file shrinks
  // meanwhile, leaves done short and is refused after the loop.
  while (done < bytes->size()) {
    const ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  if (done != bytes->size()) return unreadable(path, err);
  return true;
}

// Reads an image file as it is stored. The one place where map files are
// decoded: the header's size is checked against the largest map first, so a
// small file that claims a huge image is refused before anything is allocated.
bool readImage(const std::string& path, cv::Mat* image, std::string* err) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, &bytes, err)) return false;
  MapFormat format;
  cv::Size size;
  std::string why;  // not shown: "not an image" says enough
  if (!readMapHeader(bytes.data(), bytes.size(), &format, &size, &why))
    return unreadable(path, err);
  // Both limits are inclusive: 16384 x 2048 is exactly 2^25 pixels and passes, while 16384 x 2049
  // is within the side limit but has too many pixels. The product is taken in 64 bits.
  if (size.width > kMaxMapSide || size.height > kMaxMapSide ||
      static_cast<int64_t>(size.width) * size.height > kMaxMapPixels) {
    if (err)
      *err = "Map file " + path + " is " + sizeText(size) + ", beyond the largest map read (" +
             largestMapText() + ")";
    return false;
  }
  // The JPEG decoder fills the missing end of a file cut short with grey.
  if (format == MapFormat::kJpeg && !jpegHasEnd(bytes.data(), bytes.size())) {
    if (err) *err = "Map file cannot be read: " + path + " (a JPEG without its end: cut short?)";
    return false;
  }
  // PNG maps are decoded by our own reader where it can (it declines what it
  // does not handle); the library's decode is the same, pixel for pixel.
  if (format != MapFormat::kPng || !decodePng(bytes, image, nullptr)) {
    // An exception from the library ends as an empty image, so that both ways of failing meet in
    // the one test below.
    try {
      *image = decodeImage(bytes);
    } catch (const cv::Exception&) {
      image->release();
    }
  }
  if (image->empty()) return unreadable(path, err);
  // The depths let through are the ones that toGrey and the callers are written for. elemSize1 is
  // the size of one channel in bytes, so 4 is reported as 32-bit.
  const int depth = image->depth();
  if (depth != CV_8U && depth != CV_16U && depth != CV_32F && depth != CV_64F) {
    const int bits = static_cast<int>(image->elemSize1()) * 8;
    if (err)
      *err = "Map file " + path + " has " + std::to_string(bits) +
             "-bit signed integer pixels; maps are 8- or 16-bit unsigned, or float";
    return false;
  }
  // Needs the decoded pixels, so it comes last. A single NaN would spread into whatever is
  // computed from the map.
  if (!allFinite(*image)) {
    if (err) *err = "Map file " + path + " holds NaN or infinite values";
    return false;
  }
  return true;
}

// The grey of a colour image at its own precision: 8-bit through the
// library's conversion (as Vistrel's maps have always been read), deeper ones
// as doubles with the same weights. Alpha (a 4th or 2nd channel) is ignored.
bool toGrey(const std::string& path, cv::Mat* image, std::string* err) {
  const int channels = image->channels();
  if (channels == 1) return true;
  // Two channels are grey and alpha: the grey is taken out unchanged, with no weighting.
  if (channels == 2) {
    cv::extractChannel(*image, *image, 0);
    return true;
  }
  if (channels != 3 && channels != 4) return unreadable(path, err);
  if (image->depth() == CV_8U) {
    cv::cvtColor(*image, *image, channels == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return true;
  }
  cv::Mat wide;
  // The weights stand in the library's channel order, blue first. With three channels colRange
  // drops the fourth weight, and with four its 0 cancels alpha. A 16-bit pixel of B 1000, G 2000,
  // R 3000 gives 114 + 1174 + 897 = 2185, kept as a double without rounding.
  image->convertTo(wide, CV_MAKETYPE(CV_64F, channels));
  cv::Matx<double, 1, 4> weights(0.114, 0.587, 0.299, 0);
  cv::transform(wide, *image, cv::Mat(weights).colRange(0, channels));
  return true;
}

}  // namespace

// The byte-wise tie-break makes the order strict and total: "01" and "1" are equal as numbers, and
// "01" comes first. So a binary search with this comparison finds a name just when it is the same
// byte for byte.
bool naturalLess(const std::string& a, const std::string& b) {
  const int c = compareNatural(a, b);
  return c != 0 ? c < 0 : a < b;
}

void sortNatural(std::vector<std::string>* names) {
  std::sort(names->begin(), names->end(), naturalLess);
}

MapFolder parseRootAndPrefix(const std::string& argument) {
  // The last colon splits, so "data:v2/model:sm_" gives the folder "data:v2/model" and the prefix
  // "sm_". In "data:v2/model" a "/" follows the colon, which therefore belongs to the path.
  const size_t colon = argument.rfind(':');
  if (isFolder(argument) || colon == std::string::npos ||
      argument.find('/', colon) != std::string::npos)
    return {argument, ""};
  return {argument.substr(0, colon), argument.substr(colon + 1)};
}

MapFolder parseMapFolder(const std::string& argument) {
  if (isFolder(argument)) return {argument, ""};
  const size_t slash = argument.rfind('/');
  if (slash == std::string::npos) return {".", argument};
  // A slash at position 0 is the root folder itself: "/sm_" gives "/" and "sm_", where cutting
  // before the slash would leave an empty folder, meaning the working directory. A path ending in
  // "/" gives an empty prefix.
  return {slash == 0 ? "/" : argument.substr(0, slash), argument.substr(slash + 1)};
}

bool isMapFileName(const std::string& name) {
  for (const char* extension :
       {".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".ppm", ".tif", ".tiff", ".npy", ".mat"})
    if (endsWithNoCase(name, extension)) return true;
  return false;
}

bool listMapFiles(const MapFolder& folder, std::vector<std::string>* paths, std::string* err) {
  std::vector<std::string> names;
  // The name is tested before the file system is asked, which spares a stat for entries that
  // cannot match. Dangling links are kept so that reading them fails with a message, where leaving
  // them out would silently lose a frame.
  const auto keep = [&](const std::string& path, const std::string& name) {
    return name.compare(0, folder.prefix.size(), folder.prefix) == 0 && isMapFileName(name) &&
           (isRegularFile(path) || isDanglingLink(path));
  };
  if (!listFolder(folder.dir, keep, &names, err)) return false;
  paths->clear();
  for (const std::string& name : names) paths->push_back(joinPath(folder.dir, name));
  return true;
}

std::string frameKey(const std::string& path, const std::string& prefix) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name without the prefix is kept whole. The extension is cut at the last dot, so "sm_a.b.png"
  // with prefix "sm_" gives "a.b".
  if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string MapFrame::name() const {
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  return slice < 0 ? file : file + "[" + std::to_string(slice) + "]";
}

std::string MapFrame::shown() const {
  return slice < 0 ? path : path + "[" + std::to_string(slice) + "]";
}

bool listMapFrames(const std::vector<std::string>& paths, std::vector<MapFrame>* frames,
                   std::string* err) {
  // Collected apart from the caller's list, which stays unchanged on failure.
  std::vector<MapFrame> out;
  int arrays = 0;
  for (const std::string& path : paths) {
    // Stays 0 for a file that is a single map; such a file gets slice -1 below.
    int64_t frameCount = 0;  // of a 3-D array: a whole video
    if (endsWithNoCase(path, ".npy")) {
      NpyHeader h;
      if (!readNpyHeader(path, &h, err)) return false;
      if (h.shape.size() == 3) frameCount = h.frames();
    } else if (endsWithNoCase(path, ".mat")) {
      MatArrayInfo info;
      if (!readMatInfo(path, &info, err)) return false;
      if (info.video) frameCount = info.frames;
    }
    if (frameCount == 0) {
      out.push_back({path, -1});
      continue;
    }
    ++arrays;
    // Checked before the loop below, which adds an entry with its own copy of the path for each
    // frame.
    if (frameCount > kMaxArrayFrames) {
      if (err)
        *err = path + " holds " + std::to_string(frameCount) + " frames, more than the " +
               std::to_string(kMaxArrayFrames) + " of a video read";
      return false;
    }
    for (int64_t t = 0; t < frameCount; ++t) out.push_back({path, t});
  }
  // A lone array of 3 frames gives 3 entries, the last with slice 2, and 2 + 1 equals 3. An image
  // listed before it makes 4 entries against 3; one listed after it ends the list with slice -1,
  // so 4 against 0. Testing arrays first keeps an empty list away from out.back().
  if (arrays > 0 && (arrays > 1 || out.size() != static_cast<size_t>(out.back().slice + 1))) {
    const size_t slash = paths[0].rfind('/');
    if (err)
      *err = (slash == std::string::npos ? std::string(".") : paths[0].substr(0, slash)) +
             " holds " + std::to_string(arrays) + " arrays of whole videos among " +
             std::to_string(paths.size()) + " maps; give one (its path, or a prefix)";
    return false;
  }
  *frames = std::move(out);
  return true;
}

bool readGreyMap(const MapFrame& frame, cv::Mat* map, std::string* err, bool* colour) {
  // Set before anything can fail, so arrays and failed reads report no colour.
  if (colour) *colour = false;
  cv::Mat image;
  const bool npy = endsWithNoCase(frame.path, ".npy");
  if (npy || endsWithNoCase(frame.path, ".mat")) {
    if (npy ? !readNpyFrame(frame.path, frame.slice, kMaxMapSide, kMaxMapPixels, &image, err)
            : !readMatFrame(frame.path, frame.slice, kMaxMapSide, kMaxMapPixels, &image, err))
      return false;
    // Arrays do not pass through readImage, so its check for finite values is made here for them.
    if (!allFinite(image)) {
      if (err) *err = "Map file " + frame.shown() + " holds NaN or infinite values";
      return false;
    }
    *map = image;
    return true;
  }
  if (!readImage(frame.path, &image, err)) return false;
  // Colour whose channels differ (grey stored as colour is no colour).
  if (colour && image.channels() >= 3) {
    // Must come before toGrey, which merges the channels. Equal first, second and third planes
    // mean grey stored as colour; a fourth plane, alpha, is not compared.
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    *colour = cv::countNonZero(planes[0] != planes[1]) > 0 ||
              cv::countNonZero(planes[1] != planes[2]) > 0;
  }
  if (!toGrey(frame.path, &image, err)) return false;
  *map = image;
  return true;
}

// Slice -1 asks for the file as a single map.
bool readGreyMap(const std::string& path, cv::Mat* map, std::string* err) {
  return readGreyMap(MapFrame{path, -1}, map, err);
}

bool checkFixationShare(const std::string& what, size_t fixations, size_t pixels,
                        const std::string& accept, std::string* err) {
  // The limit itself is accepted: on a 320 x 180 frame of 57600 pixels, 2880 fixations are exactly
  // 5 % and pass, and 2881 do not.
  const double share = static_cast<double>(fixations) / pixels;
  if (share <= kMaxFixationShare) return true;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.0f", 100 * share);
  *err = what + " marks " + percent +
         " % of its pixels as fixations, more than 5 %: a density map? (" + accept +
         " takes it as it is)";
  return false;
}

bool readFixationMap(const std::string& path, bool dense, std::vector<cv::Point>* points,
                     cv::Size* size, std::string* err) {
  // The image is not turned to grey on the way: an 8-bit pixel with only blue at 1 would have a
  // grey of 0.114, rounded to 0, and its fixation would be lost.
  cv::Mat image;
  if (endsWithNoCase(path, ".npy")) {
    if (!readNpyFrame(path, -1, kMaxMapSide, kMaxMapPixels, &image, err)) return false;
  } else if (endsWithNoCase(path, ".mat")) {
    if (!readMatFrame(path, -1, kMaxMapSide, kMaxMapPixels, &image, err)) return false;
  } else if (!readImage(path, &image, err)) {
    return false;
  }
  const int channels = image.channels();
  if (channels > 1) {
    // A fixation in any colour channel is a fixation; alpha (the 4th channel,
    // or the 2nd of grey and alpha) says nothing about fixations.
    const int colours = channels == 4 ? 3 : channels == 2 ? 1 : channels;
    // Each comparison gives an 8-bit mask of 0 or 255, and the masks of the colour channels are
    // combined with "or". The result has one channel, which findNonZero requires.
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat any = planes[0] != 0;
    for (int c = 1; c < colours; ++c) any |= planes[c] != 0;
    image = any;
  }
  points->clear();
  cv::findNonZero(image, *points);
  // checkFixationShare writes its message without a null test, while err may be null here, so it
  // is given a string of its own.
  std::string refusal;
  if (!dense && !checkFixationShare("Fixation map " + path, points->size(), image.total(),
                                    "--dense-fixations", &refusal)) {
    if (err) *err = refusal;
    // A refused map leaves no points behind, and size is set only on success.
    points->clear();
    return false;
  }
  *size = image.size();
  return true;
}

int64_t frameNumber(const std::string& path) {
  const std::string key = frameKey(path, "");
  // end moves back to just after the last digit and begin to the start of that run. For
  // "sm_00012_b" end is 8 and begin 3; skipping the zeros moves begin to 6, which leaves "12". A
  // run of zeros keeps its last one.
  size_t end = key.size();
  while (end > 0 && !isDigit(key[end - 1])) --end;
  if (end == 0) return -1;
  size_t begin = end;
  while (begin > 0 && isDigit(key[begin - 1])) --begin;
  while (begin + 1 < end && key[begin] == '0') ++begin;
  // Counted without leading zeros. Any number of 18 digits fits in 64 bits, so stoll cannot throw
  // for being out of range.
  if (end - begin > 18) return -1;
  return std::stoll(key.substr(begin, end - begin));
}

bool listMapKinds(const std::string& dir, std::vector<std::string>* kinds, std::string* err) {
  std::vector<std::string> paths;
  if (!listMapFiles({dir, ""}, &paths, err)) return false;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    const std::string key = frameKey(path, "");
    size_t end = key.size();
    while (end > 0 && !isDigit(key[end - 1])) --end;
    // A name without a digit is skipped, whereas "0001" goes on and adds the empty kind.
    if (end == 0) continue;
    while (end > 0 && isDigit(key[end - 1])) --end;
    // What precedes the last run of digits is the kind, earlier digits included: "frame12_v2" is
    // of kind "frame12_v". The set keeps one of each.
    seen.insert(key.substr(0, end));
  }
  kinds->assign(seen.begin(), seen.end());
  // The set is in byte order, so the kinds are sorted again into natural order.
  sortNatural(kinds);
  return true;
}

bool readVideoFrameSize(const std::string& video, cv::Size* size, std::string* err, double* fps) {
  if (!isRegularFile(video)) {
    if (err) *err = "Video " + video + " cannot be read (not a regular file)";
    return false;
  }
  // The same decoder Vistrel reads videos with, so both programs see one size
  // and no other backend probes devices for a file it cannot read.
  cv::Size s;
  bool opened = false;
  // An exception from the library counts as a video that does not open and gets the same message.
  try {
    opened = videoFrameSize(video, &s, fps);
  } catch (const cv::Exception&) {
  }
  if (!opened) {
    if (err) *err = "Video " + video + " cannot be read";
    return false;
  }
  if (s.width <= 0 || s.height <= 0) {
    if (err) *err = "Video " + video + " has no frame size";
    return false;
  }
  // Written as the negation of a range so that a NaN rate, for which both comparisons are false,
  // is refused too. Without fps the rate is not looked at.
  if (fps && !(*fps >= 0.001 && *fps <= 1000)) {
    if (err) *err = "Video " + video + " reports no frame rate";
    return false;
  }
  *size = s;
  return true;
}

bool listSubfolders(const std::string& root, std::vector<std::string>* names, std::string* err) {
  return listFolder(
      root, [](const std::string& path, const std::string&) { return isFolder(path); }, names, err);
}

bool listDatasetVideos(const MapFolder& prediction, const std::string& groundTruthRoot,
                       DatasetVideos* out, std::string* err) {
  const std::string& predictionRoot = prediction.dir;
  // Both lists come sorted by naturalLess, as the binary searches below require.
  std::vector<std::string> predicted, truth;
  if (!listSubfolders(predictionRoot, &predicted, err) ||
      !listSubfolders(groundTruthRoot, &truth, err))
    return false;
  DatasetVideos videos;
  // A folder with no map of the prediction's kind, in itself or in its maps/
  // (a batch's own bookkeeping, a run that failed), is no video's prediction.
  const auto holdsMaps = [&](const std::string& folder) {
    // No err is passed: a folder that cannot be listed counts as holding no maps and does not fail
    // the whole pairing.
    std::vector<std::string> maps;
    for (const std::string& dir : {folder, joinPath(folder, "maps")})
      if (isFolder(dir) && listMapFiles({dir, prediction.prefix}, &maps, nullptr) && !maps.empty())
        return true;
    return false;
  };
  for (const std::string& name : predicted) {
    // Names must match byte for byte: "01" under one root and "1" under the other are two
    // different videos.
    if (!std::binary_search(truth.begin(), truth.end(), name, naturalLess)) {
      if (holdsMaps(joinPath(predictionRoot, name))) videos.predictionOnly.push_back(name);
      continue;
    }
    DatasetVideo v;
    v.name = name;
    v.prediction = joinPath(predictionRoot, name);
    std::vector<std::string> maps;
    const std::string predictionMaps = joinPath(v.prediction, "maps");
    // The inner folder is taken only when the outer one was listed and holds no matching map. If
    // both hold some, or the outer listing fails, the outer folder stays.
    if (isFolder(predictionMaps) &&
        listMapFiles({v.prediction, prediction.prefix}, &maps, nullptr) && maps.empty())
      v.prediction = predictionMaps;
    // Added after the folder has been chosen, because the prefix has to be the last part of the
    // path: parseMapFolder splits "pred/v1/sm_" at its last "/" into folder and prefix, unless a
    // folder of that very name exists.
    if (!prediction.prefix.empty()) v.prediction = joinPath(v.prediction, prediction.prefix);
    const std::string truthDir = joinPath(groundTruthRoot, name);
    const std::string fixationDir = joinPath(truthDir, "fixation");
    // The maps/ folder counts as density only beside a fixation/ folder. Without one, the
    // fixations are looked for in the video's folder itself and density stays empty.
    if (isFolder(fixationDir)) {
      v.fixations = fixationDir;
      const std::string densityDir = joinPath(truthDir, "maps");
      if (isFolder(densityDir)) v.density = densityDir;
    } else {
      v.fixations = truthDir;
    }
    videos.videos.push_back(v);
  }
  // The reverse search finds the videos that have ground truth but no prediction folder; unlike
  // predictionOnly, they are listed whether or not they hold maps.
  for (const std::string& name : truth)
    if (!std::binary_search(predicted.begin(), predicted.end(), name, naturalLess))
      videos.groundTruthOnly.push_back(name);
  *out = videos;
  return true;
}

}  // namespace vistrel
