// LastWords.cpp - what the program says when a library ends it for lack of memory.
//   void WriteError(const char *text)
//   void GiveThreadAltStack()
//   void SayOutOfMemory(const char *how)
//   const char *MemoryLimitText()
// Method: under a limit on the address space or the data segment
//   (ulimit -v, -d), libraries end the process on lack of memory where no
//   caller can answer: log4cplus throws from a thread it starts while the
//   program loads, glib aborts when an allocation fails, or overflows its
//   stack reporting it. With such a limit the program says "out of memory"
//   on stderr and ends with exit status 1 instead (a handler set before any
//   library starts, and an alternate signal stack for every thread that
//   opens a session). Without a limit nothing of this is installed.
#include "tools/LastWords.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tool {
namespace {

char memoryLimit[96];  // " under the limit of N kB of address space (ulimit -v)", empty without one
const std::size_t AltStackBytes = 64 * 1024;
// The standard error stream the program started with: the tool points
// descriptor 2 elsewhere while a page is worked on, to keep what libraries
// print with that page, and last words must not be lost with it.
int lastWordsFd = STDERR_FILENO;

}  // namespace

void WriteError(const char *text)
{
    for (std::size_t left = std::strlen(text); left > 0;) {
        ssize_t written = write(lastWordsFd, text, left);
        if (written <= 0 && errno != EINTR) return;
        if (written > 0) {
            text += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

void SayOutOfMemory(const char *how)
{
    WriteError("autorotate: out of memory: ");
    WriteError(how);
    WriteError(memoryLimit);
    WriteError("\n");
}

namespace {

void OnFatalSignal(int signalNumber)
{
    const char *how = signalNumber == SIGSEGV  ? "stopped by SIGSEGV"
                      : signalNumber == SIGBUS ? "stopped by SIGBUS"
                      : signalNumber == SIGTRAP ? "stopped by SIGTRAP"
                                                : "stopped by SIGABRT";
    // A signal does not tell why: under the limit, lack of memory is the
    // likely cause, but a fault of the program looks the same.
    WriteError("autorotate: out of memory (most likely): ");
    WriteError(how);
    WriteError(memoryLimit);
    WriteError("\n");
    _exit(1);
}

// An exception nobody caught (log4cplus' start, before main, among them).
// Nothing here allocates.
void OnTerminate()
{
    WriteError("autorotate: out of memory: stopped by an exception");
    try {
        std::exception_ptr pending = std::current_exception();
        if (pending) std::rethrow_exception(pending);
    } catch (const std::exception &error) {
        WriteError(" (");
        WriteError(error.what());
        WriteError(")");
    } catch (...) {
    }
    WriteError(memoryLimit);
    WriteError("\n");
    _exit(1);
}

// The limit in kB, 0 when there is none.
unsigned long long MemoryLimitKb(int resource)
{
    rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<unsigned long long>(limit.rlim_cur) / 1024;
}

}  // namespace

// Gives the calling thread a stack of its own for the fatal signals, so a
// stack overflow can still be reported. Kept until the thread ends.
void GiveThreadAltStack()
{
    if (memoryLimit[0] == '\0') return;
    thread_local struct AltStack {
        void *memory = nullptr;
        ~AltStack()
        {
            if (memory == nullptr) return;
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            std::free(memory);
        }
    } altStack;
    if (altStack.memory != nullptr) return;
    altStack.memory = std::malloc(AltStackBytes);
    if (altStack.memory == nullptr) return;
    stack_t stack{};
    stack.ss_sp = altStack.memory;
    stack.ss_size = AltStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(altStack.memory);
        altStack.memory = nullptr;
    }
}

namespace {

// Runs from .preinit_array: before any shared library's own start.
void PrepareLastWords(int, char **, char **)
{
    unsigned long long addressKb = MemoryLimitKb(RLIMIT_AS), dataKb = MemoryLimitKb(RLIMIT_DATA);
    if (addressKb == 0 && dataKb == 0) return;
    if (addressKb != 0)
        std::snprintf(memoryLimit, sizeof memoryLimit, " under the limit of %llu kB of address space (ulimit -v)",
                      addressKb);
    else
        std::snprintf(memoryLimit, sizeof memoryLimit, " under the limit of %llu kB of data (ulimit -d)", dataKb);
    int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0) lastWordsFd = saved;
    std::set_terminate(OnTerminate);
    struct sigaction action{};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP}) sigaction(signalNumber, &action, nullptr);
    GiveThreadAltStack();
}

__attribute__((used, section(".preinit_array"))) void (*const prepareLastWords)(int, char **, char **) =
    PrepareLastWords;

}  // namespace


const char *MemoryLimitText() { return memoryLimit; }

}  // namespace tool
