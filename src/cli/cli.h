#pragma once

// The command-line layer both programs share, the lowest room of both: it
// includes nothing of the tool, and run/ (Vistrel's command line) and
// vistrel-eval's command read their options through it.
//  - numbers.h the one number grammar and the limits of the numbers both
//              programs take (threads, frames, gt-sigma, fps), and the
//              option-value readers with their one-line refusals.
//  - options.h option tables from which a parser and its help are made.

#include "cli/numbers.h"
#include "cli/options.h"
