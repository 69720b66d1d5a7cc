// LastWords.h - "out of memory" on stderr where a library would end the
// program without a word (see LastWords.cpp); installed before any library
// starts, and only under a limit on the address space or the data segment.
#pragma once

namespace tool {

// Writes text to the standard error stream the program started with, with
// nothing but write(2): safe in a signal handler and without memory.
void WriteError(const char *text);

// "autorotate: out of memory: HOW", with the limit, on that stream.
void SayOutOfMemory(const char *how);

// Gives the calling thread a stack of its own for the fatal signals, so a
// stack overflow can still be reported; nothing without a memory limit.
void GiveThreadAltStack();

// " under the limit of N kB of ..." for messages, or "" without a limit.
const char *MemoryLimitText();

}  // namespace tool
