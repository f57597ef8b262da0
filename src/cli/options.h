#pragma once

// A program's options as one table, from which both its parser and its help
// are made: an option is one line of the table and one field of what the
// parser fills, and the help cannot leave it out. This folder is the lowest
// layer of both programs: it includes nothing of the tool, and the number
// grammar beside it (numbers.h) is the one their options are read with.
//
// The parsers stay each program's own (Vistrel's short options come in
// pairs, vistrel-eval has subcommands); they look words up here, take the
// values here and print the help from here.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vistrel {

// One option: the word that names it, the name of its value in the help ("N",
// "DIR"; "" for a flag), its help ("\n" starts a further line) and how it
// stores its value in the parser's Target.
template <typename Target>
struct Option {
  const char* name;
  const char* value;
  const char* help;
  // Stores value (empty for a flag) in target. False with err, the one line
  // to print, when the value is refused.
  bool (*apply)(const std::string& value, Target* target, std::string* err);
  const char* alias = nullptr;  // a second word for it, as "-h" for "--help"
};

template <typename Target>
using OptionTable = std::vector<Option<Target>>;

// The option that word names (by its name or alias), or nullptr.
template <typename Target>
const Option<Target>* findOption(const OptionTable<Target>& table, const std::string& word) {
  for (const Option<Target>& o : table)
    if (word == o.name || (o.alias != nullptr && word == o.alias)) return &o;
  return nullptr;
}

// Takes the value of the option at args[*i]: the next word, and *i moves to
// it. False with err = "WORD needs a value" when there is no next word or it
// begins with "--" (the next option, not a value); *i is then unchanged.
// REQUIRES: *i < args.size().
bool takeValue(const std::vector<std::string>& args, size_t* i, std::string* value,
               std::string* err);

// Applies the option o named at args[*i], taking its value if it has one.
// False with err, the line to print.
template <typename Target>
bool applyOption(const Option<Target>& o, const std::vector<std::string>& args, size_t* i,
                 Target* target, std::string* err) {
  std::string value;
  if (o.value[0] != '\0' && !takeValue(args, i, &value, err)) return false;
  return o.apply(value, target, err);
}

// How an option is written in the help: "--frames N", "-h, --help".
std::string optionWords(const char* name, const char* alias, const char* value);

// One line of help per option (more where its help has several), the words
// in a column of their own:
//   "  --frames N     process at most the first N frames"
struct HelpRow {
  std::string words, help;
};
void printHelpRows(std::ostream& out, const std::vector<HelpRow>& rows);

template <typename Target>
std::vector<HelpRow> helpRows(const OptionTable<Target>& table) {
  std::vector<HelpRow> rows;
  for (const Option<Target>& o : table)
    rows.push_back({optionWords(o.name, o.alias, o.value), o.help});
  return rows;
}

}  // namespace vistrel
