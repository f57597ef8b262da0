/*
 * Finds gaze files in a folder and parses their text into one list of samples. The paths that
 * listGazeFiles collects go to loadGazeRecords, which opens each in turn and has readGazeRecords
 * append to the shared list.
 */
#include "evaluation/gaze_records.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vistrel {

std::string joinGazePath(const std::string& csvPath, const std::string& name) {
  if (!csvPath.empty() && csvPath.back() == '/') return csvPath + name;
  return csvPath + "/" + name;
}

bool isGazeFileName(const std::string& name) {
  // The length test rejects a file named just "csv".
  return name.size() > 3 && name.compare(name.size() - 3, 3, "csv") == 0;
}

bool listGazeFiles(const std::string& csvPath, std::vector<std::string>& csvPaths) {
  DIR* dir = opendir(csvPath.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (isGazeFileName(name)) csvPaths.push_back(joinGazePath(csvPath, name));
  }
  closedir(dir);
  return true;
}

void readGazeRecords(std::istream& in, int color, std::vector<POI>& ellipseList) {
  const char delim = ';';
  std::string token;
  while (in >> token) {
    std::istringstream fields(token);
    std::string field;
    POI record;
    int read = 0;
    // Fields after the third are ignored, and "5;7;" is dropped because nothing follows its last
    // delimiter.
    while (read < 3 && std::getline(fields, field, delim)) {
      // Text that is not a number reads as 0, so "5;;7" is kept with x = 0.
      const double value = std::atof(field.c_str());
      if (read == 0) record.ms = value;
      if (read == 1) record.x = value;
      if (read == 2) record.y = value;
      ++read;
    }
    if (read == 3) {
      record.color = color;
      ellipseList.push_back(record);
    }
  }
}

std::vector<POI> loadGazeRecords(const std::vector<std::string>& csvPaths, std::ostream& out) {
  std::vector<POI> ellipseList;
  for (size_t i = 0; i < csvPaths.size(); ++i) {
    std::ifstream file(csvPaths[i]);
    if (!file.is_open()) {
      out << "Csv file cannot be opened!" << std::endl;
      continue;
    }
    // The colour follows the list position even when earlier files failed to open: the third path
    // gets 20.
    readGazeRecords(file, static_cast<int>(10 * i), ellipseList);
  }
  return ellipseList;
}

}  // namespace vistrel
