#pragma once

#include <cstdlib>

namespace vistrel {

// A contract the fuzzer cannot see fail by itself: a broken one aborts, which
// libFuzzer reports as a crash with its input.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace vistrel
