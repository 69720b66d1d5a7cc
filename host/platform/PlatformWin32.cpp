// PlatformWin32.cpp - on Windows every call comes from the system itself;
// only the host's clean-up of an event name is ours, and there it has nothing
// to do: a Windows named event vanishes with its last handle.
#include "host/platform/Platform.h"

bool RemoveNamedEvent(const char *name)
{
    return name != nullptr;
}
