// The summary reader as merge and Python call it, on a file: the first byte
// picks what the path is (a regular file of the other bytes; the same file
// grown past kMaxSummaryBytes, its size alone over the cap; a FIFO no one
// writes into). A regular file within the cap reads as its text parses; any
// other is refused in one line without being read or waited on.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "require.h"
#include "results/run_summary.h"

namespace {

// A folder of this process's own for the file.
const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/fuzz_summary_file.XXXXXX";
    vistrel::require(::mkdtemp(name) != nullptr);
    return std::string(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = scratch() + "/s.json";
  ::unlink(path.c_str());
  if (kind == 2) {
    require(::mkfifo(path.c_str(), 0600) == 0);
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0);
    require(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    // Grown without writing: the bytes past the text read as zeros, never read.
    if (kind == 1) require(::ftruncate(fd, kMaxSummaryBytes + 1 + text.size()) == 0);
    ::close(fd);
  }
  RunSummary summary;
  std::string err;
  const bool ok = readRunSummary(path, &summary, &err);
  require(err.find('\n') == std::string::npos);
  if (kind == 1) {
    require(!ok && err == "Cannot read " + path + ": larger than a summary can be (16 MB)");
  } else if (kind == 2) {
    require(!ok && err == "Cannot read " + path + ": a FIFO, not a summary");
  } else {
    RunSummary parsed;
    std::string line;
    require(ok == parseRunSummary(text, path, &parsed, &line));
    require(ok ? formatRunSummary(summary) == formatRunSummary(parsed) : err == line);
  }
  ::unlink(path.c_str());
  return 0;
}
