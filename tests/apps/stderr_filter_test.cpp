#include "vistrel-eval/stderr_filter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace vistrel {
namespace {

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// The decoders' lines about a damaged file, among lines that must all pass:
// the messages of a crash, an abort and a sanitizer.
const char* const kMixed =
    "libpng warning: iCCP: known incorrect sRGB profile\n"
    "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011\n"
    "libpng error: Read Error\n"
    "Corrupt JPEG data: premature end of data segment\n"
    "free(): invalid pointer\n"
    "Premature end of JPEG file\n"
    "terminate called after throwing an instance of 'std::bad_alloc'\n"
    "a last line without its end";
const char* const kKept =
    "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011\n"
    "free(): invalid pointer\n"
    "terminate called after throwing an instance of 'std::bad_alloc'\n"
    "a last line without its end";

TEST(StderrFilter, DropsOnlyTheDecodersLines) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string text = kMixed;
  ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(in[1]);
  forwardWithoutChatter(in[0], out[1]);
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(readAll(out[0]), kKept);
  close(out[0]);
  EXPECT_FALSE(isDecoderChatter("Error: libpng warning: inside a line"));
}

// A program that dies with the filter in place: what it wrote to standard
// error before it died still reaches the console, the decoders' lines do not.
TEST(StderrFilter, ACrashMessageStillShows) {
  for (bool crash : {true, false}) {
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      dup2(console[1], STDERR_FILENO);
      close(console[0]);
      close(console[1]);
      DecoderChatterFilter filter;
      const std::string text = kMixed;
      if (write(STDERR_FILENO, text.data(), text.size()) < 0) _exit(3);
      if (crash) std::abort();
      filter.finish();
      // After finish, straight to the program's own standard error.
      if (write(STDERR_FILENO, "\nat exit\n", 9) < 0) _exit(3);
      _exit(0);
    }
    close(console[1]);
    const std::string shown = readAll(console[0]);
    close(console[0]);
    int status = 0;
    waitpid(program, &status, 0);
    EXPECT_EQ(shown, std::string(kKept) + (crash ? "" : "\nat exit\n")) << crash;
    if (crash) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    }
  }
}

}  // namespace
}  // namespace vistrel
