// PdfWriter.h - corrected pages as PDF files, through qpdf: one image a page,
// stored in a form fit for it, and the pages of several files joined.
//   bool EncodePdfImage(const BitmapBuffer *bitmap, const OutputForm &form, const char *scratch, PdfImage *image, std::string *reason)
//   bool WritePdfPage(const char *path, const PdfImage &image, int dpi, std::string *reason)
//   bool CopyPdfPage(const char *input, int page, const char *path, std::string *reason)
//   JpegTurnResult TurnPdfJpegPage(const char *input, int page, int quarterTurns, const char *path, std::string *reason)
//   bool JoinPdfFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
// What a PDF page holds beside its image - a text layer, annotations, form
// fields - is not carried into a corrected page (CopyPdfPage keeps a page
// whole).
#pragma once

#include <string>
#include <vector>

#include "host/images/JpegWriter.h"
#include "host/images/OutputForm.h"

class BitmapBuffer;

struct PdfImage {
    std::string data;          // the stream's bytes, encoded
    std::string filter;        // "/CCITTFaxDecode", "/DCTDecode" or "/FlateDecode"
    int width = 0, height = 0;
    int bitsPerComponent = 8;
    bool colour = false;       // /DeviceRGB, else /DeviceGray
    bool blackIs1 = true;      // CCITT data: 1 bits are black
};

// Borrows: bitmap. Encodes it for a PDF image in the form's kind: bilevel
// as CCITT G4 (libtiff, through a file scratch that must not exist and is
// removed again), JPEG-derived as DCT at the form's quality, else Flate.
bool EncodePdfImage(const BitmapBuffer *bitmap, const OutputForm &form, const char *scratch, PdfImage *image,
                    std::string *reason);

// Creates path (O_EXCL): a one-page PDF whose page is the image at dpi
// (pixels per inch; 0 is taken as 72), filling the page.
bool WritePdfPage(const char *path, const PdfImage &image, int dpi, std::string *reason);

// Creates path (O_EXCL): page (from 1) of input as it is, its streams copied untouched.
bool CopyPdfPage(const char *input, int page, const char *path, std::string *reason);

// The page's single DCT image turned by quarter turns without decoding
// (TurnJpegFile's method), at the page's own size turned. NotWhole when
// the image is not whole blocks where the turn needs them, or the page is
// not a single JPEG image; nothing is written then.
JpegTurnResult TurnPdfJpegPage(const char *input, int page, int quarterTurns, const char *path, std::string *reason);

// Creates path (O_EXCL) holding the pages of the PDF files parts in order,
// copied as they are.
bool JoinPdfFiles(const std::vector<std::string> &parts, const char *path, std::string *reason);
