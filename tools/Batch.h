// Batch.h - orient, deskew, fix and measure over many files, in workers.
//   int RunBatch(const ToolOptions &options)
#pragma once

#include "tools/ToolOptions.h"

namespace tool {

// Exit statuses of the tool.
constexpr int ExitCorrected = 0;   // every page corrected
constexpr int ExitSomeFailed = 1;  // some page or file failed; the others are written
constexpr int ExitUsage = 2;

// Reads every input's header, plans each page's output, corrects the pages in
// up to options.jobs workers and prints one result per page in input order.
// A run that starts with one worker's work (-j 1, or one input) has its first
// worker on a thread of this process; every other worker is a process.
// SIGINT and SIGTERM cancel the pages in hand (128 + the signal's number is
// returned); a second one stops the workers and ends the run at once.
int RunBatch(const ToolOptions &options);

// Worker processes are fresh processes: the tool forks and at once executes
// itself again with the same arguments, the two pipe descriptors named in
// this environment variable ("JOBFD,RESULTFD"). A plain fork would copy the
// locks of the tool's other threads (the logging library's thread pool, the
// worker thread's Lua and libvips) in whatever state they were at that instant.
constexpr const char *WorkerPipesVariable = "AUTOROTATE_WORKER_PIPES";

// Keeps the program's own argument vector for starting workers; called by
// main before anything else.
void SetProgramArguments(char **argv);

// When this process was started as a worker: runs it and returns true with
// its exit status in *status. Otherwise returns false.
bool RunAsWorker(const ToolOptions &options, int *status);

}  // namespace tool
