// PlatformPosix.cpp - POSIX stand-ins for the Windows calls in Platform.h.
//   OpenEventA, CreateEventA, SetEvent, ResetEvent, WaitForSingleObject,
//   CloseHandle, GlobalAlloc, GlobalFree, Sleep, _getpid, _stricmp,
//   RemoveNamedEvent, StartThread, JoinThread (pthreads)
// Method: a named event is a POSIX named semaphore. "Local\NAME" and
//   "Global\NAME" (and a bare "NAME") all map to "/NAME"; the count is the
//   state: above zero = signalled. The event is manual-reset, so a poll only
//   reads the count (sem_getvalue) and never takes the signal away; ResetEvent
//   drains the count to zero; SetEvent adds one.
// Invariants: a HANDLE is an EventHandle tagged with EventMagic; every call
//   checks the tag, so a null or foreign handle fails instead of crashing.
//   SetEvent does nothing but read the tag and call sem_post, both
//   async-signal-safe, so a signal handler may cancel a running correction.
#include "host/platform/Platform.h"
#include "host/platform/HugeBlocks.h"
#include "host/platform/PlatformThreads.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef KEL_FAULT_INJECTION
// Test builds only: a test program that defines this hook decides, allocation
// by allocation, which one fails (site 2 = the GlobalAlloc heap, on which the
// bitmap library keeps every bitmap and its pixels).
extern "C" bool KelFailAllocation(int site) __attribute__((weak));
#endif

namespace {

const unsigned EventMagic = 0x4B455645u;  // tags a live event handle
// "/dev/shm/sem." takes 13 of the system's 255-byte name limit; keep clear of it.
const std::size_t MaxEventNameBytes = 200;

struct EventHandle {
    unsigned magic;
    sem_t *semaphore;
};

// Writes the semaphore name for a Windows event name into out ("/NAME").
// False for names that cannot be mapped safely: empty, too long, or holding a
// further '\' or '/' (which would reach outside the semaphore namespace).
bool MapEventName(const char *name, char *out, std::size_t outSize)
{
    out[0] = '\0';
    if (name == nullptr) return false;
    const char *base = name;
    if (std::strncmp(name, "Local\\", 6) == 0) base = name + 6;
    else if (std::strncmp(name, "Global\\", 7) == 0) base = name + 7;
    std::size_t length = std::strlen(base);
    if (length == 0 || length > MaxEventNameBytes || length + 2 > outSize) return false;
    if (std::strpbrk(base, "\\/") != nullptr) return false;
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return false;
    out[0] = '/';
    std::memcpy(out + 1, base, length + 1);
    return true;
}

EventHandle *AsEvent(HANDLE handle)
{
    EventHandle *event = static_cast<EventHandle *>(handle);
    if (event == nullptr || event->magic != EventMagic) return nullptr;
    return event;
}

// Gives: a new handle owning semaphore, or null (the semaphore is closed then).
HANDLE WrapSemaphore(sem_t *semaphore)
{
    EventHandle *event = static_cast<EventHandle *>(std::malloc(sizeof(EventHandle)));
    if (event == nullptr) {
        sem_close(semaphore);
        return nullptr;
    }
    event->magic = EventMagic;
    event->semaphore = semaphore;
    return event;
}

void *RunThread(void *record)
{
    PlatformThread *thread = static_cast<PlatformThread *>(record);
    thread->entry(thread->argument);
    return nullptr;
}

// umask is process-wide: keep our own creations from racing each other.
std::mutex umaskMutex;

}  // namespace

HANDLE OpenEventA(DWORD, BOOL, const char *name)
{
    char mapped[MaxEventNameBytes + 2];
    if (!MapEventName(name, mapped, sizeof mapped)) return nullptr;
    sem_t *semaphore = sem_open(mapped, 0);
    if (semaphore == SEM_FAILED) return nullptr;
    return WrapSemaphore(semaphore);
}

HANDLE CreateEventA(void *, BOOL manualReset, BOOL initialState, const char *name)
{
    char mapped[MaxEventNameBytes + 2];
    if (!manualReset || !MapEventName(name, mapped, sizeof mapped)) return nullptr;
    // A name left by a process that died without removing it may hold an old
    // signal: drop it, so the new event starts in the state asked for.
    sem_unlink(mapped);
    sem_t *semaphore = SEM_FAILED;
    {
        // The umask could strip the owner's own bits from 0600; clear it for
        // the creation so the mode is exactly 0600.
        std::lock_guard<std::mutex> guard(umaskMutex);
        mode_t saved = umask(077);
        semaphore = sem_open(mapped, O_CREAT | O_EXCL, 0600, initialState ? 1u : 0u);
        umask(saved);
    }
    if (semaphore == SEM_FAILED) return nullptr;
    return WrapSemaphore(semaphore);
}

BOOL SetEvent(HANDLE handle)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    // A count already at its maximum fails with EOVERFLOW: still signalled.
    return sem_post(event->semaphore) == 0 || errno == EOVERFLOW;
}

BOOL ResetEvent(HANDLE handle)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    for (;;) {
        if (sem_trywait(event->semaphore) == 0) continue;
        if (errno == EINTR) continue;
        return errno == EAGAIN;
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr || milliseconds != 0) return WAIT_FAILED;
    int count = 0;
    if (sem_getvalue(event->semaphore, &count) != 0) return WAIT_FAILED;
    return count > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle)
{
    EventHandle *event = AsEvent(handle);
    if (event == nullptr) return FALSE;
    event->magic = 0;
    int closed = sem_close(event->semaphore);
    std::free(event);
    return closed == 0;
}

bool RemoveNamedEvent(const char *name)
{
    char mapped[MaxEventNameBytes + 2];
    if (!MapEventName(name, mapped, sizeof mapped)) return false;
    return sem_unlink(mapped) == 0;
}

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes)
{
    if (bytes == 0) bytes = 1;  // a valid, freeable block, as Windows gives
#ifdef KEL_FAULT_INJECTION
    if (KelFailAllocation != nullptr && KelFailAllocation(2)) return nullptr;
#endif
    if (bytes >= HugeBlockBytes) {
        void *block = AllocateHugeBlock(bytes);
        if (block != nullptr && (flags & GMEM_ZEROINIT)) std::memset(block, 0, bytes);
        return block;
    }
    if (flags & GMEM_ZEROINIT) return std::calloc(1, bytes);
    return std::malloc(bytes);
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    std::free(memory);
    return nullptr;
}

void Sleep(DWORD milliseconds)
{
    timespec rest;
    rest.tv_sec = static_cast<time_t>(milliseconds / 1000);
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int _getpid()
{
    return static_cast<int>(getpid());
}

// Compares as Windows does: both sides folded to lower case (ASCII only, so
// the result does not depend on the locale), then compared as unsigned bytes.
int _stricmp(const char *a, const char *b)
{
    const unsigned char *left = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *right = reinterpret_cast<const unsigned char *>(b);
    for (;; ++left, ++right) {
        int l = (*left >= 'A' && *left <= 'Z') ? *left + ('a' - 'A') : *left;
        int r = (*right >= 'A' && *right <= 'Z') ? *right + ('a' - 'A') : *right;
        if (l != r || l == 0) return l - r;
    }
}

bool StartThread(PlatformThread *thread)
{
    static_assert(sizeof(pthread_t) <= sizeof thread->native, "a thread id fits the record");
    pthread_t id;
    if (pthread_create(&id, nullptr, RunThread, thread) != 0) return false;
    std::memcpy(thread->native, &id, sizeof id);
    return true;
}

void JoinThread(PlatformThread *thread)
{
    pthread_t id;
    std::memcpy(&id, thread->native, sizeof id);
    pthread_join(id, nullptr);
}
