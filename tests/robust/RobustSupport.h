// RobustSupport.h - small real parts for the robustness tests: a page of
// dark "words" in text lines, drawn straight into a host bitmap; readings of
// a process's memory, descriptors and events from /proc and /dev/shm; and
// running a child as the unprivileged test user.
#pragma once

// KEL_ASAN is defined when the program is built with AddressSanitizer
// (gcc and clang announce it differently).
#if defined(__SANITIZE_ADDRESS__)
#define KEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_ASAN 1
#endif
#endif

#include <string>
#include <vector>

#include <sys/types.h>

class BitmapBuffer;

namespace robusttest {

// Nothing unreachable on the heap: the count of leaks LeakSanitizer finds now
// (0 in builds without AddressSanitizer, which check the heap otherwise).
int LeakCheck();

// Gives: a new white page (free with BitmapBuffer::Destroy) with lines of
// dark word blocks, 16 pixels apart, climbing to the right by skewDegrees.
// The layout follows from seed alone.
BitmapBuffer *NewTextPage(int width, int height, int dpi, double skewDegrees, unsigned seed);

// Resident set size of a process in kB (VmRSS), -1 when it is gone.
long ResidentKb(pid_t pid);
// Open file descriptors of a process, -1 when it is gone.
int OpenDescriptors(pid_t pid);
// Names in /dev/shm of the cancellation events ("sem.QORVANTE_...").
std::vector<std::string> EventNames();
// The process ids of the cancellation events in /dev/shm whose process is gone.
std::vector<std::string> StaleEventNames();
// Direct children of pid (from /proc/*/stat).
std::vector<pid_t> ChildrenOf(pid_t pid);

// The unprivileged user the permission tests run as ("kel-test"). When this
// process runs as root, the user is created if missing. False (with *why)
// when the tests cannot change user: not root, or no such user to be had.
bool TestUser(uid_t *uid, gid_t *gid, std::string *why);

struct Outcome {
    int exitCode = -1;  // -1 when ended by a signal
    std::string out, err;
    long peakKb = 0;  // the child's peak resident set (ru_maxrss)
    pid_t pid = -1;   // the child's process id
};
// Runs argv (argv[0] a path) in folder, as uid/gid when uid is not -1, with
// extra environment entries ("NAME=value"); kills it after timeoutSeconds.
Outcome Run(const std::vector<std::string> &argv, const std::string &folder, uid_t uid = uid_t(-1),
            gid_t gid = gid_t(-1), const std::vector<std::string> &environment = {}, int timeoutSeconds = 120);

}  // namespace robusttest
