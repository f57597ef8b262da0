/*
 * Routes the program's standard error through a forked child that drops lines starting with a
 * known decoder prefix. The constructor saves the real descriptor, forks, and puts the pipe's
 * write end in place of standard error; the child copies the pipe to the real one until end of
 * file. finish() undoes the swap, then waits for the child.
 */
#include "vistrel-eval/stderr_filter.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace vistrel {

namespace {

// The start of each line the decoders print.
constexpr const char* kDecoderChatter[] = {
    "libpng warning: ",
    "libpng error: ",
    "Corrupt JPEG data: ",
    "Premature end of JPEG file",
    "Invalid SOS parameters for sequential JPEG",
    "Inconsistent progression sequence for component",
    "Unknown Adobe color transform code",
    "Warning: unknown JFIF revision number",
    "Warning: thumbnail image size does not match data length",
    "Application transferred too few scanlines",
};

constexpr size_t kLongestLine = 65536;

bool writeAll(int fd, const std::string& text) {
  // A write may take only part of the text, so the loop resumes at done.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool isDecoderChatter(const std::string& line) {
  for (const char* start : kDecoderChatter)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

void forwardWithoutChatter(int in, int out) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read can hold several lines or a partial one: from "ab\ncd", "ab\n" is judged now and
    // "cd" waits for more bytes.
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (!isDecoderChatter(line)) writeAll(out, line);
    }
    if (pending.size() > kLongestLine) writeAll(out, pending), pending.clear();
  }
  if (!pending.empty() && !isDecoderChatter(pending)) writeAll(out, pending);
}

DecoderChatterFilter::DecoderChatterFilter() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // The minimum of 3 keeps the copy clear of the standard descriptors.
  original_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const pid_t child = original_ < 0 ? -1 : ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (original_ >= 0) ::close(original_), original_ = -1;
    return;
  }
  if (child == 0) {
    // It ends when the program's last copy of the pipe closes, not before:
    // a signal meant for the program must not cut its last words short.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    ::close(fds[1]);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    // The child's standard error is still the real one, as only the parent redirects its own after
    // the fork.
    forwardWithoutChatter(fds[0], STDERR_FILENO);
    ::_exit(0);
  }
  filter_ = child;
  ::close(fds[0]);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
}

void DecoderChatterFilter::finish() {
  // Zero when no filter was started or finish() already ran, so the destructor may follow an
  // explicit call.
  if (filter_ <= 0) return;
  std::fflush(stderr);
  ::dup2(original_, STDERR_FILENO);  // closes the program's end of the pipe
  ::close(original_);
  int status = 0;
  // The pipe's write end must be closed by now, or the child would never see end of file and this
  // wait would not return.
  while (::waitpid(filter_, &status, 0) < 0 && errno == EINTR) {
  }
  filter_ = 0;
}

}  // namespace vistrel
