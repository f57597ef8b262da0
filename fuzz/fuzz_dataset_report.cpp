// The report of a dataset-mode folder (vistrel-eval report DIR) on an
// arbitrary per-video CSV: it is refused in one line (not a score file, a
// frame given twice) or its report is written, whatever its frame numbers.
// Memory must follow the rows, not their numbers: a row numbered 2147483646
// costs one row (libFuzzer's memory limit ends a run that takes more).

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "require.h"
#include "scoring/compare.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/fuzz_dataset_report.XXXXXX";
    vistrel::require(::mkdtemp(name) != nullptr);
    std::ofstream(std::string(name) + "/dataset.json") << "{\"summaries\": [\"v.json\"]}\n";
    return std::string(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string dir = scratch();
  std::ofstream(dir + "/v.csv", std::ios::binary | std::ios::trunc) << text;
  std::vector<int> frames;
  std::vector<std::array<double, kMetricCount>> values;
  const bool parsed = parseMetricsCsv(text, &frames, &values);
  std::string err;
  const bool ok = writeDatasetReport(
      dir, [](const std::string&) {}, &err);
  require(err.find('\n') == std::string::npos);
  if (!parsed) {
    require(!ok && err == dir + "/v.csv is not a per-video score file");
    return 0;
  }
  if (!ok) {
    require(err.rfind(dir + "/v.csv holds frame ", 0) == 0);
    return 0;
  }
  struct stat st;
  require(::stat((dir + "/report.html").c_str(), &st) == 0 && st.st_size > 0);
  return 0;
}
