// TiffWriter.h - host bitmaps as the pages of one TIFF file, each page in
// a form of its own (bilevel, grey or RGB; its own compression).
//   bool WriteTiffFile(const char *path, const std::vector<TiffOutputPage> &pages, std::string *reason)
#pragma once

#include <string>
#include <vector>

#include "host/images/PageForm.h"

class BitmapBuffer;

struct TiffOutputPage {
    const BitmapBuffer *bitmap = nullptr;  // RGB pixels; resolution from the bitmap
    PixelKind kind = PixelKind::Rgb;       // Bilevel, Grey or Rgb (Palette is written as Rgb)
    PageCompression compression = PageCompression::Deflate;
    bool minIsWhite = true;                // bilevel and grey pages: the stored photometric
    int jpegQuality = 90;                  // for PageCompression::Jpeg
};

// The compression a page of this kind can be stored with, given the one
// asked for: CCITT only for bilevel pages, JPEG never for them (G4 then),
// Other becomes Deflate.
// (With the form choice in OutputForm.cpp, so a program has it without libtiff.)
PageCompression FitCompression(PixelKind kind, PageCompression wanted);

// Borrows: the bitmaps (read only). Creates path, which must not exist yet
// (O_EXCL), and writes one page per entry in order. On failure the file is
// removed again and *reason says why.
bool WriteTiffFile(const char *path, const std::vector<TiffOutputPage> &pages, std::string *reason);
