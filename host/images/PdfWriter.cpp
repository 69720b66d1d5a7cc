// PdfWriter.cpp - corrected pages as PDF files, through qpdf.
// Method: a page is one image XObject drawn over the whole page by a
//   content stream "q W 0 0 H 0 0 cm /Im0 Do Q"; the page's size is the
//   image's at its resolution, in points. The image data is encoded here
//   (CCITT G4 by libtiff - the single strip of a G4 TIFF is exactly a PDF
//   CCITTFax stream with K -1 - DCT by TurboJPEG, Flate by zlib) and handed
//   to qpdf as already-filtered stream data, which qpdf's writer leaves as
//   it is. Pages of other files are copied with qpdf's foreign-page copy,
//   streams untouched.
// Invariants: every output is created with O_EXCL (qpdf writes to the
//   descriptor opened so) and removed on failure; qpdf's exceptions end here
//   as errors.
// Units: points (1/72 inch).
#include "host/images/PdfWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/FileBytes.h"
#include "host/images/PagePixels.h"
#include "host/images/TiffFile.h"
#include "host/images/TiffWriter.h"

namespace {

// Turns bitmaps, JPEG data and pages of other PDFs into new PDF files. EncodePdfImage fills a
// PdfImage with compressed bytes and the filter name that matches them, and WritePdfPage wraps
// such a PdfImage in a one-page document. CopyPdfPage and JoinPdfFiles both go through JoinPages,
// while TurnPdfJpegPage takes the JPEG bytes out of a page, turns them and builds a new page
// around the result. Whatever writes a PDF ends in WriteExclusive, so creating the output and
// clearing up after a failure are handled in one place. No state is kept between calls.
const double PointsPerInch = 72.0;

// The single strip of a one-page G4 TIFF written to scratch.
bool EncodeCcitt(const BitmapBuffer *bitmap, const char *scratch, PdfImage *image, std::string *reason)
{
    // The page goes through a real TIFF file so that libtiff does the G4 coding; scratch is only a
    // temporary path for it.
    TiffOutputPage page{bitmap, PixelKind::Bilevel, PageCompression::CcittG4, true, 0};
    if (!WriteTiffFile(scratch, {page}, reason)) return false;
    TiffFile file;
    // Each strip of a TIFF is coded on its own, so several strips could not simply be joined into
    // one CCITTFax stream. A file with any other strip count is refused.
    bool read = file.Open(scratch, "r") && TIFFNumberOfStrips(file.get()) == 1;
    if (read) {
        uint64_t size = TIFFGetStrileByteCount(file.get(), 0);
        image->data.resize(static_cast<std::size_t>(size));
        // The raw read returns the strip still G4 coded. Testing size first keeps an empty strip
        // from passing as success, and a short read fails the comparison.
        read = size > 0 && TIFFReadRawStrip(file.get(), 0, &image->data[0], static_cast<tmsize_t>(size)) ==
                               static_cast<tmsize_t>(size);
    }
    file.Close();
    // The scratch file is removed whether or not it could be read back, and only after libtiff has
    // closed it.
    unlink(scratch);
    if (!read) *reason = "cannot read back the page's G4 data";
    image->filter = "/CCITTFaxDecode";
    image->bitsPerComponent = 1;
    image->blackIs1 = true;
    return read;
}

bool EncodeFlate(const BitmapBuffer *bitmap, bool colour, PdfImage *image, std::string *reason)
{
    // Colour rows are copied as they stand; grey rows shrink to one byte a pixel, so a row 1000
    // pixels wide takes 1000 bytes.
    std::size_t rowBytes = colour ? bitmap->RowBytes() : std::size_t(bitmap->Width());
    std::vector<unsigned char> samples(rowBytes * std::size_t(bitmap->Height()));
    for (int y = 0; y < bitmap->Height(); y++) {
        unsigned char *row = samples.data() + rowBytes * std::size_t(y);
        if (colour) std::memcpy(row, bitmap->Pixels() + bitmap->RowBytes() * std::size_t(y), rowBytes);
        else GreyRow(bitmap, y, row);
    }
    // compressBound gives the largest size zlib can need, so the buffer cannot prove too small.
    // compress2 then sets size to the bytes really used, and the second resize cuts the unused
    // tail, which would otherwise end up in the PDF stream.
    uLongf size = compressBound(static_cast<uLong>(samples.size()));
    image->data.resize(size);
    if (compress2(reinterpret_cast<Bytef *>(&image->data[0]), &size, samples.data(),
                  static_cast<uLong>(samples.size()), 6) != Z_OK) {
        *reason = "cannot compress the image";
        return false;
    }
    image->data.resize(size);
    image->filter = "/FlateDecode";
    return true;
}

// Opens path with O_EXCL and writes pdf there with qpdf.
bool WriteExclusive(QPDF &pdf, const char *path, std::string *reason)
{
    // An existing file makes open fail here, before any unlink below can run. The later unlinks
    // therefore remove only a file that this call created.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *reason = std::string("cannot create the file (") + std::strerror(errno) + ")";
        return false;
    }
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        // fdopen takes over the descriptor only when it succeeds, so here it must still be closed
        // by hand.
        close(fd);
        unlink(path);
        *reason = "cannot write the file";
        return false;
    }
    try {
        // The last argument tells qpdf not to close the stream. This function owns it and closes
        // it once on each path.
        QPDFWriter writer(pdf, path, file, false);
        writer.setStaticID(true);  // the same pages give the same bytes
        writer.write();
    } catch (const std::exception &failure) {
        std::fclose(file);
        unlink(path);
        *reason = std::string("cannot write the PDF (") + failure.what() + ")";
        return false;
    }
    // Buffered data may reach the disk only now, so a full disk can first show up in the flush or
    // the close. Success is reported only after both.
    bool closed = std::fflush(file) == 0 && std::ferror(file) == 0;
    // fclose stands first in the condition so that it runs even when the flush has failed; the
    // other way round the stream would stay open.
    closed = std::fclose(file) == 0 && closed;
    if (!closed) {
        unlink(path);
        *reason = std::string("cannot write the file (") + std::strerror(errno) + ")";
    }
    return closed;
}

std::string Number(double value)
{
    // Fixed notation, because PDF numbers may not have an exponent: 595.2 becomes 595.2000.
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Adds to pdf a page of widthPoints x heightPoints showing image over all of it.
void AddImagePage(QPDF &pdf, const PdfImage &image, double widthPoints, double heightPoints)
{
    QPDFObjectHandle stream = pdf.newStream();
    QPDFObjectHandle dictionary = stream.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bitsPerComponent));
    // The colour space is named from image.colour alone, so the encoded samples must have been
    // made with the same setting: three a pixel for colour, one for grey.
    dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName(image.colour ? "/DeviceRGB" : "/DeviceGray"));
    QPDFObjectHandle parameters = QPDFObjectHandle::newNull();
    // Only CCITT data needs parameters: the coded stream does not state its own width, so /Columns
    // must match the encoded row. For the other filters used here parameters stays null.
    if (image.filter == "/CCITTFaxDecode") {
        parameters = QPDFObjectHandle::newDictionary();
        parameters.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(image.width));
        parameters.replaceKey("/Rows", QPDFObjectHandle::newInteger(image.height));
        parameters.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(image.blackIs1));
    }
    stream.replaceStreamData(image.data, QPDFObjectHandle::newName(image.filter), parameters);
    // PDF draws an image in a unit square, so the matrix scales that square to the page. An A4
    // page gives "q 595.2000 0 0 841.9200 0 0 cm /Im0 Do Q"; q and Q keep the scaling local.
    std::string content = "q " + Number(widthPoints) + " 0 0 " + Number(heightPoints) + " 0 0 cm /Im0 Do Q\n";
    QPDFObjectHandle contents = pdf.newStream(content);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", stream);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, widthPoints, heightPoints)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    // The page tree refers to its pages as indirect objects, hence makeIndirectObject. The false
    // appends the page after those already there.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

// The page's one image stream, or a null handle.
QPDFObjectHandle SingleImage(QPDFPageObjectHelper &page)
{
    std::map<std::string, QPDFObjectHandle> images = page.getImages();
    return images.size() == 1 ? images.begin()->second : QPDFObjectHandle::newNull();
}

// Creates path (O_EXCL) with the pages of the files in order: every page of
// a file given with 0, else only the page given (from 1).
bool JoinPages(const std::vector<std::pair<std::string, int>> &files, const char *path, std::string *reason)
{
    try {
        QPDF out;
        out.emptyPDF();
        QPDFPageDocumentHelper pages(out);
        std::vector<std::unique_ptr<QPDF>> sources;  // alive until written: their pages are copied then
        for (const auto &file : files) {
            sources.push_back(std::make_unique<QPDF>());
            sources.back()->setSuppressWarnings(true);
            sources.back()->processFile(file.first.c_str());
            std::vector<QPDFPageObjectHelper> from = QPDFPageDocumentHelper(*sources.back()).getAllPages();
            // A page past the end stops the whole join. Nothing has been created on disk by then,
            // since the output is opened only after all sources have been gathered.
            if (file.second > static_cast<int>(from.size())) {
                *reason = "has no page " + std::to_string(file.second);
                return false;
            }
            // i counts from 0 and file.second from 1, so a request for page 3 takes from[2].
            for (std::size_t i = 0; i < from.size(); i++)
                if (file.second == 0 || static_cast<int>(i) + 1 == file.second) pages.addPage(from[i], false);
        }
        return WriteExclusive(out, path, reason);
    } catch (const std::exception &failure) {
        *reason = std::string("cannot join the PDF pages (") + failure.what() + ")";
        return false;
    }
}

}  // namespace

bool EncodePdfImage(const BitmapBuffer *bitmap, const OutputForm &form, const char *scratch, PdfImage *image,
                    std::string *reason)
{
    *image = PdfImage{};
    if (bitmap == nullptr || bitmap->Pixels() == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB) {
        *reason = "the bitmap holds no RGB pixels to save";
        return false;
    }
    image->width = bitmap->Width();
    image->height = bitmap->Height();
    // Only PixelKind::Rgb is stored in colour; grey and palette forms both become one grey sample
    // a pixel.
    image->colour = form.kind == PixelKind::Rgb;
    // Bilevel is tested before the compression, so a bilevel page is stored as G4 even when the
    // form asks for JPEG.
    if (form.kind == PixelKind::Bilevel) return EncodeCcitt(bitmap, scratch, image, reason);
    if (form.compression == PageCompression::Jpeg) {
        std::vector<unsigned char> bytes;
        JpegEncoding encoding = form.jpeg;
        // Overrides the caller's setting on a copy, so that the JPEG's components agree with the
        // colour space AddImagePage will name.
        encoding.grey = !image->colour;
        if (!EncodeJpeg(bitmap, encoding, &bytes, reason)) return false;
        image->data.assign(bytes.begin(), bytes.end());
        image->filter = "/DCTDecode";
        return true;
    }
    return EncodeFlate(bitmap, image->colour, image, reason);
}

bool WritePdfPage(const char *path, const PdfImage &image, int dpi, std::string *reason)
{
    // Points per pixel: at 300 dpi it is 0.24, so 2480 x 3508 pixels give 595.2 x 841.92 points.
    // Without a resolution it is 1, one point a pixel.
    double inchPoints = PointsPerInch / (dpi > 0 ? dpi : PointsPerInch);
    try {
        QPDF pdf;
        pdf.emptyPDF();
        AddImagePage(pdf, image, image.width * inchPoints, image.height * inchPoints);
        return WriteExclusive(pdf, path, reason);
    } catch (const std::exception &failure) {
        *reason = std::string("cannot make the PDF page (") + failure.what() + ")";
        return false;
    }
}

bool CopyPdfPage(const char *input, int page, const char *path, std::string *reason)
{
    // A list of one file with its page number, so a single page is copied by the same code as a
    // join.
    return JoinPages({{input, page}}, path, reason);
}

JpegTurnResult TurnPdfJpegPage(const char *input, int page, int quarterTurns, const char *path, std::string *reason)
{
    try {
        QPDF source;
        source.setSuppressWarnings(true);
        source.processFile(input);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
        // NotWhole here and below means that the page does not fit this way of turning; reason is
        // not set for it.
        if (page < 1 || page > static_cast<int>(pages.size())) return JpegTurnResult::NotWhole;
        QPDFObjectHandle image = SingleImage(pages[std::size_t(page - 1)]);
        if (!image.isStream()) return JpegTurnResult::NotWhole;
        QPDFObjectHandle dictionary = image.getDict();
        QPDFObjectHandle filter = dictionary.getKey("/Filter");
        // DCT must be the only filter. With a chain such as [/FlateDecode /DCTDecode] the raw
        // stream bytes would not be a JPEG yet.
        if (!(filter.isName() && filter.getName() == "/DCTDecode") &&
            !(filter.isArray() && filter.getArrayNItems() == 1 && filter.getArrayItem(0).isName() &&
              filter.getArrayItem(0).getName() == "/DCTDecode"))
            return JpegTurnResult::NotWhole;
        // Raw data is the JPEG as stored, so the pixels are not decoded by qpdf and coded again.
        std::shared_ptr<Buffer> raw = image.getRawStreamData();
        std::vector<unsigned char> bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize()), turned;
        JpegTurnResult result = TurnJpegBytes(bytes, quarterTurns, &turned, reason);
        if (result != JpegTurnResult::Done) return result;
        PdfImage out;
        out.data.assign(turned.begin(), turned.end());
        out.filter = "/DCTDecode";
        // Odd turns swap the sides. Adding 2 handles negative counts, as C++ keeps the sign in a
        // remainder: -1 % 2 is -1, then 1, so across is true.
        bool across = ((quarterTurns % 2) + 2) % 2 == 1;
        int width = dictionary.getKey("/Width").isInteger() ? static_cast<int>(dictionary.getKey("/Width").getIntValue()) : 0;
        int height = dictionary.getKey("/Height").isInteger() ? static_cast<int>(dictionary.getKey("/Height").getIntValue()) : 0;
        out.width = across ? height : width;
        out.height = across ? width : height;
        QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
        out.colour = !(space.isName() && space.getName() == "/DeviceGray");
        QPDFObjectHandle box = pages[std::size_t(page - 1)].getMediaBox();
        QPDFObjectHandle::Rectangle r = box.isRectangle() ? box.getArrayAsRectangle() : QPDFObjectHandle::Rectangle();
        double w = std::abs(r.urx - r.llx), h = std::abs(r.ury - r.lly);
        QPDF pdf;
        pdf.emptyPDF();
        // The page size comes from the source page, not from a dpi: a 595 x 842 page turned once
        // becomes 842 x 595.
        AddImagePage(pdf, out, across ? h : w, across ? w : h);
        return WriteExclusive(pdf, path, reason) ? JpegTurnResult::Done : JpegTurnResult::Failed;
    } catch (const std::exception &failure) {
        *reason = std::string("cannot turn the PDF page (") + failure.what() + ")";
        return JpegTurnResult::Failed;
    }
}

bool JoinPdfFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
{
    std::vector<std::pair<std::string, int>> sources;
    // The 0 asks JoinPages for all pages of each part, in the order of parts.
    for (const std::string &part : parts) sources.emplace_back(part, 0);
    return JoinPages(sources, path, reason);
}
