// TiffPages.cpp - the pages of a TIFF file, read once per file and kept.
//   bool FindTiffPage(const char *path, int pageIndex, TiffPage *page, std::string *error)
// Method: the header gives the byte order, the kind (classic: 4-byte offsets
//   and 12-byte entries; BigTIFF: 8-byte offsets and 20-byte entries) and the
//   first directory's offset. Each directory is read only as far as its entry
//   count, which places its link to the next one. The offsets and link
//   places of the whole chain are kept, for the last KeptFiles files.
// Invariants: every read is bounded by the file's size; a chain longer than
//   MaxPages directories is refused rather than walked on.
// Units: byte offsets into the file.
#include "host/images/TiffPages.h"

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"

namespace {

const std::size_t KeptFiles = 4;
const std::size_t MaxPages = 1000000;

struct Directory {
    std::uint64_t offset;    // of its entry count
    std::uint64_t linkAt;    // of its link to the next directory
};

struct Chain {
    // the file, as stat knows it: a rewritten file is read again
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed = {};
    std::string path;
    bool littleEndian = true;
    bool big = false;  // BigTIFF
    std::vector<Directory> directories;
};

bool SameFile(const Chain &chain, const std::string &path, const struct stat &status)
{
    return chain.path == path && chain.device == status.st_dev && chain.inode == status.st_ino &&
           chain.size == status.st_size && chain.changed.tv_sec == status.st_ctim.tv_sec &&
           chain.changed.tv_nsec == status.st_ctim.tv_nsec;
}

bool ReadAt(int fd, unsigned char *bytes, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, bytes + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t Number(const unsigned char *bytes, unsigned length, bool littleEndian)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < length; i++) {
        unsigned at = littleEndian ? length - 1 - i : i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

void PutNumber(std::uint64_t value, unsigned length, bool littleEndian, unsigned char *to)
{
    for (unsigned i = 0; i < length; i++) {
        unsigned at = littleEndian ? i : length - 1 - i;
        to[at] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Reads the header and follows the chain; false with *reason when the file
// has no first directory to read.
bool ReadChain(int fd, Chain *chain, std::string *reason)
{
    unsigned char header[16];
    std::uint64_t size = std::uint64_t(chain->size);
    if (size < 8 || !ReadAt(fd, header, size >= 16 ? 16 : 8, 0)) {
        *reason = "is damaged: too short for a TIFF file";
        return false;
    }
    chain->littleEndian = header[0] == 'I';
    chain->big = Number(header + 2, 2, chain->littleEndian) == 43;
    const unsigned linkBytes = chain->big ? 8 : 4, countBytes = chain->big ? 8 : 2;
    const unsigned entryBytes = chain->big ? 20 : 12;
    if (chain->big && size < 16) {
        *reason = "is damaged: too short for a BigTIFF file";
        return false;
    }
    std::uint64_t offset = Number(header + (chain->big ? 8 : 4), linkBytes, chain->littleEndian);
    std::unordered_set<std::uint64_t> seen;
    while (offset != 0 && offset + countBytes <= size && seen.insert(offset).second) {
        if (chain->directories.size() == MaxPages) {
            *reason = "has more than " + std::to_string(MaxPages) + " pages";
            return false;
        }
        unsigned char count[8];
        if (!ReadAt(fd, count, countBytes, offset)) break;
        std::uint64_t entries = Number(count, countBytes, chain->littleEndian);
        if (entries > (size - offset) / entryBytes) break;  // its entries cannot fit in the file
        std::uint64_t linkAt = offset + countBytes + entries * entryBytes;
        if (linkAt + linkBytes > size) break;
        chain->directories.push_back({offset, linkAt});
        unsigned char link[8];
        if (!ReadAt(fd, link, linkBytes, linkAt)) break;
        offset = Number(link, linkBytes, chain->littleEndian);
    }
    if (chain->directories.empty()) {
        *reason = "is damaged: its first directory (at byte " + std::to_string(offset) + ") cannot be read";
        return false;
    }
    return true;
}

std::mutex keptMutex;
std::list<Chain> kept;  // the last files read, newest first

void FillPage(const Chain &chain, int pageIndex, TiffPage *page)
{
    page->pages = static_cast<int>(chain.directories.size());
    if (pageIndex < 0 || pageIndex >= page->pages) return;
    const unsigned linkBytes = chain.big ? 8 : 4;
    const Directory &directory = chain.directories[std::size_t(pageIndex)];
    page->firstDirectory.offset = chain.big ? 8 : 4;
    page->firstDirectory.length = linkBytes;
    PutNumber(directory.offset, linkBytes, chain.littleEndian, page->firstDirectory.bytes);
    page->nextLink.offset = directory.linkAt;
    page->nextLink.length = linkBytes;  // all zero: the end of the chain
}

}  // namespace

bool FindTiffPage(const char *path, int pageIndex, TiffPage *page, std::string *error)
{
    *page = TiffPage{};
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FailFile(error, path, std::strerror(errno));
    struct stat status;
    if (fstat(fd, &status) != 0) {
        int saved = errno;
        close(fd);
        return FailFile(error, path, std::strerror(saved));
    }
    std::lock_guard<std::mutex> guard(keptMutex);
    for (auto known = kept.begin(); known != kept.end(); ++known) {
        if (SameFile(*known, path, status)) {
            kept.splice(kept.begin(), kept, known);
            close(fd);
            FillPage(kept.front(), pageIndex, page);
            return true;
        }
    }
    Chain chain;
    chain.path = path;
    chain.device = status.st_dev;
    chain.inode = status.st_ino;
    chain.size = status.st_size;
    chain.changed = status.st_ctim;
    std::string reason;
    bool read = ReadChain(fd, &chain, &reason);
    close(fd);
    if (!read) return FailFile(error, path, reason);
    kept.push_front(std::move(chain));
    if (kept.size() > KeptFiles) kept.pop_back();
    FillPage(kept.front(), pageIndex, page);
    return true;
}
