// PlatformWin32.cpp - on Windows every call comes from the system itself;
// ours are the host's clean-up of an event name, which has nothing to do (a
// Windows named event vanishes with its last handle; a failed creation is
// explained by the system's error code), and the thread start and join of
// the worker threads, on the C runtime's _beginthreadex (which sets up the
// runtime for the new thread) and the thread's handle.
#include "host/platform/Platform.h"
#include "host/platform/PlatformThreads.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

unsigned __stdcall RunThread(void *record)
{
    PlatformThread *thread = static_cast<PlatformThread *>(record);
    thread->entry(thread->argument);
    return 0;
}

}  // namespace

bool RemoveNamedEvent(const char *name)
{
    return name != nullptr;
}

bool StartThread(PlatformThread *thread)
{
    static_assert(sizeof(HANDLE) <= sizeof thread->native, "a thread handle fits the record");
    const uintptr_t started = _beginthreadex(nullptr, 0, RunThread, thread, 0, nullptr);
    if (started == 0) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(started);
    std::memcpy(thread->native, &handle, sizeof handle);
    return true;
}

void JoinThread(PlatformThread *thread)
{
    HANDLE handle;
    std::memcpy(&handle, thread->native, sizeof handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

const char *NamedEventProblem()
{
    static thread_local char problem[64];
    std::snprintf(problem, sizeof problem, "Windows error %lu", static_cast<unsigned long>(GetLastError()));
    return problem;
}
