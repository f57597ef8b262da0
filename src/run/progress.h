#pragma once

#include <string>

namespace vistrel {

// Whether frame k of n announced frames gets a progress line: every tenth of
// the run, and every frame when fewer than 10 are announced. With no known
// total (n < 1), frame 0 and every 100th frame.
bool isProgressFrame(int k, int n);
// The progress line of frame k: its percentage of n, or "Frame k" when no
// total is known (n < 1).
std::string progressLine(int k, int n);
// The percentage a progress line shows for frame k of n (32-bit float).
float progressPercentage(int k, int n);

}  // namespace vistrel
