/*
 * Turns a Metric's ROC plot into JPEG bytes and its global AUC into text, both in memory, and
 * passes each to writeFileAtomically, so a failed encoding leaves an earlier plot untouched.
 */
#include "results/auc_files.h"

#include <cstdio>
#include <vector>

#include "codecs/library_codecs.h"
#include "results/atomic_file.h"

namespace vistrel {

bool drawGlobalAUCplot(const Metric& M, const std::string& plotPath, std::string* err) {
  std::vector<uint8_t> jpeg;
  try {
    if (!encodeImage(".jpg", M.rocPlot(), &jpeg)) {
      if (err) *err = "Cannot write " + plotPath + ": JPEG encoding failed";
      return false;
    }
  } catch (const cv::Exception& e) {
    // Encoding can fail by returning false or by throwing; both end as one line in err.
    if (err) *err = "Cannot write " + plotPath + ": " + e.err;
    return false;
  }
  return writeFileAtomically(plotPath, std::string(jpeg.begin(), jpeg.end()), err);
}

bool saveAUC(const Metric& M, const std::string& valuePath, std::string* err) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f\n", M.globalAUC());
  return writeFileAtomically(valuePath, text, err);
}

}  // namespace vistrel
