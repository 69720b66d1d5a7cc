// Platform.h - the Windows calls the plug-in and the host make, under their
// Windows names. On Windows this header takes them from <windows.h>; on POSIX
// systems it declares our own stand-ins (PlatformPosix.cpp).
//
// Named events are POSIX named semaphores: "Local\NAME" (or "Global\NAME")
// maps to "/NAME". A semaphore count above zero means "signalled"; the events
// are manual-reset, so a wait that sees the signal leaves it set, and only
// ResetEvent clears it. Events are created with mode 0600: no other user can
// open, signal or reset them.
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

// Opens an existing named event; null when there is none (or access is denied).
// Gives: a handle the caller closes with CloseHandle.
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, const char *name);

// Host side: creates the named event, replacing a stale one of the same name
// that a crashed process left behind, so a new process never starts signalled.
// attributes is ignored; only manual-reset events are supported.
HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState, const char *name);

// Signals the event. Async-signal-safe: may be called from a signal handler.
BOOL SetEvent(HANDLE event);
// Clears the signal.
BOOL ResetEvent(HANDLE event);
// Only a time-out of 0 is supported (a poll): WAIT_OBJECT_0 when signalled,
// WAIT_TIMEOUT when not, WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// Zero-filled when GMEM_ZEROINIT is in flags; null on failure.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as on Windows.
HGLOBAL GlobalFree(HGLOBAL memory);

void Sleep(DWORD milliseconds);
int _getpid();
int _stricmp(const char *a, const char *b);

#endif  // _WIN32

// Host side, not a Windows call: removes the name of an event created with
// CreateEventA, so nothing is left in the system's namespace when the host is
// done. Returns false when there was no such name.
bool RemoveNamedEvent(const char *name);
