// Batch.h - orient, deskew, fix and measure over many files, in worker processes.
//   int RunBatch(const ToolOptions &options)
#pragma once

#include "tools/ToolOptions.h"

namespace tool {

// Exit statuses of the tool.
constexpr int ExitCorrected = 0;   // every page corrected
constexpr int ExitSomeFailed = 1;  // some page or file failed; the others are written
constexpr int ExitUsage = 2;

// Reads every input's header, plans each page's output, corrects the pages in
// up to options.jobs worker processes and prints one result per page in input
// order. SIGINT and SIGTERM cancel the pages in hand (128 + the signal's
// number is returned); a second one kills the workers at once.
int RunBatch(const ToolOptions &options);

}  // namespace tool
