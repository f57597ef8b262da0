// Writes the report of the drawn comparison (report_fixture.h) into a folder:
// report.html, table.md and table.tex. The browser test loads its page; the
// README's screenshot is taken of it.
//   report_demo OUTDIR

#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include "presentation/report_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: report_demo OUTDIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const vistrel::testing_support::DrawnComparison c = vistrel::testing_support::drawComparison();
  const std::pair<const char*, std::string> files[] = {
      {"report.html", vistrel::formatReportHtml(c.data)},
      {"table.md", vistrel::formatTableMarkdown(c.data)},
      {"table.tex", vistrel::formatTableLatex(c.data)}};
  for (const auto& [name, text] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << text;
    if (!out) {
      std::cerr << "Cannot write " << dir << "/" << name << "\n";
      return 1;
    }
  }
  std::cout << vistrel::formatTableMarkdown(c.data);
  return 0;
}
