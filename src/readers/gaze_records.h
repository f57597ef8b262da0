#pragma once

#include <cstddef>
#include <istream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "evaluation/gaze_sample.h"

namespace vistrel {

// The longest token a gaze file may hold. No record comes near it (a few dozen
// characters); a longer token means the file is not gaze data.
inline constexpr size_t kMaxGazeTokenBytes = 4096;

// Whether a folder entry is a gaze file: longer than 3 characters and ending
// in "csv" (case-sensitive, no dot needed).
bool isGazeFileName(const std::string& name);

// Fills *csvPaths with the folder's gaze files (folder joined to each entry
// name), in byte-wise order of the names, so that the file list, and the
// colours and scores that follow from it, are the same on every filesystem.
// Entries of every kind are listed; loadGazeRecords decides what it reads.
// Returns false, with *err = "Gaze folder cannot be opened: PATH", when the
// folder cannot be listed; *csvPaths is then left empty.
bool listGazeFiles(const std::string& csvPath, std::vector<std::string>* csvPaths,
                   std::string* err);

// Whether a video folder of a dataset's ground truth holds gaze files (one
// viewer each) rather than fixation maps: gaze files (isGazeFileName), no map
// file (isMapFileName) and no sub-folder fixation/.
bool isGazeFolder(const std::string& dir);

// Reads the records of one gaze text from in: white-space separated tokens,
// each "ms;x;y[;...]"; tokens with fewer than three fields add nothing. Appends
// the samples, tagged with color, to *ellipseList.
// Returns false when a token is longer than kMaxGazeTokenBytes: the samples
// before it are kept, nothing after it is read (so a stream without white space
// costs at most that many bytes of memory), and *err names source and the line
// the token starts on.
bool readGazeRecords(std::istream& in, const std::string& source, int color,
                     std::vector<POI>* ellipseList, std::string* err);

// Reads one gaze file as vistrel-eval scores it, stricter than
// readGazeRecords, which takes whatever Vistrel has always drawn: every token
// must be a sample "ms;x;y[;...]" whose first three fields are finite decimal
// numbers (a first line of words, no field starting with a digit, sign or
// point, is a title and is skipped), and every
// position that is not a lost-track marker (x exactly 0 or -1) must lie within
// 0...1000000 on both axes. A file whose positions all lie within 0...W and
// 0...H of the frame (W x H, not empty) holds pixels, not millionths, and is
// refused too. Appends the samples, tagged with color, to *ellipseList:
// kRead, every sample; kCutShort, a token beyond kMaxGazeTokenBytes ended the
// reading as readGazeRecords says (the samples before it appended, err as
// there); kRefused, nothing appended and err "SOURCE:LINE: what is wrong"
// (another separator named, a field that is not a number, the position
// outside the range, the pixels).
enum class GazeCheck { kRead, kCutShort, kRefused };
GazeCheck readCheckedGazeRecords(std::istream& in, const std::string& source, int color,
                                 cv::Size frame, std::vector<POI>* ellipseList, std::string* err);

// Loads every listed file in order (file i gets color 10*i) and returns the
// samples of all of them. Prints nothing: the lines to print are appended to
// *messages in order. Only regular files are read (a symlink to one is fine);
// any other entry is skipped without being opened, with one line naming it. A
// file that cannot be opened, or that is malformed or fails part-way, is
// reported and loading goes on with the next file; the samples read from a
// file before it went wrong are kept. *unreadFiles (when given) is set to the
// number of files skipped or read only in part.
std::vector<POI> loadGazeRecords(const std::vector<std::string>& csvPaths,
                                 std::vector<std::string>* messages, int* unreadFiles = nullptr);

// loadGazeRecords with each file read by readCheckedGazeRecords for a frame of
// the given size: files that cannot be opened or read are reported in
// *messages and counted in *unreadFiles as there; the first file that is not
// such gaze data stops the loading, false with err its line.
bool loadCheckedGazeRecords(const std::vector<std::string>& csvPaths, cv::Size frame,
                            std::vector<POI>* ellipseList, std::vector<std::string>* messages,
                            int* unreadFiles, std::string* err);

}  // namespace vistrel
