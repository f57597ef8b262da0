#pragma once

#include <string>

namespace vistrel {

// Writes content to path so that path never holds a half-written file: the
// text goes to "<dir>/.<name>.tmp-<pid>" in the same folder, is flushed to
// disk, and the file is then renamed into place (replacing an older one).
// Returns false and fills err with "Cannot write PATH: reason" on failure,
// leaving no temporary file behind.
// REQUIRES: the folder of path exists.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string* err);

}  // namespace vistrel
