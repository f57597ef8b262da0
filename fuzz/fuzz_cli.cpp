// The command-line parser on arbitrary arguments: the input is cut at every
// zero byte into the words after the program name, as argv would hold them.
// A run it accepts must hold settings the rest of the tool can rely on.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/numbers.h"
#include "require.h"
#include "run/cli.h"
#include "settings.h"

namespace {

bool isWeight(float w) { return std::isfinite(w) && w >= 0 && w <= 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  std::vector<std::string> args;
  split(std::string(reinterpret_cast<const char*>(data), size), '\0', args);

  CommandLine c;
  std::string err;
  const ParseOutcome outcome = parseArguments(args, &c, &err);
  // Every refusal names what is wrong (in one line, unless it quotes a word
  // that holds a line break).
  if (outcome == ParseOutcome::Rejected || outcome == ParseOutcome::TooManyWords)
    require(!err.empty());
  if (c.checkOnly) (void)checkedOptionsLine(c);
  if (outcome != ParseOutcome::Run && outcome != ParseOutcome::Probe) return 0;
  const Settings& s = c.settings;

  require(isWeight(s.w_globalContrast) && isWeight(s.w_gaussianDist) && isWeight(s.w_face) &&
          isWeight(s.w_movement));
  const double sum =
      static_cast<double>(s.w_globalContrast) + s.w_gaussianDist + s.w_face + s.w_movement;
  require(sum <= 1 + 1e-6);
  require(s.maxFrames == -1 || (s.maxFrames >= 1 && s.maxFrames <= static_cast<int>(kMostFrames)));
  require(s.threads >= 0 && s.threads <= static_cast<int>(kMostThreads));
  require(outcome == ParseOutcome::Run || !c.probeVideos.empty());
  require(s.gtSigma == 0 || (std::isfinite(s.gtSigma) && s.gtSigma > 0));

  std::ostringstream out;
  printSettings(out, s);
  return 0;
}
