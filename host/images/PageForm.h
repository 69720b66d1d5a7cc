// PageForm.h - the stored form of one page of an image file: what a writer
// needs to give the corrected page back in the form it came in.
//   bool ReadPageForm(const char *path, int page, PageForm *form, std::string *error)
//   int EstimateJpegQuality(const uint16_t *luminanceTable)
// Read from the file's headers only (TIFF through libtiff, JPEG through
// libjpeg, PNG from its IHDR chunk, PDF through qpdf); no pixel is decoded.
#pragma once

#include <cstdint>
#include <string>

// How the samples of a page are to be read.
enum class PixelKind {
    Bilevel,  // one bit a pixel
    Grey,     // one sample a pixel, 2 to 16 bits
    Palette,  // an index into a colour table
    Rgb,      // three samples (or CMYK, YCbCr, Lab: colour of some kind)
};

// The compression of a stored page (of a TIFF, or of a PDF page's image).
enum class PageCompression {
    None,
    Lzw,
    Deflate,   // TIFF "Zip"/Adobe Deflate, PNG, PDF Flate
    PackBits,
    CcittG3,
    CcittG4,
    Jpeg,      // TIFF JPEG (new style), JPEG files, PDF DCT
    Other,     // anything else (old-style JPEG, JBIG, WebP ...)
};

struct PageForm {
    std::string format;            // "png", "jpeg", "tiff", "webp", "gif", "pdf"
    int width = 0, height = 0;     // pixels of the stored image
    int bitsPerSample = 8;
    int samplesPerPixel = 3;
    PixelKind kind = PixelKind::Rgb;
    bool minIsWhite = false;       // bilevel and grey TIFF: 0 is white
    PageCompression compression = PageCompression::Other;
    int jpegQuality = 0;           // JPEG data: estimated 1..100; 0 = not JPEG or unknown
    int jpegSubsampling = -1;      // JPEG files: TurboJPEG's TJSAMP_*; -1 = unknown
    bool progressive = false;      // JPEG files
    int dpi = 0;                   // the page's resolution; 0 = the file gives none
    // PDF: the page's one image, when it is a single image filling the page.
    bool pdfSingleImage = false;
    double pdfWidthPoints = 0, pdfHeightPoints = 0;  // the page's size as shown (after /Rotate)
    bool pdfHasText = false;       // a text layer (fonts or text operators)
    bool pdfHasAnnotations = false;
    bool pdfHasForms = false;
};

// Reads the form of page (counting from 1) of path. False with
// *error = "'path': reason" when the file cannot be read or has no such page.
bool ReadPageForm(const char *path, int page, PageForm *form, std::string *error);

// The quality (1..100) at which the usual JPEG scaling of the standard
// luminance table gives the table closest to luminanceTable (64 steps in
// natural order). 0 for a table far from every scaled standard table (a
// camera's own), so the caller chooses a quality of its own.
int EstimateJpegQuality(const uint16_t *luminanceTable);

// The number of pages of the file as the form reader sees them (TIFF
// directories, PDF pages; 1 for the other formats). 0 on failure.
int CountFormPages(const char *path, std::string *error);
