// PageForm.cpp - the stored form of one page: the format told from the
// file's first bytes, then the format's own reader.
//   bool ReadPageForm(const char *path, int page, PageForm *form, std::string *error)
//   int CountFormPages(const char *path, std::string *error)
// Method: PNG's form is its IHDR chunk (bit depth, colour type) and pHYs
//   chunk; GIF is always a palette; WebP is taken as RGB. TIFF, JPEG and PDF
//   have readers of their own (TiffForm, JpegForm, PdfForm).
// Invariants: *form is reset on entry; a FIFO or device is refused before it
//   is opened, so nothing blocks.
#include "host/images/PageForm.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "host/images/FormReaders.h"

namespace {

uint32_t BigEndian32(const unsigned char *bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

const char *FormatOfMagic(const unsigned char *bytes, std::size_t count)
{
    auto starts = [&](const char *magic, std::size_t length) {
        return count >= length && std::memcmp(bytes, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts("\xff\xd8\xff", 3)) return "jpeg";
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return "tiff";
    if (starts("RIFF", 4) && count >= 12 && std::memcmp(bytes + 8, "WEBP", 4) == 0) return "webp";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
    if (starts("%PDF-", 5)) return "pdf";
    return nullptr;
}

bool SniffFormat(const char *path, std::string *format, std::string *error)
{
    struct stat status;
    if (stat(path, &status) != 0) return pageform::Fail(error, path, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return pageform::Fail(error, path, "is not a regular file");
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return pageform::Fail(error, path, std::strerror(errno));
    unsigned char bytes[16];
    std::size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    const char *name = FormatOfMagic(bytes, count);
    if (name == nullptr) return pageform::Fail(error, path, "is not an image file of a known format");
    *format = name;
    return true;
}

// IHDR (always first) and a pHYs before the image data.
bool ReadPngForm(const char *path, PageForm *form, std::string *error)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return pageform::Fail(error, path, std::strerror(errno));
    unsigned char head[33];
    bool read = std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0;
    long offset = 33;
    for (int chunk = 0; read && chunk < 4096 && std::fseek(file, offset, SEEK_SET) == 0; chunk++) {
        unsigned char part[17];
        if (std::fread(part, 1, sizeof part, file) < 8) break;
        uint32_t length = BigEndian32(part);
        if (std::memcmp(part + 4, "IDAT", 4) == 0 || std::memcmp(part + 4, "IEND", 4) == 0) break;
        if (std::memcmp(part + 4, "pHYs", 4) == 0 && length == 9 && part[16] == 1)
            form->dpi = static_cast<int>(std::lround(BigEndian32(part + 8) * 0.0254));
        if (length > 0x7fffffffu) break;
        offset += 12 + static_cast<long>(length);
    }
    std::fclose(file);
    if (!read) return pageform::Fail(error, path, "is not a PNG file that can be read (no IHDR chunk)");
    form->width = static_cast<int>(BigEndian32(head + 16));
    form->height = static_cast<int>(BigEndian32(head + 20));
    int depth = head[24], colour = head[25];
    form->bitsPerSample = depth;
    form->compression = PageCompression::Deflate;
    switch (colour) {
    case 0: form->kind = depth == 1 ? PixelKind::Bilevel : PixelKind::Grey; form->samplesPerPixel = 1; break;
    case 3: form->kind = PixelKind::Palette; form->samplesPerPixel = 1; break;
    case 4: form->kind = PixelKind::Grey; form->samplesPerPixel = 2; break;
    case 6: form->kind = PixelKind::Rgb; form->samplesPerPixel = 4; break;
    default: form->kind = PixelKind::Rgb; form->samplesPerPixel = 3; break;
    }
    return true;
}

}  // namespace

namespace pageform {

bool Fail(std::string *error, const char *path, const std::string &reason)
{
    *error = std::string("'") + path + "': " + reason;
    return false;
}

}  // namespace pageform

bool ReadPageForm(const char *path, int page, PageForm *form, std::string *error)
{
    *form = PageForm{};
    std::string format;
    if (!SniffFormat(path, &format, error)) return false;
    bool single = format == "png" || format == "jpeg";
    if (single && page != 1) return pageform::Fail(error, path, "has no page " + std::to_string(page));
    bool read = true;
    if (format == "png") read = ReadPngForm(path, form, error);
    else if (format == "jpeg") read = pageform::ReadJpegForm(path, form, error);
    else if (format == "tiff") read = pageform::ReadTiffForm(path, page, form, error);
    else if (format == "pdf") read = pageform::ReadPdfForm(path, page, form, error);
    else if (format == "gif") form->kind = PixelKind::Palette, form->compression = PageCompression::Lzw;
    form->format = format;
    return read;
}

int CountFormPages(const char *path, std::string *error)
{
    std::string format;
    if (!SniffFormat(path, &format, error)) return 0;
    if (format == "tiff") return pageform::CountTiffPages(path, error);
    if (format == "pdf") return pageform::CountPdfPages(path, error);
    return 1;
}
