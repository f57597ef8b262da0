#pragma once

// Results: everything the two programs write, and the summaries read back.
// May include evaluation/ and readers/; never scoring/ or the frame loop.
// Every file is written under a temporary name in its folder and renamed into
// place when complete.
//  - atomic_file.h  writing a file atomically (temporary name, rename).
//  - run_summary.h  the per-frame metric rows (CSV, "%.12g"), the accumulator
//                   that reduces them in frame order, and the run summary
//                   JSON (write and read).
//  - summary_merge.h merging run summaries into a dataset summary.
//  - auc_files.h    the global AUC value and its ROC plot in the AUC folder.

#include "results/atomic_file.h"
#include "results/auc_files.h"
#include "results/run_summary.h"
#include "results/summary_merge.h"
