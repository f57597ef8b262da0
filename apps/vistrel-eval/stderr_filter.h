#pragma once

// vistrel-eval's standard error without the image decoders' chatter.

#include <sys/types.h>

#include <string>

namespace vistrel {

// Whether a line is one the image decoders print about a damaged file
// (libpng's own error and warning handlers, libjpeg's warnings): the
// program's own line on standard output already names the file.
bool isDecoderChatter(const std::string& line);

// Copies everything read from fd in to fd out, line by line, leaving out the
// decoders' chatter, until every writer has closed in. A line without its end
// is passed on as it comes once it passes 64 KiB, and at the end.
void forwardWithoutChatter(int in, int out);

// While it lives, standard error goes through a filter process that drops the
// decoders' lines and passes on everything else: a crash message, an abort of
// the C library, a sanitizer report. A process, not a thread, so that
// whatever the program wrote before it died still reaches the console. When
// the pipe or the process cannot be made, standard error is left as it is.
// REQUIRES: made at the start of main, before any thread.
class DecoderChatterFilter {
 public:
  DecoderChatterFilter();
  ~DecoderChatterFilter() { finish(); }
  DecoderChatterFilter(const DecoderChatterFilter&) = delete;
  DecoderChatterFilter& operator=(const DecoderChatterFilter&) = delete;

  // Gives standard error back to the program's own (so what is printed at
  // exit, such as a leak report, goes straight there) and waits until the
  // filter has passed on the rest.
  void finish();

 private:
  pid_t filter_ = 0;
  int original_ = -1;  // the program's own standard error
};

}  // namespace vistrel
