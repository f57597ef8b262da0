#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vistrel {

// One gaze sample: time in ms from the video's start, position in millionths
// of the frame's width and height, and ten times its file's position in the
// file list.
struct POI {
  double ms = 0;
  double x = 0;
  double y = 0;
  int color = 0;
};

// The folder joined to an entry name, with one "/" between them.
std::string joinGazePath(const std::string& csvPath, const std::string& name);

// Whether a folder entry is a gaze file: longer than 3 characters and ending
// in "csv" (case-sensitive, no dot needed).
bool isGazeFileName(const std::string& name);

// The gaze files of the folder, in the order the directory listing gives them.
// Returns false when the folder cannot be opened.
bool listGazeFiles(const std::string& csvPath, std::vector<std::string>& csvPaths);

// Reads the records of one gaze file's text: white-space separated tokens, each
// "ms;x;y[;...]"; tokens with fewer than three fields add nothing. Appends the
// samples with the given color.
void readGazeRecords(std::istream& in, int color, std::vector<POI>& ellipseList);

// Loads every listed file in order (file i gets color 10*i); prints
// "Csv file cannot be opened!" for each file that cannot be opened.
std::vector<POI> loadGazeRecords(const std::vector<std::string>& csvPaths, std::ostream& out);

}  // namespace vistrel
