#pragma once

#include <string>

namespace vistrel {

// Writes content to path through a temporary file in the same folder that is
// renamed into place once complete, so a run killed while writing leaves
// either the previous file or nothing under path, never a part of a file.
// On failure nothing is left behind and err holds "Cannot write PATH: reason".
bool writeFileAtomically(const std::string& path, const std::string& content, std::string* err);

// A temporary name beside path that keeps its extension (writers that pick
// the format by the extension still see it): "dir/.name.tmp-PID.ext".
std::string temporaryNameFor(const std::string& path);

// Renames the finished temporary file into place (same folder, so atomic).
// On failure removes it and fills err with "Cannot write PATH: reason".
bool commitTemporary(const std::string& temporary, const std::string& path, std::string* err);

// Creates the folder dir and any missing folder above it. Returns false when
// it is still not a folder, with err "WHAT cannot be created: DIR (reason)";
// what names the folder for the user ("Maps folder").
bool ensureFolder(const std::string& dir, const std::string& what, std::string* err);

}  // namespace vistrel
