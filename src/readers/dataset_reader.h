#pragma once

#include <cstdint>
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

// Reads the argument of dataset mode's --pred: ROOT, or ROOT:PREFIX where
// the text after the last ":" holds no "/" (model:sm_ takes, in each video's
// folder, the maps whose names start with sm_). An argument naming an
// existing folder is that folder with no prefix, colon or not.
MapFolder parseRootAndPrefix(const std::string& argument);

// Whether a file name is that of a map: it ends in .png, .jpg, .jpeg, .bmp,
// .pgm, .ppm, .tif, .tiff, .npy or .mat, in any case.
bool isMapFileName(const std::string& name);

// The maps of a folder: the files (or links to files, or links to nothing,
// which then cannot be read) whose names start with the prefix and end as
// isMapFileName says, as paths "dir/name" in natural order of the names.
// Hidden files (names starting with ".") are left out.
// Returns false, with err "Cannot read folder DIR: reason", when the folder
// cannot be listed.
bool listMapFiles(const MapFolder& folder, std::vector<std::string>* paths, std::string* err);

// The name of a map without the folder's prefix and without its extension
// ("maps/sm_00012.png" with prefix "sm_" gives "00012"): what two folders'
// maps of one frame have in common.
std::string frameKey(const std::string& path, const std::string& prefix);

// The frame number of a map file: the last run of decimal digits in its name
// without the extension ("sm_00012.png" and "frame12_v2.png" give 12 and 2).
// -1 when the name has no digit or more than 18 of them.
int64_t frameNumber(const std::string& path);

// The kinds of map in a folder: the distinct texts before the frame number of
// its map files' names ("sm_00012.png" is of kind "sm_", "0001.png" of kind
// ""), in natural order; names without a frame number are of no kind.
// Returns false with err as listMapFiles does.
bool listMapKinds(const std::string& dir, std::vector<std::string>* kinds, std::string* err);

// One frame of a model's maps: a map file, or frame `slice` of a 3-D array
// that holds a whole video (.npy T x H x W, .mat H x W x T).
struct MapFrame {
  std::string path;
  int64_t slice = -1;  // -1: the file is the frame
  // The file's name, "video.npy[3]" for a frame of an array, as the CSV
  // traces a row to it.
  std::string name() const;
  // The path, or "PATH[3]" for a frame of an array, as messages name it.
  std::string shown() const;
};

// The frames of a list of map files (listMapFiles): one per file, except that
// a single .npy or .mat file holding a 3-D array gives one per frame of the array.
// Returns false with err naming the file whose header cannot be read, or
// "FOLDER holds N arrays of whole videos; give one" when a 3-D array is not
// the only map, or "clip.npy holds 5000000 frames, more than the 500000 of a
// video read" for an array of more than kMaxArrayFrames frames (a small file of
// tiny frames would otherwise cost memory for each).
inline constexpr int64_t kMaxArrayFrames = 500'000;
bool listMapFrames(const std::vector<std::string>& paths, std::vector<MapFrame>* frames,
                   std::string* err);

// The largest map read: at most kMaxMapSide pixels on a side and kMaxMapPixels
// in all (2^25: a little over 7680 x 4320), from a file of at most
// kMaxMapFileBytes. The size is read from the file's header before anything
// is decoded, so a small file that claims a huge image costs nothing.
inline constexpr int kMaxMapSide = 16384;
inline constexpr int64_t kMaxMapPixels = int64_t{1} << 25;
inline constexpr int64_t kMaxMapFileBytes = int64_t{1} << 30;

// Reads a saliency or density map as single-channel grey at its own precision:
// - 8-bit grey is taken as it is (CV_8UC1);
// - 16-bit grey stays 16-bit (CV_16UC1), 32- and 64-bit float grey stay float
//   (CV_32FC1, CV_64FC1) and must hold no NaN or infinity;
// - 8-bit colour becomes 8-bit grey with the weights 0.299 R + 0.587 G +
//   0.114 B (the library's rounding); colour of other depths becomes CV_64FC1
//   grey with the same weights; an alpha channel is ignored;
// - a .npy file (or frame.slice of a 3-D one) is read as readNpyFrame says, a
//   .mat file as readMatFrame says (a whole video only frame by frame; either
//   file given as one map must hold one frame).
// PNG (8- and 16-bit), JPEG, BMP, PNM and TIFF (8/16-bit, 32/64-bit float) are
// read, by their content whatever the file's name.
// Returns false with err, one line naming the file: "Map file cannot be read:
// PATH" (missing, not an image, damaged, a JPEG cut short), "Map file PATH is
// WxH, beyond the largest map read (...)", "... has 32-bit integer pixels ...".
// With colour, *colour says whether the file was in colour whose channels
// differ (grey stored as colour is not).
bool readGreyMap(const MapFrame& frame, cv::Mat* map, std::string* err, bool* colour = nullptr);
bool readGreyMap(const std::string& path, cv::Mat* map, std::string* err);

// The share of a frame's pixels beyond which a fixation map is taken for a
// density map given by mistake (5 %: even a hundred viewers' fixations on a
// 320 x 180 frame cover well under 1 %).
inline constexpr double kMaxFixationShare = 0.05;

// Whether a fixation map with fixations of its pixels marked is taken as
// fixations: false beyond kMaxFixationShare, with err "WHAT marks N % of its
// pixels as fixations, more than 5 %: a density map? (ACCEPT takes it as it
// is)", where accept names what takes it anyway ("--dense-fixations").
// REQUIRES: pixels > 0.
bool checkFixationShare(const std::string& what, size_t fixations, size_t pixels,
                        const std::string& accept, std::string* err);

// Reads a fixation map (a .mat file holding one frame): the positions of its non-zero pixels (in
// any colour channel, at the file's own bit depth, so a 16-bit map with 1 at its fixations counts
// them; an alpha channel is ignored) in row-major order, and its size. Fails as readGreyMap does,
// and, unless dense is true, with "Fixation map PATH marks N % of its pixels as fixations, more
// than 5 %: a density map?
// (--dense-fixations takes it as it is)" beyond kMaxFixationShare.
bool readFixationMap(const std::string& path, bool dense, std::vector<cv::Point>* points,
                     cv::Size* size, std::string* err);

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

// The videos of a prediction root and a ground-truth root (with the prefix of
// the prediction maps' names, parseRootAndPrefix). A video is a
// sub-folder present under both roots. Its ground truth is GT/<video>/fixation/
// with GT/<video>/maps/ as density when those folders exist, else the maps in
// GT/<video>/ itself (no density). Its prediction is PRED/<video>/, or
// PRED/<video>/maps/ when the video's folder holds no map (with the prefix)
// but that folder; with a prefix, prediction is "FOLDER/PREFIX".
struct DatasetVideos {
  std::vector<DatasetVideo> videos;  // natural order of the names
  // Sub-folders only under the prediction root that hold maps of the
  // prediction's kind (in themselves or in maps/); others are no video.
  std::vector<std::string> predictionOnly;
  std::vector<std::string> groundTruthOnly;
};

// Pairs the videos of the two roots. Returns false with err naming the root
// that cannot be listed.
bool listDatasetVideos(const MapFolder& prediction, const std::string& groundTruthRoot,
                       DatasetVideos* videos, std::string* err);

// Reads the frame size of a video file (what cv::VideoCapture reports), and
// with fps its frame rate. Returns false with err "Video VIDEO cannot be read"
// or "... has no frame size" when it is not a video that can be opened, or
// "... reports no frame rate" when fps is asked for and the video's rate is
// not from 0.001 to 1000.
bool readVideoFrameSize(const std::string& video, cv::Size* size, std::string* err,
                        double* fps = nullptr);

}  // namespace vistrel
