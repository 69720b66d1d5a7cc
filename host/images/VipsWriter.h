// VipsWriter.h - a bitmap as a JPEG, TIFF or WebP file, written by libvips.
//   bool WriteVipsFile(const BitmapBuffer *bitmap, ImageFormat format, bool grey, const char *path,
//                      std::string *reason)
// The caller has started libvips and chosen the file (see TemporaryOutput.h);
// no libvips type crosses this header.
#pragma once

#include <string>

#include "host/images/ImageProbe.h"

class BitmapBuffer;

// Borrows: bitmap (RGB pixels, read only). Writes it to path as format
// (Jpeg, Tiff or Webp) with the bitmap's resolution: JPEG at quality 90, TIFF
// deflate-compressed with the resolution per inch, WebP lossless. A grey page
// (grey: the caller has checked IsAchromatic) is written with one band.
// False with *reason set on failure, when path may hold a partial file.
bool WriteVipsFile(const BitmapBuffer *bitmap, ImageFormat format, bool grey, const char *path,
                   std::string *reason);
