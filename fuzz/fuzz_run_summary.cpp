// The run summary reader (what merge reads) on arbitrary text. A summary it
// accepts must write back to text that reads again to the same text, must be
// refused as a second summary of its own video, and must merge with a copy of
// another video (unless its run did not complete or its counts are too large
// to add up); one it refuses gets one line naming the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "require.h"
#include "results/run_summary.h"
#include "results/summary_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RunSummary summary;
  std::string err;
  const bool ok = parseRunSummary(text, "fuzz.json", &summary, &err);
  require(ok == err.empty());
  if (!ok) {
    require(err.rfind("fuzz.json", 0) == 0 && err.find('\n') == std::string::npos);
    return 0;
  }

  // What was read is written with every digit, so it reads back unchanged.
  const std::string written = formatRunSummary(summary);
  RunSummary again;
  require(parseRunSummary(written, "again.json", &again, &err));
  require(formatRunSummary(again) == written);

  // One summary merged with itself is one video counted twice: refused.
  DatasetSummary dataset;
  require(!mergeSummaries({{"b.json", summary}, {"a.json", again}}, true, &dataset, &err));
  require(err.find("are of the same video") != std::string::npos && err.find('\n') == err.npos);

  // A copy of another video shares every setting: they merge unless one is of
  // a run that did not complete or their counts are too large to add up.
  if (again.video) *again.video += "/other";
  if (again.groundTruth) *again.groundTruth += "/other";
  if (!summary.completed) {
    require(!mergeSummaries({{"b.json", summary}, {"a.json", again}}, false, &dataset, &err));
    require(err.find("did not complete") != std::string::npos && err.find('\n') == err.npos);
    return 0;
  }
  if (!mergeSummaries({{"b.json", summary}, {"a.json", again}}, false, &dataset, &err)) {
    require(err == "The counts of these summaries add up to more than a 64-bit count holds");
    return 0;
  }
  require(dataset.summaries.size() == 2 && dataset.summaries[0] == "a.json");
  require(dataset.framesProcessed == 2 * summary.framesProcessed);
  formatDatasetSummary(dataset);
  return 0;
}
