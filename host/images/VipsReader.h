// VipsReader.h - pages of every format read through libvips.
//   bool ReadVipsInfo(path, format, options, ImageInfo *info, std::string *error)
//   BitmapBuffer *LoadVipsPage(path, format, options, ImageInfo *info, std::string *error)
// The caller has told the format from the file's bytes (ImageProbe.h) and
// started libvips; no libvips type crosses this header.
#pragma once

#include <string>

#include "host/images/ImageFiles.h"
#include "host/images/ImageProbe.h"

class BitmapBuffer;

// Reads the header of page options.page (>= 1), decoding no pixels: its size
// (checked against the limits), the file's pages and its resolution.
bool ReadVipsInfo(const char *path, ImageFormat format, const ImageLoadOptions &options, ImageInfo *info,
                  std::string *error);

// Reads the header as ReadVipsInfo does, then decodes the page into a new
// 8-bit sRGB bitmap (see ImageFiles.h), or gives null with *error set.
BitmapBuffer *LoadVipsPage(const char *path, ImageFormat format, const ImageLoadOptions &options,
                           ImageInfo *info, std::string *error);
