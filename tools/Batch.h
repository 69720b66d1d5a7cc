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

// Workers are fresh processes: the tool forks and at once executes itself
// again with the same arguments, the two pipe descriptors named in this
// environment variable ("JOBFD,RESULTFD"). A plain fork would copy the
// locks of the tool's other threads (the logging library starts a thread
// pool) in whatever state they were at that instant.
constexpr const char *WorkerPipesVariable = "AUTOROTATE_WORKER_PIPES";

// Keeps the program's own argument vector for starting workers; called by
// main before anything else.
void SetProgramArguments(char **argv);

// When this process was started as a worker: runs it and returns true with
// its exit status in *status. Otherwise returns false.
bool RunAsWorker(const ToolOptions &options, int *status);

}  // namespace tool
