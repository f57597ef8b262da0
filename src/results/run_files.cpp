/*
 * Finds files that a run would both read and write, comparing them by device and inode so that two
 * spellings of one path still match. The outputs that exist are first gathered in a map keyed by
 * that pair; each input, or each entry directly inside an input folder, is then looked up in it.
 * checkOutputsAreNotInputs turns a match into the message to print, and the answer describes the
 * disk at the moment of the call, so it must be asked before the outputs are written.
 */
#include "results/run_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace vistrel {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// stat follows links, so a link yields the identity of its target. On failure neither id nor
// folder is touched.
bool identity(const std::string& path, FileId* id, bool* folder = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  if (folder) *folder = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

std::optional<OutputInput> outputThatIsInput(const std::vector<std::string>& inputs,
                                             const std::vector<std::string>& outputs) {
  namespace fs = std::filesystem;
  // The outputs that exist: only those can be replaced.
  std::map<FileId, std::string> written;
  for (const std::string& path : outputs) {
    FileId id;
    bool folder = false;
    // emplace keeps the first entry, so when two outputs name the same file the earlier one is
    // reported.
    if (identity(path, &id, &folder) && !folder) written.emplace(id, path);
  }
  if (written.empty()) return std::nullopt;
  for (const std::string& input : inputs) {
    FileId id;
    bool folder = false;
    if (input.empty() || !identity(input, &id, &folder)) continue;
    if (!folder) {
      const auto it = written.find(id);
      if (it != written.end()) return OutputInput{it->second, input, input};
      continue;
    }
    // Every file in the folder (its files read as a set: a gaze folder, a
    // folder of maps), through links to files too.
    std::error_code ec;
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
      FileId file;
      bool sub = false;
      if (!identity(it->path().string(), &file, &sub) || sub) continue;
      const auto found = written.find(file);
      if (found != written.end()) return OutputInput{found->second, input, it->path().string()};
    }
  }
  return std::nullopt;
}

bool checkOutputsAreNotInputs(const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs, std::string* err) {
  const std::optional<OutputInput> both = outputThatIsInput(inputs, outputs);
  if (!both) return true;
  if (err)
    *err = "Cannot write " + both->output + ": it is an input of this run (" + both->file + ")";
  return false;
}

}  // namespace vistrel
