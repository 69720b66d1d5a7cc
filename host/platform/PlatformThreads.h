// PlatformThreads.h - a thread of our own, started on the system's own calls:
// _beginthreadex on Windows (PlatformWin32.cpp), pthread_create elsewhere
// (PlatformPosix.cpp). Kept apart from Platform.h, which brings <windows.h>.
//   bool StartThread(PlatformThread *thread)
//   void JoinThread(PlatformThread *thread)
// The caller fills entry and argument and keeps the record alive until
// JoinThread has returned. StartThread answers false when no thread could be
// started (the record then needs no JoinThread); JoinThread waits for entry
// to return and releases the thread.
#pragma once

struct PlatformThread {
    void (*entry)(void *argument);
    void *argument;
    alignas(8) unsigned char native[16];  // the system's handle of the thread
};

bool StartThread(PlatformThread *thread);
void JoinThread(PlatformThread *thread);
