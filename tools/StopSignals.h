// StopSignals.h - the signals that ask the tool to stop (Ctrl-C, kill).
//   void CatchStopSignals(void (*handler)(int))
// Both the batch and a script run let SIGINT and SIGTERM reach one handler,
// with no flags (a system call they interrupt fails with EINTR) and nothing
// else blocked while it runs.
#pragma once

#include <csignal>
#include <cstring>

namespace tool {

inline void CatchStopSignals(void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tool
