// StaleTemporaries.h - temporary files left by runs that were killed.
//   RunStamp ThisRun()
//   bool RunIsAlive(const RunStamp &run)
//   int RemoveStaleTemporaries(const std::string &folder, const RunStamp &self)
// A run's temporaries carry its process id and that process's start time
// (PagePlan.h). A run killed outright (SIGKILL, a crash, a power cut) cannot
// remove its own; the next run that writes into the same folder does.
#pragma once

#include <string>

#include "tools/PagePlan.h"

namespace tool {

// This process's stamp; start is 0 when /proc cannot tell it, and no
// temporary is then ever taken for stale.
RunStamp ThisRun();

// True while the process that named run lives: a process with its id and
// its start time that is not a zombie. True as well when that cannot be told.
bool RunIsAlive(const RunStamp &run);

// Removes the temporaries in folder whose run is gone: regular files of
// this user only, never this run's own. Returns how many were removed.
int RemoveStaleTemporaries(const std::string &folder, const RunStamp &self);

}  // namespace tool
