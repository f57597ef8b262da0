#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Whether any of a run's outputs is one of its inputs. inputs are the paths
// the run reads: a file, or a folder that stands for every file in it (a
// gaze folder; not those of its subfolders). outputs are the files it
// is about to write. Files are compared by what they are (device and inode),
// so a symbolic link, a hard link or a path through a linked folder is the
// same file as its target. Paths that do not exist are neither (a new file
// replaces nothing). Returns the first output that is an input, if any.
struct OutputInput {
  std::string output;  // as given in outputs
  std::string input;   // as given in inputs
  std::string file;    // the file that is both: input itself, or a file under that folder
};
std::optional<OutputInput> outputThatIsInput(const std::vector<std::string>& inputs,
                                             const std::vector<std::string>& outputs);

// outputThatIsInput as the line to print: false with err ("Cannot write
// gt/v1.csv: it is an input of this run (gt/v1.csv)", naming the file read)
// when there is one.
bool checkOutputsAreNotInputs(const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs, std::string* err);

}  // namespace vistrel
