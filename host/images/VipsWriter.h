// VipsWriter.h - a bitmap as a JPEG, TIFF or WebP file, written by libvips.
//   bool WriteVipsFile(const BitmapBuffer *bitmap, ImageFormat format, bool grey, int fd, std::string *reason)
// The caller has started libvips and chosen the file (see TemporaryOutput.h);
// no libvips type crosses this header.
#pragma once

#include <string>

#include "host/images/ImageProbe.h"

class BitmapBuffer;

// Borrows: bitmap (RGB pixels, read only) and fd (an empty file open for
// writing, which the caller closes). Writes the bitmap through fd as format
// (Jpeg, Tiff or Webp) with the bitmap's resolution: JPEG at quality 90, TIFF
// deflate-compressed with the resolution per inch, WebP lossless. A grey page
// (grey: the caller has checked IsAchromatic) is written with one band.
// False with *reason set on failure, when the file may hold a part.
bool WriteVipsFile(const BitmapBuffer *bitmap, ImageFormat format, bool grey, int fd, std::string *reason);
