// FileBytes.cpp - whole files as bytes.
// Method: plain POSIX reads and writes, looping over short counts and EINTR.
// Invariants: a file WriteNewFile could not complete does not stay behind.
#include "host/images/FileBytes.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it must run before any other call that could change it.
std::string Because(const char *what)
{
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

}  // namespace

bool ReadFileBytes(const char *path, std::vector<unsigned char> *bytes, std::string *reason)
{
    bytes->clear();
    // O_NONBLOCK keeps the open of a FIFO with no writer from hanging; the fstat below then turns
    // it away.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *reason = Because("cannot open the file");
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || std::size_t(status.st_size) > MaxFileBytes) {
        close(fd);
        *reason = "is not a regular file of at most 1 GiB";
        return false;
    }
    bytes->resize(std::size_t(status.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
        ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size fstat gave; the buffer is then cut to what was
        // read.
        if (got <= 0) break;
        done += std::size_t(got);
    }
    close(fd);
    bytes->resize(done);
    if (done == 0) {
        *reason = "cannot read the file (empty or unreadable)";
        return false;
    }
    return true;
}

bool WriteNewFile(const char *path, const unsigned char *data, std::size_t size, std::string *reason)
{
    // An existing path fails here and returns early, so the unlink at the end only ever follows a
    // file this call created.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *reason = Because("cannot create the file");
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so one is supplied for the message.
        if (put == 0) errno = ENOSPC;
        if (put <= 0) break;
        done += std::size_t(put);
    }
    bool written = done == size;
    // Built before close, which may overwrite errno.
    if (!written) *reason = Because("cannot write the file");
    // close comes first in the test so that it runs either way; it can report a delayed write
    // error, and an earlier reason is kept.
    if (close(fd) != 0 && written) {
        *reason = Because("cannot write the file");
        written = false;
    }
    if (!written) unlink(path);
    return written;
}
