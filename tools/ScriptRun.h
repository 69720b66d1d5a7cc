// ScriptRun.h - "autorotate run SCRIPT.lua [ARGS...]".
//   int RunScript(const ToolOptions &options)
#pragma once

#include "tools/ToolOptions.h"

namespace tool {

// Runs the script in a host session, with the global arg as lua5.1 sets it
// (arg[0] the script, arg[1..] its arguments, arg[-1] "run", arg[-2] the
// program) and the arguments also passed as the chunk's "...". "-" reads the
// script from standard input. SIGINT sets this process's cancellation event
// (so a correction in progress ends with ":FALSE") and stops the script with
// "interrupted!"; a second SIGINT ends the process. Returns 0, 1 when the
// script fails, 128 + the signal when interrupted.
int RunScript(const ToolOptions &options, const char *program);

}  // namespace tool
