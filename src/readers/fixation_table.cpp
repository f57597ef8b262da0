/*
 * Turns comma-separated text into fixation rows and sorts those rows into per-frame pixel lists.
 * loadFixationTable checks that the path is a regular file and hands a stream to
 * readFixationTable, which pulls lines, splits them, takes column positions from the header and
 * parses each later line by those positions. Results gather in local vectors and reach the caller
 * only once the whole input has passed. tablePointsPerFrame is a separate later step that relies
 * on the 0-based frame numbers the reader produces.
 */
#include "readers/fixation_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace vistrel {

namespace {

// kEnd means not even a line break was left to read, so an empty line is still kLine, and so is a
// last line without a line break.
enum class LineRead { kLine, kTooLong, kEnd };

// Reads one line without its line break into *line, at most
// kMaxFixationTableLineBytes of it; a longer line is consumed up to its end.
LineRead readLine(std::istream& in, std::string* line) {
  line->clear();
  std::streambuf* buf = in.rdbuf();
  bool any = false, tooLong = false;
  for (;;) {
    // Kept as an int so that a byte 0xFF stays distinct from end of file.
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    // One byte over the limit is stored because it may be a carriage return: 4096 bytes plus "\r"
    // store 4097, drop to 4096 below and pass. Bytes beyond that are read but not stored, so
    // memory stays bounded.
    if (line->size() < kMaxFixationTableLineBytes + 1) {
      line->push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (line->size() > kMaxFixationTableLineBytes) tooLong = true;
  if (tooLong) return LineRead::kTooLong;
  return any ? LineRead::kLine : LineRead::kEnd;
}

std::string trim(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  return s.substr(begin, end - begin);
}

// Splits a line at its commas, unquoting quoted fields; nullopt when a quote
// is not closed or text follows a closing quote.
std::optional<std::vector<std::string>> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          // A doubled quote stands for one quote character: "a""b" in quotes gives a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"', i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      // A quote inside an unquoted field is an ordinary character; only one at the field's start
      // opens quoting.
      const size_t comma = line.find(',', i);
      field = trim(line.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
      i = comma == std::string::npos ? line.size() : comma;
    }
    fields.push_back(field);
    // A comma at the very end still opens a field: for "1,2," the step past it leaves i at the
    // end, and the next round adds an empty third field.
    if (i >= line.size()) return fields;
    ++i;  // the comma
  }
}

bool isBlank(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The end pointer must reach the terminator, so "12a" and "1.5" fail, and errno catches values too
// large for a long long. *out is written only on success.
bool parseWhole(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// The strchr test below would also match a NUL; readFixationTable refuses lines holding one before
// fields get here.
bool parseFinite(const std::string& text, double* out) {
  if (text.empty()) return false;
  // strtod would also take hexadecimal numbers, "inf" and "nan".
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+-.eE", c)) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string lowered(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be;
  // hence the unsigned char cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool readFixationTable(std::istream& in, const std::string& source, int firstFrame,
                       std::vector<FixationRow>* rows, std::string* err,
                       std::vector<std::string>* subjects) {
  int64_t lineNumber = 0;
  const auto fail = [&](const std::string& what) {
    if (err) *err = source + ":" + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  std::string line;
  int frameColumn = -1, xColumn = -1, yColumn = -1, subjectColumn = -1;
  // 0 means the header has not been seen; splitFields returns at least one field, so any header
  // makes it positive.
  size_t columns = 0;
  std::vector<FixationRow> read;
  std::vector<std::string> readSubjects;
  for (;;) {
    const LineRead got = readLine(in, &line);
    if (got == LineRead::kEnd) break;
    ++lineNumber;
    if (got == LineRead::kTooLong)
      return fail("line longer than " + std::to_string(kMaxFixationTableLineBytes) + " bytes");
    // A NUL would end a field early to the number parser: "1\0 9" is no 1.
    if (line.find('\0') != std::string::npos) return fail("a NUL byte in the line");
    // Must come before splitting, or the mark would stick to the first column's name and "frame"
    // would not match.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (isBlank(line)) continue;
    const std::optional<std::vector<std::string>> fields = splitFields(line);
    if (!fields) return fail("unbalanced quotes");
    if (columns == 0) {
      // The header.
      columns = fields->size();
      std::vector<std::string> seen;
      for (size_t c = 0; c < columns; ++c) {
        const std::string name = lowered((*fields)[c]);
        // Unnamed columns may repeat, but they still count towards the number of fields each row
        // needs.
        if (name.empty()) continue;
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
          return fail("the header names the column \"" + name + "\" twice");
        seen.push_back(name);
        if (name == "frame") frameColumn = static_cast<int>(c);
        if (name == "x") xColumn = static_cast<int>(c);
        if (name == "y") yColumn = static_cast<int>(c);
        if (name == "subject") subjectColumn = static_cast<int>(c);
      }
      for (const auto& [column, name] :
           {std::pair{frameColumn, "frame"}, std::pair{xColumn, "x"}, std::pair{yColumn, "y"}})
        if (column < 0)
          return fail(std::string("the header names no column \"") + name +
                      "\" (it needs frame, x and y)");
      continue;
    }
    // This check also keeps the column indexes taken from the header within the row's fields.
    if (fields->size() != columns)
      return fail(std::to_string(fields->size()) + " fields where the header names " +
                  std::to_string(columns));
    FixationRow row;
    const std::string& frame = (*fields)[frameColumn];
    if (!parseWhole(frame, &row.frame))
      return fail("frame \"" + frame + "\" is not a whole number");
    // With firstFrame 1, "0" is refused and "1" becomes frame 0, so stored frames are never
    // negative.
    if (row.frame < firstFrame)
      return fail("frame " + frame + " comes before the first frame, " +
                  std::to_string(firstFrame));
    row.frame -= firstFrame;
    for (const auto& [column, name, value] :
         {std::tuple{xColumn, "x", &row.x}, std::tuple{yColumn, "y", &row.y}}) {
      const std::string& text = (*fields)[column];
      if (!parseFinite(text, value))
        return fail(std::string(name) + " \"" + text + "\" is not a finite number");
    }
    if (subjectColumn >= 0) readSubjects.push_back((*fields)[subjectColumn]);
    read.push_back(row);
  }
  // Reached for empty or all-blank input. A header without rows succeeds and yields empty results.
  if (columns == 0) {
    if (err) *err = source + ": no header line (it names the columns frame, x and y)";
    return false;
  }
  *rows = std::move(read);
  if (subjects) *subjects = std::move(readSubjects);
  return true;
}

bool loadFixationTable(const std::string& path, int firstFrame, std::vector<FixationRow>* rows,
                       std::string* err, std::vector<std::string>* subjects) {
  // Only a regular file: a device never ends and a FIFO without a writer never
  // starts. Opened without blocking and checked before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (err) *err = "Cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    if (err)
      *err = "Cannot read " + path + ": " +
             (S_ISDIR(st.st_mode)                          ? "a folder"
              : S_ISFIFO(st.st_mode)                       ? "a FIFO"
              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                           : "not a regular file") +
             ", not a fixation table";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "Cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return readFixationTable(in, path, firstFrame, rows, err, subjects);
}

std::optional<cv::Point> fixationPixel(double x, double y, cv::Size frame) {
  // floor, not a cast, which would round -0.5 to 0 and let it in. With width 640, 639.9 gives 639
  // and 640.0 is outside. The range is tested before converting, since an out-of-range double to
  // int is undefined.
  const double px = std::floor(x), py = std::floor(y);
  // Written so that NaN fails every comparison and lies outside.
  if (!(px >= 0 && py >= 0 && px < frame.width && py < frame.height)) return std::nullopt;
  return cv::Point(static_cast<int>(px), static_cast<int>(py));
}

TablePoints tablePointsPerFrame(const std::vector<FixationRow>& rows, int frameCount,
                                cv::Size frame) {
  TablePoints t;
  // A negative count would turn into a huge size, so it is raised to 0.
  t.perFrame.resize(std::max(frameCount, 0));
  for (const FixationRow& row : rows) {
    // Tested first, so a row that is both too late and outside the frame is counted once, here.
    if (row.frame >= frameCount) {
      ++t.afterLastFrame;
      continue;
    }
    const std::optional<cv::Point> pixel = fixationPixel(row.x, row.y, frame);
    if (!pixel) {
      ++t.outsideFrame;
      continue;
    }
    // Needs row.frame >= 0, which is not checked here; rows from readFixationTable satisfy it.
    t.perFrame[row.frame].push_back(*pixel);
  }
  return t;
}

}  // namespace vistrel
