#pragma once

#include <string>

#include "evaluation/metric.h"

namespace vistrel {

// The two files of the global AUC in the run's AUC folder.
inline constexpr const char* kAucPlotFile = "globalAUC.jpg";
inline constexpr const char* kAucValueFile = "globalAUCvalue.txt";

// Writes M's ROC plot to plotPath as JPEG (through a temporary file).
// On failure returns false and err holds the line to print.
bool drawGlobalAUCplot(const Metric& M, const std::string& plotPath, std::string* err);

// Writes M's global AUC with six decimals and a line break to valuePath
// (through a temporary file). On failure returns false and fills err.
bool saveAUC(const Metric& M, const std::string& valuePath, std::string* err);

}  // namespace vistrel
