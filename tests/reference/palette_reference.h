#pragma once

#include <opencv2/core.hpp>

#include "colour/histogram.h"

namespace vistrel {

// The merge of small bins written out literally: every merged bin scans all
// 4096 bins and skips the ones below the threshold. Returns the bin -> colour
// map; the tool's precomputeParameters must give the same one.
cv::Mat mapBinsLiteral(const BinStatistics& bins, int numberOfPixels);

}  // namespace vistrel
