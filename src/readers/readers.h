#pragma once

// Readers: everything the evaluation takes in from files, turned into the
// plain data of the scoring maths. May include evaluation/; never results/ or
// scoring/. Every reader fails with a one-line message naming the file.
//  - gaze_records.h   gaze folders: the file list in byte order and the
//                     "ms;x;y" records of each file (POI).
//  - fixation_table.h fixation tables (CSV with a header: frame, x, y and
//                     optional columns), rows and points per frame.
//  - dataset_reader.h map files and their natural name order, map folders
//                     with a name prefix, kinds of map and frame numbers, grey
//                     and fixation map decoding (the one place that decodes a
//                     map file, after checking its size against the largest
//                     map), the dataset layouts ROOT/<video>/{fixation,maps}/,
//                     a video's frame size.
//  - map_header.h     a map image's format and size from its header, before
//                     decoding; whether a JPEG has its end.
//  - npy.h            NumPy .npy maps: a strict header parser, one frame read.

#include "readers/dataset_reader.h"
#include "readers/fixation_table.h"
#include "readers/gaze_records.h"
#include "readers/map_header.h"
#include "readers/npy.h"
