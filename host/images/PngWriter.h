// PngWriter.h - a bitmap as a PNG file, compressed on several threads.
//   bool IsAchromatic(const BitmapBuffer *bitmap)
//   bool WritePngFile(const BitmapBuffer *bitmap, bool grey, int fd, std::string *reason)
//   bool WriteGreyPngFile(pixels, width, height, dpi, fd, reason)
// No Lua and no libvips here.
#pragma once

#include <cstdint>
#include <string>

class BitmapBuffer;

// True when every pixel of the RGB bitmap has equal red, green and blue: a
// grey or bilevel page, which can be stored with one sample a pixel.
bool IsAchromatic(const BitmapBuffer *bitmap);

// Borrows: bitmap (RGB pixels, read only) and fd (an empty file open for
// writing, which the caller closes). Writes the bitmap through fd as an 8-bit
// PNG: one grey sample a pixel when grey (the caller has checked
// IsAchromatic), else RGB; with a pHYs chunk when the bitmap has a
// resolution. On failure *reason says why, and the file holds a part.
bool WritePngFile(const BitmapBuffer *bitmap, bool grey, int fd, std::string *reason);

// Borrows: pixels (rows of width grey bytes, no padding) and fd, as
// WritePngFile. The same file as WritePngFile gives, grey, for an RGB bitmap
// whose every pixel has these values in all three channels.
bool WriteGreyPngFile(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi, int fd,
                      std::string *reason);
