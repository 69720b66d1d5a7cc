// TemporaryOutput.cpp - written into a temporary of its own, renamed when complete.
//   bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error)
// Method: the temporary is ".name.tmp-PID-RANDOM.ext" in the target's folder:
//   hidden, with the writing process' id (so a later look can tell whose it
//   was), 72 bits from the kernel's random source, and the target's
//   extension so every tool sees the same format. It is created with
//   O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600: a name planted in a shared
//   folder (a file or a symbolic link to someone's file) fails the create
//   and another name is drawn, so nothing is ever written through a path
//   another user prepared. The writer writes through the descriptor only.
//   Then the file gets its final mode, is synced (best effort) and renamed
//   over the target, which is atomic within one folder and replaces a
//   symbolic link at the target rather than following it.
// Invariants: on every failure the temporary is removed; the target is only
//   ever replaced by a complete file.
#include "host/images/TemporaryOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"

namespace {

const int CreateAttempts = 64;      // each with a fresh random name
const std::size_t RandomBytes = 9;  // 72 bits, 12 letters of the name
const std::size_t MaxStemBytes = 100;  // room under NAME_MAX for the rest

const char NameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool FailCreate(std::string *reason, const char *what, int error)
{
    *reason = std::string("cannot write the image (") + what + ": " + std::strerror(error) + ")";
    return false;
}

// Random bytes from the kernel; should that ever fail, the clock, a counter
// and an address still make a name that differs on every call.
void FillRandom(unsigned char *bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done == count) return;
    static std::atomic<unsigned long long> calls{0};
    unsigned long long mix = static_cast<unsigned long long>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (++calls * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<std::uintptr_t>(&mix);
    for (std::size_t i = done; i < count; i++) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = static_cast<unsigned char>(mix >> 56);
    }
}

std::string RandomLetters()
{
    unsigned char bytes[RandomBytes];
    FillRandom(bytes, sizeof bytes);
    std::string letters;
    for (std::size_t i = 0; i < RandomBytes; i += 3) {  // 3 bytes, 4 letters of 6 bits
        unsigned bits = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) letters += NameLetters[(bits >> shift) & 63];
    }
    return letters;
}

struct NameParts {
    std::string front;  // "folder/.stem.tmp-PID-"
    std::string extension;
};

NameParts SplitName(const char *path)
{
    std::string full = path;
    std::size_t slash = full.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    std::string stem = base.substr(0, std::min(dot, MaxStemBytes));
    return {folder + "." + stem + ".tmp-" + std::to_string(getpid()) + "-", extension};
}

// Opens a new temporary exclusively; fd < 0 with *reason set when none can be made.
int CreateTemporary(const char *path, std::string *temporary, std::string *reason)
{
    NameParts parts = SplitName(path);
    for (int attempt = 0; attempt < CreateAttempts; attempt++) {
        *temporary = parts.front + RandomLetters() + parts.extension;
        int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != ELOOP) {
            FailCreate(reason, "cannot create the file", errno);
            return -1;
        }
    }
    FailCreate(reason, "cannot create the file", EEXIST);
    return -1;
}

// The process' umask, read without changing it (umask() would, for every
// thread at once), afresh each time; 022 when the kernel does not say.
mode_t CurrentUmask()
{
    mode_t mask = 022;
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

mode_t FinalMode(const char *path)
{
    struct stat status;
    if (lstat(path, &status) == 0 && S_ISREG(status.st_mode)) return status.st_mode & 0777;
    return 0666 & ~CurrentUmask();
}

// Gives the written file its mode, syncs (best effort: some file systems
// cannot, and the rename is still atomic; but a sync that finds the data
// could not be written, an I/O error or a full disk or quota that some file
// systems only find now, fails) and closes it.
bool CompleteTemporary(int fd, mode_t mode, std::string *reason)
{
    bool ok = fchmod(fd, mode) == 0 || FailCreate(reason, "cannot set the file's mode", errno);
    if (fsync(fd) != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT) && ok)
        ok = FailCreate(reason, "cannot write to the file", errno);
    if (close(fd) != 0 && ok) ok = FailCreate(reason, "cannot write to the file", errno);
    return ok;
}

}  // namespace

bool WriteThroughTemporary(const char *path, const TemporaryWrite &write, std::string *error)
{
    struct stat status;
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) return FailFile(error, path, "is a directory");
    std::string temporary, reason;
    int fd = CreateTemporary(path, &temporary, &reason);
    if (fd < 0) return FailFile(error, path, reason);
    if (!write(fd, &reason)) {
        close(fd);
        unlink(temporary.c_str());
        return FailFile(error, path, reason);
    }
    if (!CompleteTemporary(fd, FinalMode(path), &reason)) {
        unlink(temporary.c_str());
        return FailFile(error, path, reason);
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        return FailFile(error, path, std::string("cannot replace the file (") + std::strerror(saved) + ")");
    }
    return true;
}
