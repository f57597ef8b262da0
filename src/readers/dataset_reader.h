#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel {

// Natural name order: runs of decimal digits compare as whole numbers ("2.png"
// before "10.png"), every other byte compares by its unsigned value, and a
// name that is a prefix of another comes first. Names that are equal in this
// sense (they differ only in leading zeros, "01" and "1") are ordered
// byte-wise, so the order is total and never depends on the directory listing.
bool naturalLess(const std::string& a, const std::string& b);

// Sorts names in natural order.
void sortNatural(std::vector<std::string>* names);

// Where a video's maps are: a folder, and the prefix that their file names
// start with (empty: every map of the folder).
struct MapFolder {
  std::string dir;
  std::string prefix;
};

// Reads the argument of --pred, --fixations or --density: a path naming an
// existing folder is that folder; any other path is a folder followed by a
// file-name prefix, "maps/sm_" being the maps of "maps" whose names start with
// "sm_" (a path without "/" is a prefix in the working directory).
MapFolder parseMapFolder(const std::string& argument);

// Whether a file name is that of a map image: it ends in .png, .jpg, .jpeg,
// .bmp, .pgm, .ppm, .tif or .tiff, in any case.
bool isMapFileName(const std::string& name);

// The maps of a folder: the files (or links to files) whose names start with
// the prefix and end as isMapFileName says, as paths "dir/name" in natural
// order of the names. Hidden files (names starting with ".") are left out.
// Returns false, with err "Cannot read folder DIR: reason", when the folder
// cannot be listed.
bool listMapFiles(const MapFolder& folder, std::vector<std::string>* paths, std::string* err);

// The name of a map without the folder's prefix and without its extension
// ("maps/sm_00012.png" with prefix "sm_" gives "00012"): what two folders'
// maps of one frame have in common.
std::string frameKey(const std::string& path, const std::string& prefix);

// Reads a saliency or density map as 8-bit grey:
// - 8-bit grey is taken as it is;
// - 16-bit values v become round(v * 255 / 65535), that is round(v / 257);
// - colour (and grey with alpha) becomes grey with the weights
//   0.299 R + 0.587 G + 0.114 B, the alpha channel ignored.
// Returns false with err "Map file cannot be read: PATH" when the file is
// missing or not an image, or "... has 32-bit float pixels ..." for depths
// other than 8 and 16 bits.
bool readGreyMap(const std::string& path, cv::Mat* map, std::string* err);

// Reads a fixation map: the positions of its non-zero pixels (in any channel,
// at the file's own bit depth, so a 16-bit map with 1 at its fixations
// counts them) in row-major order, and its size. Fails as readGreyMap does.
bool readFixationMap(const std::string& path, std::vector<cv::Point>* points, cv::Size* size,
                     std::string* err);

// The sub-folders of root (and links to folders), hidden ones left out, by
// name in natural order. Returns false with err "Cannot read folder ROOT:
// reason" when root cannot be listed.
bool listSubfolders(const std::string& root, std::vector<std::string>* names, std::string* err);

// One video of a dataset laid out as ROOT/<video>/...
struct DatasetVideo {
  std::string name;
  std::string prediction;  // folder of its predicted maps
  std::string fixations;   // folder of its fixation maps
  std::string density;     // folder of its density maps; empty when the dataset has none
};

// The videos of a prediction root and a ground-truth root. A video is a
// sub-folder present under both roots. Its ground truth is GT/<video>/fixation/
// with GT/<video>/maps/ as density when those folders exist, else the maps in
// GT/<video>/ itself (no density). Its prediction is PRED/<video>/, or
// PRED/<video>/maps/ when the video's folder holds no map but that folder.
struct DatasetVideos {
  std::vector<DatasetVideo> videos;         // natural order of the names
  std::vector<std::string> predictionOnly;  // sub-folders only under the prediction root
  std::vector<std::string> groundTruthOnly;
};

// Pairs the videos of the two roots. Returns false with err naming the root
// that cannot be listed.
bool listDatasetVideos(const std::string& predictionRoot, const std::string& groundTruthRoot,
                       DatasetVideos* videos, std::string* err);

}  // namespace vistrel
