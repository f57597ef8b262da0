#include "readers/gaze_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <streambuf>
#include <system_error>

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

bool readGazeRecords(std::istream& in, const std::string& source, int color,
                     std::vector<POI>* ellipseList, std::string* err) {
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
        if (!token.empty()) addRecord(token, color, ellipseList);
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
  if (!token.empty()) addRecord(token, color, ellipseList);
  return true;
}

namespace {

// Reads one listed gaze file into *ellipseList. Returns false, with the lines
// that say why appended to *messages, when the file is skipped or read only in
// part.
bool loadGazeFile(const std::string& path, int color, std::vector<POI>* ellipseList,
                  std::vector<std::string>* messages) {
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
  if (!readGazeRecords(in, path, color, ellipseList, &err)) {
    messages->push_back(err);
    return false;
  }
  if (file.readError() != 0) {
    messages->push_back("Gaze file cannot be read to its end: " + path + " (" +
                        std::strerror(file.readError()) + ")");
    return false;
  }
  return true;
}

}  // namespace

std::vector<POI> loadGazeRecords(const std::vector<std::string>& csvPaths,
                                 std::vector<std::string>* messages, int* unreadFiles) {
  std::vector<POI> ellipseList;
  int unread = 0;
  for (size_t i = 0; i < csvPaths.size(); ++i) {
    if (!loadGazeFile(csvPaths[i], static_cast<int>(10 * i), &ellipseList, messages)) ++unread;
  }
  if (unreadFiles) *unreadFiles = unread;
  return ellipseList;
}

}  // namespace vistrel
