// Worker.h - the worker process: one host session, page jobs in, results out.
//   int RunWorker(int jobFd, int resultFd, const ToolOptions &options)
//
// Messages (JobWire lines), tool to worker:
//   "I" id path                          read the file's header
//   "P" id mode path page dpi or lr output temporary overwrite keepmode
// worker to tool:
//   "H"                                  ready: the session and its event exist
//   "X" problem                          the session cannot be set up; exits
//   "I" id "ok" pages width height dpi format  |  "I" id "err" reason
//   "%" id percent                       progress of the page in hand
//   "R" id status turn skew ms written error   ("-" for an absent angle)
#pragma once

#include "tools/ToolOptions.h"

namespace tool {

// Runs in the child after fork: ignores SIGINT (the tool drives it), reads
// jobs until its job pipe closes, then closes its session. Returns the exit
// status for the child.
int RunWorker(int jobFd, int resultFd, const ToolOptions &options);

const char *ModeName(Command mode);
Command ModeFromName(const std::string &name);

}  // namespace tool
