// OutputForm.cpp - the form a corrected page is written in, and its writer.
// Method: the pixel kind comes from the input's form first and the page's
//   content second: a bilevel input stays bilevel whatever a resampling made
//   of its edges (the grey is thresholded back), a grey one stays grey, a
//   palette or RGB one is stored grey when every pixel is grey. Compression
//   and JPEG settings follow the input where the output's format has them.
#include "host/images/OutputForm.h"

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/PdfWriter.h"
#include "host/images/TiffWriter.h"

namespace {

PixelKind KindFor(const PageForm &input, PixelContent content, const std::string &format)
{
    PixelKind kind = PixelKind::Rgb;
    if (input.kind == PixelKind::Bilevel) kind = PixelKind::Bilevel;
    else if (input.kind == PixelKind::Grey) kind = PixelKind::Grey;
    else if (content == PixelContent::Colour) kind = PixelKind::Rgb;
    else if (content == PixelContent::Bilevel && input.kind == PixelKind::Palette && input.bitsPerSample == 1)
        kind = PixelKind::Bilevel;
    else kind = PixelKind::Grey;
    if (kind == PixelKind::Bilevel && (format == "jpeg" || format == "webp")) kind = PixelKind::Grey;
    return kind;
}

// The compression a TIFF or PDF output keeps: the input's where it was of
// such a container, else G4 for bilevel and Deflate for the rest.
PageCompression CompressionFor(const PageForm &input, PixelKind kind)
{
    bool container = input.format == "tiff" || input.format == "pdf";
    PageCompression wanted = container ? input.compression : PageCompression::Other;
    if (input.format == "jpeg") wanted = PageCompression::Jpeg;  // a photograph stays JPEG data
    if (!container && kind == PixelKind::Bilevel) wanted = PageCompression::CcittG4;
    return FitCompression(kind, wanted);
}

}  // namespace

OutputForm ChooseOutputForm(const PageForm &input, PixelContent content, const std::string &format, int jpegQuality)
{
    OutputForm form;
    form.format = format;
    form.kind = KindFor(input, content, format);
    form.compression = CompressionFor(input, form.kind);
    form.minIsWhite = input.format == "tiff" ? input.minIsWhite : true;
    form.jpeg.quality = jpegQuality > 0 ? jpegQuality : input.jpegQuality > 0 ? input.jpegQuality : DefaultJpegQuality;
    form.jpeg.grey = form.kind != PixelKind::Rgb;
    form.jpeg.subsampling = input.jpegSubsampling;
    form.jpeg.progressive = input.progressive;
    return form;
}

PageCompression FitCompression(PixelKind kind, PageCompression wanted)
{
    bool ccitt = wanted == PageCompression::CcittG3 || wanted == PageCompression::CcittG4;
    if (kind == PixelKind::Bilevel) return wanted == PageCompression::Jpeg ? PageCompression::CcittG4
                                           : wanted == PageCompression::Other ? PageCompression::Deflate
                                                                              : wanted;
    if (ccitt || wanted == PageCompression::Other) return PageCompression::Deflate;
    return wanted;
}

bool WritesOutputForm(const OutputForm &form)
{
    return form.format == "tiff" || form.format == "jpeg" || form.format == "pdf" ||
           (form.format == "png" && form.kind == PixelKind::Bilevel);
}

bool WritePageInForm(const BitmapBuffer *bitmap, const OutputForm &form, const char *path, std::string *reason)
{
    if (form.format == "jpeg") return WriteJpegFile(bitmap, form.jpeg, path, reason);
    if (form.format == "png" && form.kind == PixelKind::Bilevel) return WriteBilevelPng(bitmap, path, reason);
    if (form.format == "pdf") {
        PdfImage image;
        std::string scratch = std::string(path) + ".g4.tif";
        return EncodePdfImage(bitmap, form, scratch.c_str(), &image, reason) &&
               WritePdfPage(path, image, bitmap->Resolution(), reason);
    }
    if (form.format == "tiff") {
        TiffOutputPage page;
        page.bitmap = bitmap;
        page.kind = form.kind;
        page.compression = form.compression;
        page.minIsWhite = form.minIsWhite;
        page.jpegQuality = form.jpeg.quality;
        return WriteTiffFile(path, {page}, reason);
    }
    *reason = "no writer of its own for this form";
    return false;
}
