// PlatformWin32.cpp - on Windows every call comes from the system itself;
// only the host's clean-up of an event name is ours, and there it has nothing
// to do: a Windows named event vanishes with its last handle. A failed
// creation is explained by the system's error code.
#include "host/platform/Platform.h"

#include <cstdio>

bool RemoveNamedEvent(const char *name)
{
    return name != nullptr;
}

const char *NamedEventProblem()
{
    static thread_local char problem[64];
    std::snprintf(problem, sizeof problem, "Windows error %lu", static_cast<unsigned long>(GetLastError()));
    return problem;
}
