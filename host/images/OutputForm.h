// OutputForm.h - the form a corrected page is written in, chosen from the
// form it came in, and the writer that keeps it.
//   OutputForm ChooseOutputForm(const PageForm &input, PixelContent content, const std::string &format, int jpegQuality)
//   bool WritesOutputForm(const OutputForm &form)
//   bool WritePageInForm(const BitmapBuffer *bitmap, const OutputForm &form, const char *path, std::string *reason)
#pragma once

#include <string>

#include "host/images/JpegWriter.h"
#include "host/images/PageForm.h"
#include "host/images/PagePixels.h"

class BitmapBuffer;

struct OutputForm {
    std::string format;          // of the output: "png", "jpeg", "tiff", "webp", "pdf"
    PixelKind kind = PixelKind::Rgb;  // Bilevel, Grey or Rgb
    PageCompression compression = PageCompression::Deflate;  // TIFF and PDF
    bool minIsWhite = true;      // bilevel TIFF pages
    JpegEncoding jpeg;           // JPEG data (files, TIFF JPEG pages, PDF DCT images)
};

// The quality a page is encoded at when neither the option nor its input
// gives one: scanned text keeps its edges.
constexpr int DefaultJpegQuality = 90;

// Keeps the input's pixel depth (bilevel stays bilevel, thresholded; grey
// stays grey), turns a palette page grey or RGB by content, stores colour
// only where content has colour, keeps a TIFF's (or a PDF image's)
// compression where the output is of that kind (G4 for bilevel pages that
// had none fit), and keeps a JPEG's quality and sampling. jpegQuality > 0
// overrides the estimated quality. format is the output's (by extension).
OutputForm ChooseOutputForm(const PageForm &input, PixelContent content, const std::string &format,
                            int jpegQuality);

// True when WritePageInForm writes this form (TIFF, JPEG, PDF, bilevel PNG);
// the others (8-bit PNG, WebP) go to the host's image files.
bool WritesOutputForm(const OutputForm &form);

// Borrows: bitmap (RGB, read only). Creates path (O_EXCL) in the form.
bool WritePageInForm(const BitmapBuffer *bitmap, const OutputForm &form, const char *path, std::string *reason);

// Borrows: bitmap. A one-bit grey PNG of the bitmap thresholded (black 0),
// with its resolution; path is created with O_EXCL.
bool WriteBilevelPng(const BitmapBuffer *bitmap, const char *path, std::string *reason);
