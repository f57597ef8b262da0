#pragma once

namespace vistrel {

// The release the programs report: in the banner, in --version and in every
// run summary they write.
inline constexpr const char* kVersionDate = "01/2019";

}  // namespace vistrel
