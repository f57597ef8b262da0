// Writes the report of the drawn comparison (report_fixture.h) into a folder:
// report.html with its strips and per-frame curves in report/, table.md and
// table.tex. The browser test loads its page; the
// README's screenshot is taken of it.
//   report_demo OUTDIR

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "presentation/report_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: report_demo OUTDIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const vistrel::testing_support::DrawnComparison c = vistrel::testing_support::drawComparison();
  for (const std::string sub : {"/report", "/report/strips", "/report/curves"})
    mkdir((dir + sub).c_str(), 0755);
  std::vector<std::pair<std::string, std::string>> files = {
      {"report.html", vistrel::formatReportHtml(c.data)},
      {"table.md", vistrel::formatTableMarkdown(c.data)},
      {"table.tex", vistrel::formatTableLatex(c.data)}};
  for (size_t v = 0; v < c.data.videos.size(); ++v) {
    files.push_back({vistrel::stripFile(v), vistrel::stripPng(c.data, v)});
    for (size_t k = 0; k < c.data.metrics.size(); ++k)
      files.push_back({vistrel::frameCurvesFile(v, k), vistrel::frameCurvesSvg(c.data, v, k)});
  }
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
