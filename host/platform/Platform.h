// Platform.h - the Windows calls the plug-in and the host make, under their
// Windows names. On Windows this header takes them from <windows.h>; on POSIX
// systems it declares our own stand-ins (PlatformPosix.cpp).
//
// Named events are process-shared semaphores in the system's semaphore
// folder: "Local\NAME" (or "Global\NAME") is the file /dev/shm/sem.NAME. A
// count above zero means "signalled"; the events are manual-reset, so a wait
// that sees the signal leaves it set, and only ResetEvent clears it. An event
// is this user's alone (mode 0600), and a name is this PID namespace's:
// CreateEventA never takes over another user's or a live process's object,
// and OpenEventA opens only events that CreateEventA made for this user in
// this PID namespace.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <process.h>
#include <string.h>
#include <windows.h>
#else

typedef void *HANDLE;
typedef void *HGLOBAL;
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned int UINT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
// Ours, not Windows': a large block that one thread will fill stays on the
// system's small pages instead of being offered for huge pages
// (HugeBlocks.h says when each pays).
constexpr UINT GMEM_KEL_SMALL_PAGES = 0x10000;

// Opens an existing named event; null when there is none, access is denied,
// or the object there is not one to trust: another user's, open to others,
// not made by CreateEventA, or made in another PID namespace.
// Gives: a handle the caller closes with CloseHandle.
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, const char *name);

// Host side: creates the named event. A stale one of the same name that a
// crashed process of this user left behind is replaced, so a new process
// never starts signalled; any other object of that name (another user's, one
// a live process holds, anything but an event file) is refused: null, and
// NamedEventProblem() says why. attributes is ignored; only manual-reset
// events are supported.
HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState, const char *name);

// Signals the event. Async-signal-safe: may be called from a signal handler.
BOOL SetEvent(HANDLE event);
// Clears the signal.
BOOL ResetEvent(HANDLE event);
// Only a time-out of 0 is supported (a poll): WAIT_OBJECT_0 when signalled,
// WAIT_TIMEOUT when not, WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// Zero-filled when GMEM_ZEROINIT is in flags; a block of 4 MiB or more is
// aligned and offered for huge pages unless GMEM_KEL_SMALL_PAGES is in
// flags; null on failure.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as on Windows.
HGLOBAL GlobalFree(HGLOBAL memory);

void Sleep(DWORD milliseconds);
int _getpid();
int _stricmp(const char *a, const char *b);

#endif  // _WIN32

// Host side, not a Windows call: removes the name of an event created with
// CreateEventA, so nothing is left in the system's namespace when the host is
// done. Only an event this process made, or a leftover of an ended one, is
// removed, never another process's live event. Returns false when there was
// no such name, or it was not removed.
bool RemoveNamedEvent(const char *name);

// Host side, not a Windows call: why the last CreateEventA of this thread
// gave no handle, as a phrase ("the name is taken by an object of another
// user (uid 1001)").
const char *NamedEventProblem();
