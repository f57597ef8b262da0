#include "readers/gaze_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <streambuf>
#include <system_error>

#include "readers/dataset_reader.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// The white space that separates tokens, as `in >> std::string` knows it in
// the classic locale.
bool isTokenSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits one token at ';' as repeated std::getline would: a field starts at the
// token's start and after each ';' that is followed by something, so a ';' at
// the very end opens no field. The first three fields make a sample.
void addRecord(const std::string& token, int color, std::vector<POI>* ellipseList) {
  double values[3] = {0, 0, 0};
  int read = 0;
  size_t start = 0;
  while (read < 3 && start < token.size()) {
    size_t end = token.find(';', start);
    if (end == std::string::npos) end = token.size();
    values[read++] = std::atof(token.substr(start, end - start).c_str());
    start = end + 1;
  }
  if (read < 3) return;
  POI record;
  record.ms = values[0];
  record.x = values[1];
  record.y = values[2];
  record.color = color;
  ellipseList->push_back(record);
}

// An open file read through a std::istream. It owns the descriptor, closes it
// when it goes, and keeps the first read error, which a stream would only show
// as an early end.
class FileReader : public std::streambuf {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  int readError() const { return readError_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do {
      n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0 && readError_ == 0) readError_ = errno;
      return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  int readError_ = 0;
  char buffer_[16384];
};

void reportCannotOpen(const std::string& path, const std::string& reason,
                      std::vector<std::string>* messages) {
  // Stored transcripts hold this exact line: keep its wording.
  messages->push_back("Csv file cannot be opened!");
  messages->push_back("Gaze file cannot be opened: " + path + " (" + reason + ")");
}

void reportNotRegular(const std::string& path, std::vector<std::string>* messages) {
  messages->push_back("Gaze file skipped, not a regular file: " + path);
}

}  // namespace

bool isGazeFileName(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, "csv") == 0;
}

bool isGazeFolder(const std::string& dir) {
  std::vector<std::string> gaze, maps;
  std::string err;
  return listGazeFiles(dir, &gaze, &err) && !gaze.empty() &&
         listMapFiles({dir, ""}, &maps, nullptr) && maps.empty() &&
         !fs::is_directory(fs::path(dir) / "fixation");
}

bool listGazeFiles(const std::string& csvPath, std::vector<std::string>* csvPaths,
                   std::string* err) {
  csvPaths->clear();
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(csvPath, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isGazeFileName(name)) names.push_back(std::move(name));
  }
  if (ec) {
    *err = "Gaze folder cannot be opened: " + csvPath;
    return false;
  }
  // std::string compares as unsigned bytes: the order needs no locale.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) csvPaths->push_back((fs::path(csvPath) / name).string());
  return true;
}

namespace {

// Calls fn(token, line) for each white-space separated token of in, with the
// line it starts on. Returns false with err when a token is longer than
// kMaxGazeTokenBytes (nothing after it is read), or when fn returns false
// (fn sets err).
template <typename Fn>
bool forEachToken(std::istream& in, const std::string& source, Fn fn, std::string* err) {
  std::string token;
  size_t line = 1;
  size_t tokenLine = 1;
  char chunk[8192];
  while (true) {
    in.read(chunk, sizeof chunk);
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (isTokenSpace(c)) {
        if (!token.empty() && !fn(token, tokenLine)) return false;
        token.clear();
        if (c == '\n') ++line;
        continue;
      }
      if (token.empty()) tokenLine = line;
      if (token.size() == kMaxGazeTokenBytes) {
        *err = "Gaze file malformed: " + source + " line " + std::to_string(tokenLine) +
               " holds a token longer than " + std::to_string(kMaxGazeTokenBytes) +
               " bytes; rest of the file skipped";
        return false;
      }
      token.push_back(c);
    }
    if (!in) break;
  }
  return token.empty() || fn(token, tokenLine);
}

// A field as a finite decimal number, the whole field taken.
bool parseField(const std::string& field, double* value) {
  if (field.empty() || isTokenSpace(field[0])) return false;
  char* end = nullptr;
  *value = std::strtod(field.c_str(), &end);
  return *end == '\0' && std::isfinite(*value);
}

// The ';'-separated fields of a token.
std::vector<std::string> fieldsOf(const std::string& token) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t end = token.find(';', start);
    fields.push_back(token.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Lost-track samples carry x exactly 0 or -1; they are no position.
bool isLostTrack(double x) { return x == 0 || x == -1; }

}  // namespace

bool readGazeRecords(std::istream& in, const std::string& source, int color,
                     std::vector<POI>* ellipseList, std::string* err) {
  return forEachToken(
      in, source,
      [&](const std::string& token, size_t) {
        addRecord(token, color, ellipseList);
        return true;
      },
      err);
}

GazeCheck readCheckedGazeRecords(std::istream& in, const std::string& source, int color,
                                 cv::Size frame, std::vector<POI>* ellipseList, std::string* err) {
  std::vector<POI> read;
  bool refused = false;
  size_t firstPositionLine = 0;
  bool pixelsOnly = true;
  const auto at = [&source](size_t line) { return source + ":" + std::to_string(line) + ": "; };
  const bool ok = forEachToken(
      in, source,
      [&](const std::string& token, size_t line) {
        const std::vector<std::string> fields = fieldsOf(token);
        double v[3] = {0, 0, 0};
        bool numbers = fields.size() >= 3;
        for (int i = 0; i < 3 && numbers; ++i) numbers = parseField(fields[i], &v[i]);
        if (!numbers) {
          // A title line of words may open the file.
          const auto word = [](const std::string& f) {
            return f.empty() || std::strchr("0123456789+-.", f[0]) == nullptr;
          };
          if (line == 1 && read.empty() && std::all_of(fields.begin(), fields.end(), word))
            return true;
          refused = true;
          for (const char separator : {',', '\t', '|'})
            if (fields.size() < 3 && token.find(separator) != std::string::npos)
              return *err = at(line) + "\"" + token + "\" separates its fields with '" +
                            (separator == '\t' ? std::string("\\t") : std::string(1, separator)) +
                            "': a gaze sample is ms;x;y",
                     false;
          return *err = at(line) + "\"" + token +
                        "\" is not a gaze sample ms;x;y (three numbers separated by ';')",
                 false;
        }
        POI record;
        record.ms = v[0];
        record.x = v[1];
        record.y = v[2];
        record.color = color;
        if (!isLostTrack(record.x)) {
          if (record.x < 0 || record.x > 1e6 || record.y < 0 || record.y > 1e6)
            return refused = true,
                   *err = at(line) + "position " + fields[1] + ";" + fields[2] +
                          " lies outside 0...1000000 (positions are millionths of the frame)",
                   false;
          if (firstPositionLine == 0) firstPositionLine = line;
          pixelsOnly = pixelsOnly && record.x <= frame.width && record.y <= frame.height;
        }
        read.push_back(record);
        return true;
      },
      err);
  if (refused) return GazeCheck::kRefused;
  // Millionths of the frame never all fall in its top-left corner of W x H
  // millionths (under 2 % of each side): such a file holds pixels.
  if (firstPositionLine > 0 && pixelsOnly && !frame.empty())
    return *err = at(firstPositionLine) + "every position lies within 0..." +
                  std::to_string(frame.width) + " x 0..." + std::to_string(frame.height) +
                  ", pixels of the " + std::to_string(frame.width) + "x" +
                  std::to_string(frame.height) +
                  " frame? Positions are millionths of the frame (0...1000000)",
           GazeCheck::kRefused;
  ellipseList->insert(ellipseList->end(), read.begin(), read.end());
  return ok ? GazeCheck::kRead : GazeCheck::kCutShort;
}

namespace {

// Reads one listed gaze file into *ellipseList. Returns false, with the lines
// that say why appended to *messages, when the file is skipped or read only in
// part.
// With check, the file is read as readCheckedGazeRecords reads it, and a
// file that is not such gaze data sets *refusal and adds nothing.
bool loadGazeFile(const std::string& path, int color, const cv::Size* check,
                  std::vector<POI>* ellipseList, std::vector<std::string>* messages,
                  std::string* refusal = nullptr) {
  // The kind is checked before opening: opening a FIFO waits for a writer.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) {
    reportCannotOpen(path, ec.message(), messages);
    return false;
  }
  if (!fs::is_regular_file(status)) {
    reportNotRegular(path, messages);
    return false;
  }
  // Should the entry have been replaced by a FIFO since, O_NONBLOCK keeps the
  // open from waiting, and the check on the open file skips it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reportCannotOpen(path, std::strerror(errno), messages);
    return false;
  }
  FileReader file(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    reportNotRegular(path, messages);
    return false;
  }
  std::istream in(&file);
  std::string err;
  std::vector<POI> read;
  const GazeCheck checked =
      check ? readCheckedGazeRecords(in, path, color, *check, &read, &err) : GazeCheck::kRead;
  if (checked == GazeCheck::kRefused) {
    *refusal = err;
    return false;
  }
  if (checked == GazeCheck::kCutShort ||
      (!check && !readGazeRecords(in, path, color, &read, &err))) {
    ellipseList->insert(ellipseList->end(), read.begin(), read.end());
    messages->push_back(err);
    return false;
  }
  if (file.readError() != 0) {
    ellipseList->insert(ellipseList->end(), read.begin(), read.end());
    messages->push_back("Gaze file cannot be read to its end: " + path + " (" +
                        std::strerror(file.readError()) + ")");
    return false;
  }
  ellipseList->insert(ellipseList->end(), read.begin(), read.end());
  return true;
}

}  // namespace

std::vector<POI> loadGazeRecords(const std::vector<std::string>& csvPaths,
                                 std::vector<std::string>* messages, int* unreadFiles) {
  std::vector<POI> ellipseList;
  int unread = 0;
  for (size_t i = 0; i < csvPaths.size(); ++i) {
    if (!loadGazeFile(csvPaths[i], static_cast<int>(10 * i), nullptr, &ellipseList, messages))
      ++unread;
  }
  if (unreadFiles) *unreadFiles = unread;
  return ellipseList;
}

bool loadCheckedGazeRecords(const std::vector<std::string>& csvPaths, cv::Size frame,
                            std::vector<POI>* ellipseList, std::vector<std::string>* messages,
                            int* unreadFiles, std::string* err) {
  std::vector<POI> list;
  int unread = 0;
  for (size_t i = 0; i < csvPaths.size(); ++i) {
    std::string refusal;
    if (!loadGazeFile(csvPaths[i], static_cast<int>(10 * i), &frame, &list, messages, &refusal))
      ++unread;
    if (!refusal.empty()) return *err = refusal, false;
  }
  if (unreadFiles) *unreadFiles = unread;
  *ellipseList = std::move(list);
  return true;
}

}  // namespace vistrel
