// PdfForm.cpp - the form of one PDF page, read with qpdf.
//   bool pageform::ReadPdfForm(const char *path, int page, PageForm *form, std::string *error)
//   int pageform::CountPdfPages(const char *path, std::string *error)
// Method: a scanned page is one image drawn over the whole page; when the
//   page's resources hold exactly one image, its dictionary gives the pixel
//   size, bits, colour space and filter (CCITT with K < 0 is G4, DCT is JPEG,
//   Flate is Deflate), and its size over the page's size gives the dpi.
//   Fonts in the page's resources mark a text layer; /Annots annotations;
//   fields in the document's /AcroForm a form. None of these is carried
//   over into a corrected file, so the reader tells the caller.
// Invariants: qpdf's exceptions end here as an error; its warnings are kept
//   from stderr.
// Units: points (1/72 inch) for page sizes.
#include <cmath>
#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "host/images/FormReaders.h"

namespace {

const double PointsPerInch = 72.0;

// The first filter of /Filter (a name or an array of names); "" for none.
std::string FirstFilter(QPDFObjectHandle dictionary)
{
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() > 0) filter = filter.getArrayItem(0);
    return filter.isName() ? filter.getName() : std::string();
}

int IntegerOf(QPDFObjectHandle object, int otherwise)
{
    return object.isInteger() ? static_cast<int>(object.getIntValue()) : otherwise;
}

PageCompression CompressionOf(QPDFObjectHandle dictionary)
{
    std::string filter = FirstFilter(dictionary);
    if (filter.empty()) return PageCompression::None;
    if (filter == "/FlateDecode") return PageCompression::Deflate;
    if (filter == "/LZWDecode") return PageCompression::Lzw;
    if (filter == "/DCTDecode") return PageCompression::Jpeg;
    if (filter == "/RunLengthDecode") return PageCompression::PackBits;
    if (filter == "/CCITTFaxDecode") {
        QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
        if (parameters.isArray() && parameters.getArrayNItems() > 0) parameters = parameters.getArrayItem(0);
        int k = parameters.isDictionary() ? IntegerOf(parameters.getKey("/K"), 0) : 0;
        return k < 0 ? PageCompression::CcittG4 : PageCompression::CcittG3;
    }
    return PageCompression::Other;
}

// Samples a pixel from the colour space: /DeviceGray 1, /DeviceRGB 3,
// /DeviceCMYK 4, [/ICCBased stream] its /N, [/Indexed ...] a palette.
void ColourOf(QPDFObjectHandle dictionary, PageForm *form)
{
    QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
    bool mask = dictionary.getKey("/ImageMask").isBool() && dictionary.getKey("/ImageMask").getBoolValue();
    form->bitsPerSample = mask ? 1 : IntegerOf(dictionary.getKey("/BitsPerComponent"), 8);
    int samples = 3;
    bool palette = false;
    if (space.isName()) {
        samples = space.getName() == "/DeviceGray" || space.getName() == "/CalGray" ? 1
                  : space.getName() == "/DeviceCMYK"                             ? 4
                                                                                 : 3;
    } else if (space.isArray() && space.getArrayNItems() >= 1 && space.getArrayItem(0).isName()) {
        std::string family = space.getArrayItem(0).getName();
        if (family == "/Indexed") palette = true;
        else if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream())
            samples = IntegerOf(space.getArrayItem(1).getDict().getKey("/N"), 3);
        else if (family == "/CalGray") samples = 1;
    }
    if (mask) samples = 1;
    form->samplesPerPixel = palette ? 1 : samples;
    if (palette) form->kind = PixelKind::Palette;
    else if (samples == 1) form->kind = form->bitsPerSample == 1 ? PixelKind::Bilevel : PixelKind::Grey;
    else form->kind = PixelKind::Rgb;
    // A bilevel image whose Decode array is [1 0] shows 1 as white.
    QPDFObjectHandle decode = dictionary.getKey("/Decode");
    if (decode.isArray() && decode.getArrayNItems() >= 1 && decode.getArrayItem(0).isNumber())
        form->minIsWhite = decode.getArrayItem(0).getNumericValue() > 0.5;
}

void ReadPageSize(QPDFPageObjectHelper &page, PageForm *form)
{
    QPDFObjectHandle box = page.getCropBox(false, false);
    if (!box.isRectangle()) box = page.getMediaBox();
    if (!box.isRectangle()) return;
    QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    double width = std::fabs(r.urx - r.llx), height = std::fabs(r.ury - r.lly);
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    int quarter = rotate.isInteger() ? static_cast<int>(((rotate.getIntValue() % 360) + 360) % 360) : 0;
    if (quarter == 90 || quarter == 270) std::swap(width, height);
    form->pdfWidthPoints = width;
    form->pdfHeightPoints = height;
}

bool HasFonts(QPDFPageObjectHelper &page)
{
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    if (!resources.isDictionary()) return false;
    QPDFObjectHandle fonts = resources.getKey("/Font");
    return fonts.isDictionary() && !fonts.getKeys().empty();
}

void ReadImage(QPDFPageObjectHelper &page, PageForm *form)
{
    std::map<std::string, QPDFObjectHandle> images = page.getImages();
    form->pdfSingleImage = images.size() == 1;
    if (!form->pdfSingleImage) return;
    QPDFObjectHandle dictionary = images.begin()->second.getDict();
    form->width = IntegerOf(dictionary.getKey("/Width"), 0);
    form->height = IntegerOf(dictionary.getKey("/Height"), 0);
    form->compression = CompressionOf(dictionary);
    ColourOf(dictionary, form);
    double longPoints = std::max(form->pdfWidthPoints, form->pdfHeightPoints);
    int longPixels = std::max(form->width, form->height);
    if (longPoints > 0 && longPixels > 0)
        form->dpi = static_cast<int>(std::lround(longPixels * PointsPerInch / longPoints));
}

}  // namespace

namespace pageform {

int CountPdfPages(const char *path, std::string *error)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path);
        int pages = static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
        if (pages == 0) Fail(error, path, "has no pages");
        return pages;
    } catch (const std::exception &failure) {
        Fail(error, path, std::string("cannot read the PDF (") + failure.what() + ")");
        return 0;
    }
}

bool ReadPdfForm(const char *path, int page, PageForm *form, std::string *error)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (page < 1 || page > static_cast<int>(pages.size()))
            return Fail(error, path, "has no page " + std::to_string(page));
        QPDFPageObjectHelper &chosen = pages[static_cast<std::size_t>(page - 1)];
        ReadPageSize(chosen, form);
        form->compression = PageCompression::Other;
        ReadImage(chosen, form);
        form->pdfHasText = HasFonts(chosen);
        QPDFObjectHandle annotations = chosen.getObjectHandle().getKey("/Annots");
        form->pdfHasAnnotations = annotations.isArray() && annotations.getArrayNItems() > 0;
        QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
        QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle();
        form->pdfHasForms = fields.isArray() && fields.getArrayNItems() > 0;
        return true;
    } catch (const std::exception &failure) {
        return Fail(error, path, std::string("cannot read the PDF (") + failure.what() + ")");
    }
}

}  // namespace pageform
