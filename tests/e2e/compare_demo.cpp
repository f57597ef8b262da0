// Writes the comparison dataset of the end-to-end tests (compare_fixture.h)
// into a folder, for the browser test of the compare command's report and
// the README's screenshot.
//   compare_demo DIR

#include <iostream>

#include "e2e/compare_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: compare_demo DIR\n";
    return 2;
  }
  vistrel::testing_support::writeComparisonDataset(argv[1]);
  return 0;
}
