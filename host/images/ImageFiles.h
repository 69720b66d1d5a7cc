// ImageFiles.h - image files to and from host bitmaps: the one header the
// kelhost module and command-line programs use (the Windows build has its own
// stand-in without files). No Lua here. The readers and writers behind it are
// in this folder, one file each (ImageFiles.cpp says which takes a file).
//
// Formats read: PNG, JPEG, TIFF, WebP, GIF and PDF (pages rendered). Every
// page becomes an 8-bit sRGB bitmap of three bands (pixel format 3): grey and
// 1-bit pages are expanded, 16-bit samples scaled down, CMYK converted, and
// transparency is flattened onto white. Formats written: PNG, JPEG, TIFF and
// WebP, chosen by the file name's extension.
//
// Resolution: a file "has" a resolution only when it says so (a PNG pHYs
// chunk in pixels per metre; a TIFF, JPEG or WebP resolution unit of inch or
// centimetre; a PDF is rendered at the resolution asked for). libvips fills in
// a default of 72 dpi or 1 pixel/mm for files without one, which would pass
// for a real value, so those files report 0 = none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class BitmapBuffer;

// Pages larger than these are refused from the header, before any pixel is
// decoded; the bitmap library refuses the same. A process may set a lower
// limit of pixels a page (PixelLimit.h; by default from its memory).
constexpr int MaxImageSide = 40000;                              // pixels
constexpr std::size_t MaxImagePixelBytes = std::size_t(1) << 30;  // 3 bytes a pixel
constexpr int MaxResolution = 100000;  // dpi; beyond this a resolution is nonsense
constexpr int DefaultPdfDpi = 300;

struct ImageLoadOptions {
    int dpi = 0;   // > 0 overrides the file's resolution; for PDF the rendering dpi
    int page = 1;  // 1-based page number (TIFF, PDF, WebP and GIF pages)
    // Plain PNG files (8-bit or 1-bit grey, 8-bit RGB) are read by our own
    // reader, which gives libvips' pixels several times as fast; false
    // sends every file through libvips.
    bool ownPngReader = true;
};

struct ImageInfo {
    int width = 0;              // of the page read, pixels
    int height = 0;
    int pages = 0;              // pages in the file
    int dpi = 0;                // the file's resolution; 0 = the file gives none
    const char *format = "";    // "png", "jpeg", "tiff", "webp", "gif" or "pdf"
};

// Starts libvips once per process (later calls only report the first answer).
// False with *error set when it cannot start.
bool StartImageLibrary(std::string *error);

// Reads the header of one page, decoding no pixels. Sizes the file declares
// are checked against its length first, and the page's size against the
// limits. Pages are counted without limit; page n of a TIFF costs the same
// for every n (the file's directories are kept, TiffPages.h), and its size
// and resolution are page n's own.
// False with *error = "'path': reason" on every failure.
bool ReadImageInfo(const char *path, const ImageLoadOptions &options, ImageInfo *info,
                   std::string *error);

// Gives: a new bitmap (free with BitmapBuffer::Destroy), or null with
// *error = "'path': reason". The bitmap's resolution is options.dpi when
// given, else the file's (0 when it has none).
BitmapBuffer *LoadImageFile(const char *path, const ImageLoadOptions &options, ImageInfo *info,
                            std::string *error);

// Borrows: bitmap (read only). Writes it to path, in the format of the
// extension, with the bitmap's resolution (none when it is 0 or below, or past
// MaxResolution, as far as the format allows). The file is written into a
// temporary of its own in the same folder (TemporaryOutput.h: exclusive,
// unguessable, mode 0600 until complete) and renamed over path only when
// complete, so a failure leaves an existing file untouched and no temporary
// behind; a file replaced keeps its mode.
bool SaveImageFile(const BitmapBuffer *bitmap, const char *path, std::string *error);

// Borrows: pixels (rows of width grey bytes). Writes them to path as an
// 8-bit grey PNG with the resolution dpi, through a temporary as
// SaveImageFile does: the same file SaveImageFile writes of an RGB bitmap
// whose pixels hold these values in all three channels.
bool SaveGreyPngFile(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi, const char *path,
                     std::string *error);
