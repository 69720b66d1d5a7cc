// ImageProbe.h - what a file is, told from its own bytes before any image
// library reads it: its format, whether it is a file one may open at all,
// whether a PNG says its resolution, and whether a page's size is allowed.
//   bool SniffFormat(const char *path, ImageFormat *format, std::string *error)
//   bool PngHasResolution(const char *path)
//   bool CheckImageSize(const char *path, int width, int height, std::string *error)
//   int RoundDotsPerInch(double dotsPerInch)
// No image library here: plain reads of the file.
#pragma once

#include <string>

enum class ImageFormat { Png, Jpeg, Tiff, Webp, Gif, Pdf };

// "png", "jpeg", "tiff", "webp", "gif" or "pdf": the names scripts see.
const char *FormatName(ImageFormat format);

// True for the formats whose files hold several pages (TIFF, WebP, GIF, PDF).
bool HasPages(ImageFormat format);

// Checks that path is a readable, non-empty regular file and tells its format
// from its first bytes (never from its name). A FIFO or device is refused
// before it is opened, so nothing can block. A file whose declared sizes its
// length contradicts (a PNG chunk running past the end, a WebP RIFF size
// beyond it) is refused as damaged. False with *error set otherwise.
bool SniffFormat(const char *path, ImageFormat *format, std::string *error);

// True when the PNG carries a pHYs chunk in pixels per metre before its image
// data. libvips reads it but gives 72 dpi when it is missing, so only the
// chunk itself tells the two apart.
bool PngHasResolution(const char *path);

// False with *error set when a page of width x height pixels is over the
// fixed limits of ImageFiles.h (or has no pixels), or the process' pixel
// limit (PixelLimit.h).
bool CheckImageSize(const char *path, int width, int height, std::string *error);

// A resolution outside 1..MaxResolution dpi is no resolution: 0.
int RoundDotsPerInch(double dotsPerInch);
