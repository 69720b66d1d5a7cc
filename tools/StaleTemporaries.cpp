// StaleTemporaries.cpp - finding and removing the temporaries of dead runs.
// Method: a process's start time is field 22 of /proc/PID/stat (clock ticks
//   since boot), read after the last ')' since the command name may hold any
//   character. A temporary is stale when no process has its id, the process
//   with its id started at another time (the id was given again), or that
//   process is a zombie (it has ended; only its parent has not reaped it).
// Invariants: only names with a temporary's mark (".autorotate-PID-START-JOB-")
//   are looked at, only this user's regular files are removed, and nothing
//   is removed when /proc does not answer for this process itself.
#include "tools/StaleTemporaries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tool {
namespace {

enum class Liveness { Alive, Gone, Unknown };

// The state letter and start time of process pid.
Liveness ReadProcess(int pid, char *state, unsigned long long *start)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? Liveness::Gone : Liveness::Unknown;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return got == 0 || errno == ESRCH ? Liveness::Gone : Liveness::Unknown;
    text[got] = '\0';
    const char *end = std::strrchr(text, ')');
    // after ") ": the state (field 3), then fields 4..21, then the start time
    if (end == nullptr || std::sscanf(end + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                                               "%*s %*s %llu", state, start) != 2)
        return Liveness::Unknown;
    return Liveness::Alive;
}

}  // namespace

RunStamp ThisRun()
{
    RunStamp run;
    run.pid = static_cast<int>(getpid());
    char state = 0;
    unsigned long long start = 0;
    if (ReadProcess(run.pid, &state, &start) == Liveness::Alive) run.start = start;
    return run;
}

bool RunIsAlive(const RunStamp &run)
{
    char state = 0;
    unsigned long long start = 0;
    Liveness process = ReadProcess(run.pid, &state, &start);
    if (process == Liveness::Gone) return false;
    if (process == Liveness::Unknown) return true;
    return start == run.start && state != 'Z' && state != 'X';
}

int RemoveStaleTemporaries(const std::string &folder, const RunStamp &self)
{
    if (self.start == 0) return 0;
    DIR *entries = opendir(folder.c_str());
    if (entries == nullptr) return 0;
    // the names first: removing while reading could make the reading skip one
    std::vector<std::string> marked;
    while (dirent *entry = readdir(entries)) {
        RunStamp run;
        if (ReadTemporaryName(entry->d_name, &run) && !(run.pid == self.pid && run.start == self.start) &&
            !RunIsAlive(run))
            marked.push_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string &name : marked) {
        struct stat info;
        if (fstatat(dirfd(entries), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
        removed += unlinkat(dirfd(entries), name.c_str(), 0) == 0;
    }
    closedir(entries);
    return removed;
}

}  // namespace tool
