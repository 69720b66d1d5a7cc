// Worker.h - a worker: one host session, page jobs in, results out.
//   int RunWorker(int jobFd, int resultFd, const ToolOptions &options, WorkerHome home)
//
// Messages (JobWire lines), tool to worker:
//   "I" id path                          read the file's header
//   "P" id mode path page dpi or lr output temporary overwrite keepmode
// worker to tool:
//   "H"                                  ready: the session and its event exist
//   "X" problem                          the session cannot be set up; exits
//   "I" id "ok" pages width height dpi format  |  "I" id "err" reason
//   "%" id percent                       progress of the page in hand
//   "R" id status turn skew ms written error warning   ("-" for an absent angle;
//                                        warning: why the page's resolution was guessed)
#pragma once

#include "tools/ToolOptions.h"

namespace tool {

// Where a worker runs: a process of its own (started by the tool), or a
// thread of the tool's own process, which holds the process-wide settings.
enum class WorkerHome { OwnProcess, ToolThread };

// Reads jobs until its job pipe closes, then closes its session. In its own
// process it ignores SIGINT (the tool drives it) and SIGPIPE; as a thread it
// changes no signal disposition, since they belong to the whole process
// (the tool ignores SIGPIPE itself).
// Returns the exit status for a worker process.
int RunWorker(int jobFd, int resultFd, const ToolOptions &options, WorkerHome home);

const char *ModeName(Command mode);
Command ModeFromName(const std::string &name);

}  // namespace tool
