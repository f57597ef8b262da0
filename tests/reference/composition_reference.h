#pragma once

#include <vector>

#include "presentation/composition.h"

namespace vistrel {

// The composition written out literally, on copies of the display images:
// every overlay, caption and conversion made for every output type, in place.
// The tool's composeOutput must give identical frames.
cv::Mat composeOutputLiteral(const DisplayImages& d, const std::string& outputType,
                             const Weights& w);

// Every image of d, in the order of the struct.
std::vector<const cv::Mat*> imagesOf(const DisplayImages& d);
// A copy of d with pixels of its own.
DisplayImages copyOf(const DisplayImages& d);

}  // namespace vistrel
