#pragma once

// Results: everything the two programs write, and the summaries read back.
// May include evaluation/ and readers/; never scoring/ or the frame loop.
// Every file is written under a temporary name in its folder and renamed into
// place when complete.
// Both programs make their result files here and nowhere else.
//  - atomic_file.h  writing a file atomically (temporary name, rename), and
//                   the one way a result folder is created.
//  - score_table.h  the one number format of the text files ("%.12g"), the
//                   one mean and sample standard deviation, and ScoreTable:
//                   the per-frame scores of a run (its CSV rows) reduced in
//                   frame order.
//  - run_summary.h  the settings every score shares, the run summary JSON
//                   (write and read, with whether the run completed), and the
//                   one writer of a run's metric files (PREFIX.csv, .json).
//  - summary_merge.h merging run summaries into a dataset summary.
//  - auc_files.h    the global AUC value and its ROC plot in the AUC folder.
//  - maps_manifest.h the file a maps folder holds once every map is written.

#include "results/atomic_file.h"
#include "results/auc_files.h"
#include "results/maps_manifest.h"
#include "results/run_summary.h"
#include "results/score_table.h"
#include "results/summary_merge.h"
