// Writes the comparison dataset of the end-to-end tests (compare_fixture.h)
// into a folder, for the browser test of the compare command's report and
// the README's screenshot; with a count of videos, of frames and a frame
// size, a larger one of videos clip1 ... clipN for the report at scale.
//   compare_demo DIR [VIDEOS FRAMES WIDTHxHEIGHT]

#include <cstdio>
#include <iostream>
#include <string>

#include "e2e/compare_fixture.h"

int main(int argc, char** argv) {
  vistrel::testing_support::ComparisonDataset d;
  if (argc == 5) {
    const int videos = std::atoi(argv[2]);
    d.frames = std::atoi(argv[3]);
    if (videos < 1 || d.frames < 1 ||
        std::sscanf(argv[4], "%dx%d", &d.size.width, &d.size.height) != 2 || d.size.width < 8 ||
        d.size.height < 8) {
      std::cerr << "compare_demo: give VIDEOS >= 1, FRAMES >= 1 and a size of at least 8x8\n";
      return 2;
    }
    d.videos.clear();
    for (int v = 1; v <= videos; ++v) d.videos.push_back("clip" + std::to_string(v));
  } else if (argc != 2) {
    std::cerr << "usage: compare_demo DIR [VIDEOS FRAMES WIDTHxHEIGHT]\n";
    return 2;
  }
  vistrel::testing_support::writeComparisonDataset(argv[1], d);
  return 0;
}
