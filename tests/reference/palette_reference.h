#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// The merge of small bins written out literally: every merged bin scans all
// 4096 bins and skips the ones below the threshold. Returns the bin -> colour
// map; the tool's precomputeParameters must give the same one.
cv::Mat mapBinsLiteral(const cv::Mat& histogram, const std::vector<float>& LL,
                       const std::vector<float>& AA, const std::vector<float>& BB,
                       int numberOfPixels);

}  // namespace vistrel
