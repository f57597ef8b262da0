/*
 * Supplies the untemplated half of the option tables: taking an option's value from the argument
 * list, and laying out the help. printHelpRows needs all rows at once, because the widest words
 * set the column for every row.
 */
#include "cli/options.h"

#include <algorithm>

namespace vistrel {

bool takeValue(const std::vector<std::string>& args, size_t* i, std::string* value,
               std::string* err) {
  const size_t next = *i + 1;
  // Only a double dash marks the next option, so a negative number such as "-0.5" is taken as a
  // value.
  if (next >= args.size() || args[next].compare(0, 2, "--") == 0) {
    *err = args[*i] + " needs a value";
    return false;
  }
  *value = args[next];
  *i = next;
  return true;
}

std::string optionWords(const char* name, const char* alias, const char* value) {
  std::string words = alias != nullptr ? std::string(alias) + ", " + name : std::string(name);
  if (value[0] != '\0') words += std::string(" ") + value;
  return words;
}

void printHelpRows(std::ostream& out, const std::vector<HelpRow>& rows) {
  size_t width = 0;
  for (const HelpRow& r : rows) width = std::max(width, r.words.size());
  // Two blanks before the words and two after them: with a widest entry of 10, further help lines
  // start at column 14, under the first.
  const std::string indent(2 + width + 2, ' ');
  for (const HelpRow& r : rows) {
    out << "  " << r.words << std::string(width + 2 - r.words.size(), ' ');
    size_t start = 0;
    while (true) {
      const size_t end = r.help.find('\n', start);
      out << r.help.substr(start, end == std::string::npos ? std::string::npos : end - start)
          << '\n';
      if (end == std::string::npos) break;
      out << indent;
      start = end + 1;
    }
  }
  out << std::flush;
}

}  // namespace vistrel
