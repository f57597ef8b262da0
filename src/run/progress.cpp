#include "run/progress.h"

#include <sstream>

namespace vistrel {

namespace {

// Progress of a run whose length is not known comes every this many frames.
const int kUncountedProgressStep = 100;

}  // namespace

bool isProgressFrame(int k, int n) {
  if (n < 1) return k % kUncountedProgressStep == 0;
  const int step = n / 10;
  return step == 0 || k % step == 0;
}

std::string progressLine(int k, int n) {
  if (n < 1) return "Frame " + std::to_string(k);
  std::ostringstream line;
  line << progressPercentage(k, n) << "%";
  return line.str();
}

float progressPercentage(int k, int n) {
  return static_cast<float>(k) * 100 / static_cast<float>(n);
}

}  // namespace vistrel
