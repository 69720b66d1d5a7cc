// TemporaryOutput.cpp - written under a temporary name, renamed when complete.
//   bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error)
// Method: the temporary is ".name.tmp-PID-N.ext" in the target's folder:
//   hidden, unique in this process, and with the target's extension so every
//   tool sees the same format. After the write it is synced (best effort)
//   and renamed over the target, which is atomic within one folder.
// Invariants: on every failure the temporary is removed; the target is only
//   ever replaced by a complete file.
#include "host/images/TemporaryOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"

namespace {

std::string TemporaryName(const char *path)
{
    static std::mutex counterMutex;
    static unsigned counter = 0;
    unsigned serial;
    {
        std::lock_guard<std::mutex> guard(counterMutex);
        serial = ++counter;
    }
    std::string full = path;
    std::size_t slash = full.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    std::string stem = base.substr(0, std::min<std::size_t>(dot, 100));  // room under NAME_MAX
    return folder + "." + stem + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial) + extension;
}

// Makes the written bytes durable before the rename makes them visible.
// Best effort: some file systems cannot sync, and the rename is still atomic.
void SyncFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error)
{
    struct stat status;
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) return FailFile(error, path, "is a directory");
    std::string temporary = TemporaryName(path);
    std::string reason;
    if (!write(temporary.c_str(), &reason)) {
        unlink(temporary.c_str());
        return FailFile(error, path, reason);
    }
    SyncFile(temporary.c_str());
    if (std::rename(temporary.c_str(), path) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        return FailFile(error, path, std::string("cannot replace the file (") + std::strerror(saved) + ")");
    }
    return true;
}
