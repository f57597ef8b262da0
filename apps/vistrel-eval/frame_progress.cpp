/*
 * Formats and redraws a one-line frame counter. forVideo restarts the clocks and returns a
 * callback that holds this object, which must therefore outlive it; clear erases what draw last
 * put up.
 */
#include "vistrel-eval/frame_progress.h"

#include <unistd.h>

#include <cstdio>

namespace vistrel {

std::string frameProgressText(const std::string& name, int done, int total, double seconds) {
  std::string text =
      name + ": " + std::to_string(done) + " of " + std::to_string(total) + " frames";
  if (seconds > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.1f frames/s", done / seconds);
    text += rate;
  }
  return text;
}

int progressTerminal() { return isatty(STDERR_FILENO) ? dup(STDERR_FILENO) : -1; }

std::function<void(int, int)> FrameProgress::forVideo(const std::string& name) {
  if (fd_ < 0) return {};
  start_ = lastDrawn_ = std::chrono::steady_clock::now();
  return [this, name](int done, int total) {
    using Seconds = std::chrono::duration<double>;
    const auto now = std::chrono::steady_clock::now();
    // The last frame skips the 0.2 second limit, so the line ends on the full count.
    if (done < total && Seconds(now - lastDrawn_).count() < 0.2) return;
    lastDrawn_ = now;
    draw(frameProgressText(name, done, total, Seconds(now - start_).count()));
  };
}

void FrameProgress::clear() {
  if (!shown_) return;
  draw("");
  shown_ = false;
}

void FrameProgress::draw(const std::string& text) {
  // Back to the line's start, the text, and the rest of the old line erased.
  const std::string line = "\r" + text + "\033[K";
  if (write(fd_, line.data(), line.size()) < 0) return;  // a lost redraw is harmless
  // An empty text only erases, so nothing counts as shown afterwards. A failed write leaves the
  // flag unchanged.
  shown_ = !text.empty();
}

}  // namespace vistrel
