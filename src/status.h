#pragma once

// How a function that can fail says so: the one line to print and, for
// callers that act on it (the Python module raises ValueError or OSError by
// it), the kind of failure. Includes only the standard library.
//
// A function that can fail returns false and takes an ErrorOut where it used
// to take `std::string* err`; its callers do not change, and a caller that
// wants the kind passes a Status* instead:
//   bool readThing(const std::string& path, Thing* out, ErrorOut err) {
//     if (fd < 0) return err.fail(ErrorKind::kIo, "Thing cannot be read: " + path);
//   ...
//   Status s;
//   if (!readThing(path, &thing, &s) && s.kind == ErrorKind::kIo) ...

#include <cstddef>
#include <string>
#include <utility>

namespace vistrel {

enum class ErrorKind {
  kBadInput,  // what was given is wrong: a malformed file, a value out of range
  kIo,        // a file or folder cannot be opened, read, written or made
  kRefused,   // the tool will not do it: replace what is not a plain file,
              // write into a folder another run is writing
};

// A failure: its kind and the one line that says what failed.
struct Status {
  ErrorKind kind = ErrorKind::kBadInput;
  std::string message;
};

// Where a failing function puts its line: a std::string* (the line alone), a
// Status* (the line and its kind), or nothing (null).
class ErrorOut {
 public:
  ErrorOut(std::string* line) : line_(line) {}   // NOLINT: callers pass &err as before
  ErrorOut(Status* status) : status_(status) {}  // NOLINT
  ErrorOut(std::nullptr_t) {}                    // NOLINT

  // Records the failure and returns false, for `return err.fail(...)`.
  bool fail(ErrorKind kind, std::string line) const {
    if (status_) {
      status_->kind = kind;
      status_->message = std::move(line);
    } else if (line_) {
      *line_ = std::move(line);
    }
    return false;
  }
  bool fail(const Status& s) const { return fail(s.kind, s.message); }

 private:
  std::string* line_ = nullptr;
  Status* status_ = nullptr;
};

}  // namespace vistrel
