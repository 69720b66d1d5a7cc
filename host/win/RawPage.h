// RawPage.h - a page as a plain file of pixels, for moving test pages between
// the Linux and the Windows build without an image library:
//   "KELRAW1\n" "<width> <height> <dpi>\n" then height rows of 3 * width
//   bytes (red, green, blue), row 0 first.
#pragma once

#include <cstdint>
#include <string>

class BitmapBuffer;

// Gives: a new bitmap (free with BitmapBuffer::Destroy), or null with *error
// set: the file is missing, its header is malformed, its size is refused by
// the bitmap library, or it is shorter or longer than the header says.
BitmapBuffer *ReadRawPage(const char *path, std::string *error);

// Writes width x height RGB pixels with their resolution to path, under a
// temporary name that is renamed over path only when complete.
bool WriteRawPage(const char *path, const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi,
                  std::string *error);
