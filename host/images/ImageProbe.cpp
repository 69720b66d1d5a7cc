// ImageProbe.cpp - what a file is, told from its own bytes.
//   bool SniffFormat(path, ImageFormat *format, std::string *error)
//   bool PngHasResolution(path), bool CheckImageSize(path, width, height, error)
// Method: the format comes from the magic bytes at the start of the file; the
//   PNG resolution from a walk over the chunk heads up to the image data.
// Invariants: the file is opened only after stat says it is a regular file,
//   non-blocking, and every read is bounded; nothing is kept between calls.
// Units: sizes in pixels, resolutions in dots per inch.
#include "host/images/ImageProbe.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"
#include "host/images/ImageFiles.h"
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
    close(fd);
    if (count < 0) return FailFile(error, path, std::strerror(readErrno));
    if (!FormatFromMagic(bytes, static_cast<std::size_t>(count), format))
        return FailFile(error, path, "is not an image file of a known format (PNG, JPEG, TIFF, WebP, GIF or PDF)");
    return true;
}

bool PngHasResolution(const char *path)
{
    const int MaxChunks = 4096;  // a header longer than this is not worth reading on
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool found = false;
    long offset = 8;
    for (int chunk = 0; chunk < MaxChunks && std::fseek(file, offset, SEEK_SET) == 0; chunk++) {
        unsigned char head[17];
        if (std::fread(head, 1, sizeof head, file) < 8) break;
        uint32_t length = BigEndian32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) break;
        if (std::memcmp(head + 4, "pHYs", 4) == 0) {
            found = length == 9 && head[16] == 1;  // unit 1 = metre; 0 = aspect ratio only
            break;
        }
        if (length > 0x7fffffffu || static_cast<long>(length) > LONG_MAX - 12 - offset) break;
        offset += 12 + static_cast<long>(length);
    }
    std::fclose(file);
    return found;
}

bool CheckImageSize(const char *path, int width, int height, std::string *error)
{
    bool fits = width > 0 && height > 0 && width <= MaxImageSide && height <= MaxImageSide &&
                std::size_t(width) * std::size_t(height) * 3 <= MaxImagePixelBytes;
    if (fits) return true;
    return FailFile(error, path, "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is refused (at most " + std::to_string(MaxImageSide) +
                                     " pixels a side and 1 GiB of pixels)");
}

int RoundDotsPerInch(double dotsPerInch)
{
    if (!(dotsPerInch >= 0.5 && dotsPerInch < MaxResolution + 0.5)) return 0;
    return static_cast<int>(std::lround(dotsPerInch));
}
