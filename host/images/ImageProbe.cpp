// ImageProbe.cpp - what a file is, told from its own bytes.
//   bool SniffFormat(path, ImageFormat *format, std::string *error)
//   bool PngHasResolution(path), bool CheckImageSize(path, width, height, error)
// Method: the format comes from the magic bytes at the start of the file.
//   Then the sizes a file declares are checked against its length before any
//   image library reads it (a PNG's chunk lengths, a WebP's RIFF size), so a
//   tiny file cannot make a library allocate gigabytes. The PNG resolution
//   comes from the same walk over the chunk heads.
// Invariants: the file is opened only after stat says it is a regular file,
//   non-blocking, and every read is bounded; nothing is kept between calls.
// Units: sizes in pixels, resolutions in dots per inch.
#include "host/images/ImageProbe.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"
#include "host/images/ImageFiles.h"
#include "host/images/PixelLimit.h"
#include "host/images/PngBytes.h"

namespace {

bool StartsWith(const unsigned char *bytes, std::size_t count, const char *magic, std::size_t length)
{
    return count >= length && std::memcmp(bytes, magic, length) == 0;
}

bool FormatFromMagic(const unsigned char *bytes, std::size_t count, ImageFormat *format)
{
    if (StartsWith(bytes, count, "\x89PNG\r\n\x1a\n", 8)) *format = ImageFormat::Png;
    else if (StartsWith(bytes, count, "\xff\xd8\xff", 3)) *format = ImageFormat::Jpeg;
    else if (StartsWith(bytes, count, "II*\0", 4) || StartsWith(bytes, count, "MM\0*", 4) ||
             StartsWith(bytes, count, "II+\0", 4) || StartsWith(bytes, count, "MM\0+", 4))
        *format = ImageFormat::Tiff;
    else if (StartsWith(bytes, count, "RIFF", 4) && count >= 12 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
        *format = ImageFormat::Webp;
    else if (StartsWith(bytes, count, "GIF87a", 6) || StartsWith(bytes, count, "GIF89a", 6))
        *format = ImageFormat::Gif;
    else if (StartsWith(bytes, count, "%PDF-", 5)) *format = ImageFormat::Pdf;
    else return false;
    return true;
}

// What a walk over a PNG's chunk heads finds.
struct PngChunkFacts {
    bool hasResolution = false;  // a pHYs chunk in pixels per metre before the image data
    std::string damage;          // why the file cannot be a whole PNG; empty when none is seen
};

bool ReadAt(int fd, unsigned char *bytes, std::size_t count, off_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, bytes + done, count - done, offset + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Walks the chunk heads from the signature to IEND, each length checked
// against the bytes the file has left: a chunk that declares more than the
// file holds (a tEXt of 2 GB in a file of 71 bytes) would have a PNG library
// allocate it. The walk ends without a finding where the file ends inside
// image data or a chunk head (a file cut short). False when the walk itself
// cannot read the file.
bool WalkPngChunks(int fd, off_t fileBytes, PngChunkFacts *facts)
{
    const long MaxChunks = 1L << 22;  // each at least 12 bytes: more is no real PNG
    *facts = PngChunkFacts{};
    off_t offset = 8;
    bool beforeData = true;
    for (long chunk = 0; chunk < MaxChunks; chunk++) {
        const off_t left = fileBytes - offset;
        if (left < 8) return true;  // no whole chunk head: nothing declared, the reader decides
        unsigned char head[17];
        std::size_t want = left >= off_t(sizeof head) ? sizeof head : 8;
        if (!ReadAt(fd, head, want, offset)) return false;
        uint32_t length = BigEndian32(head);
        std::string type(reinterpret_cast<const char *>(head + 4), 4);
        // Image data is inflated as it streams, never held by its length: a
        // file cut short in it is for the reader to find and explain.
        if (type == "IDAT" && length <= 0x7fffffffu && off_t(length) + 12 > left) return true;
        if (length > 0x7fffffffu || off_t(length) + 12 > left) {
            bool named = std::all_of(type.begin(), type.end(), [](char c) { return std::isalpha(uint8_t(c)); });
            facts->damage = "its " + (named ? type + " " : std::string()) + "chunk at byte " +
                            std::to_string(offset) + " declares " + std::to_string(length) +
                            " bytes, more than the file holds (" + std::to_string(fileBytes) + " bytes)";
            return true;
        }
        if (type == "IEND") return true;
        if (type == "IDAT") beforeData = false;
        if (beforeData && type == "pHYs" && want == sizeof head)
            facts->hasResolution = length == 9 && head[16] == 1;  // unit 1 = metre; 0 = aspect ratio only
        offset += 12 + off_t(length);
    }
    facts->damage = "it has more than " + std::to_string(MaxChunks) + " chunks";
    return true;
}

// The RIFF size of a WebP file counts the bytes after its first 8; a file
// that holds fewer is truncated or lies.
std::string WebpDamage(int fd, off_t fileBytes)
{
    unsigned char head[8];
    if (fileBytes < 12 || !ReadAt(fd, head, sizeof head, 0)) return "it is too short for a WebP file";
    uint32_t declared = uint32_t(head[4]) | (uint32_t(head[5]) << 8) | (uint32_t(head[6]) << 16) |
                        (uint32_t(head[7]) << 24);
    if (off_t(declared) > fileBytes - 8)
        return "it declares " + std::to_string(declared + 8ull) + " bytes, more than the file holds (" +
               std::to_string(fileBytes) + " bytes)";
    return "";
}

// Sizes the file declares that its own length contradicts, checked before
// any image library allocates by them.
bool CheckDeclaredSizes(const char *path, int fd, off_t fileBytes, ImageFormat format, std::string *error)
{
    std::string damage;
    if (format == ImageFormat::Png) {
        PngChunkFacts facts;
        if (!WalkPngChunks(fd, fileBytes, &facts)) return FailFile(error, path, std::strerror(errno));
        damage = facts.damage;
    } else if (format == ImageFormat::Webp) {
        damage = WebpDamage(fd, fileBytes);
    }
    return damage.empty() || FailFile(error, path, "is damaged: " + damage);
}

}  // namespace

const char *FormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Webp: return "webp";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Pdf: return "pdf";
    }
    return "png";
}

bool HasPages(ImageFormat format) { return format != ImageFormat::Png && format != ImageFormat::Jpeg; }

bool SniffFormat(const char *path, ImageFormat *format, std::string *error)
{
    struct stat status;
    if (stat(path, &status) != 0) return FailFile(error, path, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return FailFile(error, path, "is a directory, not an image file");
    if (!S_ISREG(status.st_mode)) return FailFile(error, path, "is not a regular file");
    if (status.st_size == 0) return FailFile(error, path, "is empty (0 bytes), not an image file");
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FailFile(error, path, std::strerror(errno));
    unsigned char bytes[16];
    ssize_t count = read(fd, bytes, sizeof bytes);
    int readErrno = errno;
    bool ok = count >= 0 || FailFile(error, path, std::strerror(readErrno));
    if (ok && !FormatFromMagic(bytes, static_cast<std::size_t>(count), format))
        ok = FailFile(error, path, "is not an image file of a known format (PNG, JPEG, TIFF, WebP, GIF or PDF)");
    ok = ok && CheckDeclaredSizes(path, fd, status.st_size, *format, error);
    close(fd);
    return ok;
}

bool PngHasResolution(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status;
    PngChunkFacts facts;
    bool walked = fstat(fd, &status) == 0 && WalkPngChunks(fd, status.st_size, &facts);
    close(fd);
    return walked && facts.hasResolution;
}

bool CheckImageSize(const char *path, int width, int height, std::string *error)
{
    bool fits = width > 0 && height > 0 && width <= MaxImageSide && height <= MaxImageSide &&
                std::size_t(width) * std::size_t(height) * 3 <= MaxImagePixelBytes;
    if (fits) return CheckPixelLimit(path, width, height, error);
    return FailFile(error, path, "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is refused (at most " + std::to_string(MaxImageSide) +
                                     " pixels a side and 1 GiB of pixels)");
}

int RoundDotsPerInch(double dotsPerInch)
{
    if (!(dotsPerInch >= 0.5 && dotsPerInch < MaxResolution + 0.5)) return 0;
    return static_cast<int>(std::lround(dotsPerInch));
}
