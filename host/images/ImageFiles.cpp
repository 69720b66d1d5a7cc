// ImageFiles.cpp - image files to and from host bitmaps: which reader or
// writer takes a file.
//   bool StartImageLibrary(std::string *error)
//   bool ReadImageInfo(path, options, ImageInfo *info, std::string *error)
//   BitmapBuffer *LoadImageFile(path, options, ImageInfo *info, std::string *error)
//   bool SaveImageFile(const BitmapBuffer *bitmap, path, std::string *error)
//   bool SaveGreyPngFile(pixels, width, height, dpi, path, std::string *error)
// Method: a file read is probed first (ImageProbe: its format from its bytes,
//   never its name), then read by our PNG reader when it is a plain PNG (its
//   header too) and by the libvips reader otherwise. A file written takes its
//   format from the name's extension; PNG goes to our writer, the rest to the
//   libvips writer, every one through the temporary-file protocol
//   (TemporaryOutput). libvips lives in a module of its own (VipsModule.h),
//   opened when a file first needs it: plain PNG files in and PNG files out
//   never load it.
// Invariants: every failure gives "'path': reason" and leaves nothing
//   allocated; no Lua here, so C++ cleanup always runs.
#include "host/images/ImageFiles.h"

#include <cctype>
#include <cstring>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageErrors.h"
#include "host/images/ImageProbe.h"
#include "host/images/PngReader.h"
#include "host/images/PngWriter.h"
#include "host/images/TemporaryOutput.h"
#include "host/images/VipsModule.h"
#include "host/platform/WorkerThreads.h"

namespace {

// The format a file is written in, from its name's extension.
bool SaveFormatOf(const char *path, ImageFormat *format)
{
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(path, '.');
    if (dot == nullptr || (slash != nullptr && dot < slash) || dot[1] == '\0') return false;
    std::string extension;
    for (const char *c = dot + 1; *c != '\0'; c++) extension += char(std::tolower(static_cast<unsigned char>(*c)));
    if (extension == "png") *format = ImageFormat::Png;
    else if (extension == "jpg" || extension == "jpeg") *format = ImageFormat::Jpeg;
    else if (extension == "tif" || extension == "tiff") *format = ImageFormat::Tiff;
    else if (extension == "webp") *format = ImageFormat::Webp;
    else return false;
    return true;
}

// The checks every read starts with; *format is told from the file's bytes.
bool ProbeForReading(const char *path, const ImageLoadOptions &options, ImageFormat *format, std::string *error)
{
    if (!SniffFormat(path, format, error)) return false;
    if (options.page < 1) return FailFile(error, path, "page numbers start at 1");
    return true;
}

// The header of a PNG file our reader takes, when it is within the limits
// (a page over them goes to libvips, which words the refusal).
bool ReadOwnPngHeader(const char *path, const ImageLoadOptions &options, ImageInfo *info)
{
    PlainPngHeader header;
    std::string unused;
    if (!options.ownPngReader || options.page != 1 || !ReadPlainPngHeader(path, &header) ||
        !CheckImageSize(path, header.width, header.height, &unused))
        return false;
    info->width = header.width;
    info->height = header.height;
    info->pages = 1;
    info->dpi = header.dpi;
    info->format = FormatName(ImageFormat::Png);
    return true;
}

}  // namespace

bool StartImageLibrary(std::string *error) { return FindVipsModule(error); }

bool ReadImageInfo(const char *path, const ImageLoadOptions &options, ImageInfo *info, std::string *error)
{
    *info = ImageInfo{};
    ImageFormat format = ImageFormat::Png;
    if (!ProbeForReading(path, options, &format, error)) return false;
    if (format == ImageFormat::Png && ReadOwnPngHeader(path, options, info)) return true;
    const VipsModuleFunctions *vips = OpenVipsModule(error);
    return vips != nullptr && vips->readInfo(path, format, options, info, error);
}

BitmapBuffer *LoadImageFile(const char *path, const ImageLoadOptions &options, ImageInfo *info,
                            std::string *error)
{
    *info = ImageInfo{};
    ImageFormat format = ImageFormat::Png;
    if (!ProbeForReading(path, options, &format, error)) return nullptr;
    if (format == ImageFormat::Png && ReadOwnPngHeader(path, options, info)) {
        int dpi = options.dpi > 0 ? options.dpi : info->dpi;
        // every row is written by the reader (a failed read is thrown away),
        // which inflates an RGB file into the bitmap's own block, on one
        // thread. Where the process has no core to spare (a full batch: a
        // worker on each core) the block stays on small pages, which the
        // kernel takes from memory freed a moment ago (HugeBlocks.h); a page
        // read with cores to spare takes huge pages, far fewer faults.
        const bool smallPages = ThreadBudget() <= 1;
        BitmapBuffer *bitmap =
            CreateUnfilledBitmap(info->width, info->height, dpi, PlainPngRoom(info->height), smallPages);
        if (bitmap != nullptr && ReadPlainPng(path, bitmap, PlainPngRoom(info->height), smallPages)) return bitmap;
        BitmapBuffer::Destroy(bitmap);  // not one for our reader: libvips reads it
        *info = ImageInfo{};
    }
    const VipsModuleFunctions *vips = OpenVipsModule(error);
    return vips != nullptr ? vips->loadPage(path, format, options, info, error) : nullptr;
}

bool SaveImageFile(const BitmapBuffer *bitmap, const char *path, std::string *error)
{
    ImageFormat format = ImageFormat::Png;
    if (!SaveFormatOf(path, &format))
        return FailFile(error, path, "unknown image file extension (use .png, .jpg, .jpeg, .tif, .tiff or .webp)");
    if (bitmap == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB || bitmap->Pixels() == nullptr)
        return FailFile(error, path, "the bitmap holds no RGB pixels to save");
    const VipsModuleFunctions *vips = nullptr;
    if (format != ImageFormat::Png && (vips = OpenVipsModule(error)) == nullptr) return false;
    return WriteThroughTemporary(
        path,
        [&](int fd, std::string *reason) {
            // PNG has our own writer: it compresses on several threads, where
            // libvips' PNG writer takes a single one.
            if (format == ImageFormat::Png) return WritePngFile(bitmap, IsAchromatic(bitmap), fd, reason);
            return vips->write(bitmap, format, IsAchromatic(bitmap), fd, reason);
        },
        error);
}

bool SaveGreyPngFile(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi, const char *path,
                     std::string *error)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return FailFile(error, path, "the page holds no grey pixels to save");
    return WriteThroughTemporary(
        path, [&](int fd, std::string *reason) { return WriteGreyPngFile(pixels, width, height, dpi, fd, reason); },
        error);
}
