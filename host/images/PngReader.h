// PngReader.h - the plain PNG files of scanners, read without libvips.
//   bool ReadPlainPngHeader(const char *path, PlainPngHeader *header)
//   bool ReadPlainPng(const char *path, BitmapBuffer *bitmap, std::size_t room, bool smallPages)
// No Lua and no libvips here.
#pragma once

#include <cstddef>

class BitmapBuffer;

struct PlainPngHeader {
    int width = 0, height = 0;  // pixels
    int dpi = 0;                // as libvips reads the pHYs chunk; 0 = none in pixels per metre
};

// Reads the chunks before the image data (their CRCs checked) and fills
// *header when this reader takes them: an IHDR of a kind ReadPlainPng reads,
// at most one pHYs chunk and no transparency. False for every other file,
// which libvips then reads. The image data are not looked at: ReadPlainPng
// checks them, and may still send the file to libvips.
bool ReadPlainPngHeader(const char *path, PlainPngHeader *header);

// Borrows: bitmap, already made with the file's width and height. Fills its
// pixels from the PNG file at path when the file is one this reader takes:
// 8-bit grey, 1-bit grey or 8-bit RGB, not interlaced, no transparency, only
// known critical chunks, every CRC right, its image data one zlib stream
// that inflates to exactly the rows (Adler-32 checked), and an IEND chunk
// at the end of the file. Grey samples are spread over the three bands, a
// 1-bit sample becomes 0 or 255: the pixels libvips gives for such a file.
// False for every other file, damaged or not, leaving the pixels undefined:
// the caller then reads it through libvips, which decides and explains.
// room: the bytes the bitmap's pixel block holds after its rows; with at
// least PlainPngRoom(height) an RGB file is inflated into the pixels
// themselves, not into a block of its own beside them. smallPages: that
// block (a grey file's rows) stays on the system's small pages, as the
// caller's bitmap does (see LoadImageFile).
bool ReadPlainPng(const char *path, BitmapBuffer *bitmap, std::size_t room = 0, bool smallPages = false);

// Room enough after a bitmap's rows for ReadPlainPng to read an RGB file in
// place: a filter byte a row, and one byte more.
constexpr std::size_t PlainPngRoom(int height) { return static_cast<std::size_t>(height) + 1; }
