// TiffWriter.cpp - host bitmaps as the pages of one TIFF file, through libtiff.
//   PageCompression FitCompression(PixelKind kind, PageCompression wanted)
//   bool WriteTiffFile(const char *path, const std::vector<TiffPage> &pages, std::string *reason)
// Method: each page is one directory. Bilevel pages are thresholded rows of
//   one bit a pixel (exact for a page that came bilevel and was only turned
//   by quarter turns), CCITT pages in a single strip so the code runs on from
//   row to row; grey pages one byte a pixel; RGB pages three, JPEG-compressed
//   ones as YCbCr 4:2:0 (libtiff converts). The resolution is the bitmap's,
//   per inch, and none when it is 0.
// Invariants: the file is created with O_EXCL; any failure removes it again.
//   A file whose uncompressed pages would pass 3.5 GiB is written as BigTIFF.
#include "host/images/TiffWriter.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/PagePixels.h"
#include "host/images/TiffFile.h"

namespace {

const uint64_t BigTiffFrom = uint64_t(7) << 29;  // bytes: 3.5 GiB
const uint32_t StripBytes = 1 << 18;             // about this much per strip (not CCITT)

uint16_t SchemeOf(PageCompression compression)
{
    switch (compression) {
    case PageCompression::None: return COMPRESSION_NONE;
    case PageCompression::Lzw: return COMPRESSION_LZW;
    case PageCompression::PackBits: return COMPRESSION_PACKBITS;
    case PageCompression::CcittG3: return COMPRESSION_CCITTFAX3;
    case PageCompression::CcittG4: return COMPRESSION_CCITTFAX4;
    case PageCompression::Jpeg: return COMPRESSION_JPEG;
    case PageCompression::Deflate:
    case PageCompression::Other: return COMPRESSION_ADOBE_DEFLATE;
    }
    return COMPRESSION_ADOBE_DEFLATE;
}

bool Failed(std::string *reason, const std::string &what, TiffFile &file)
{
    *reason = "cannot write the TIFF page (" + what + ": " + file.Error() + ")";
    return false;
}

uint32_t RowsPerStrip(const TiffPage &page, std::size_t rowBytes)
{
    uint32_t height = static_cast<uint32_t>(page.bitmap->Height());
    if (page.compression == PageCompression::CcittG3 || page.compression == PageCompression::CcittG4) return height;
    uint32_t rows = static_cast<uint32_t>(StripBytes / (rowBytes > 0 ? rowBytes : 1));
    if (page.compression == PageCompression::Jpeg) rows = (rows + 15) / 16 * 16;  // whole MCU rows
    if (rows < 1) rows = 1;
    return rows < height ? rows : height;
}

bool SetFields(TIFF *tiff, const TiffPage &page, std::size_t rowBytes)
{
    const BitmapBuffer *bitmap = page.bitmap;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap->Width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap->Height())) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, SchemeOf(page.compression));
    if (page.kind == PixelKind::Bilevel || page.kind == PixelKind::Grey) {
        uint16_t photometric = page.minIsWhite && page.kind == PixelKind::Bilevel ? PHOTOMETRIC_MINISWHITE
                                                                                  : PHOTOMETRIC_MINISBLACK;
        ok = ok && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.kind == PixelKind::Bilevel ? 1 : 8) &&
             TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    } else {
        bool jpeg = page.compression == PageCompression::Jpeg;
        ok = ok && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
             TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    }
    if (page.compression == PageCompression::Jpeg) {
        ok = ok && TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, page.jpegQuality);
        if (page.kind == PixelKind::Rgb) ok = ok && TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (page.compression == PageCompression::CcittG3)
        ok = ok && TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, uint32_t(0));
    if (page.compression == PageCompression::Deflate || page.compression == PageCompression::Other)
        ok = ok && TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 6);
    ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(page, rowBytes));
    if (bitmap->Resolution() > 0) {
        float dpi = static_cast<float>(bitmap->Resolution());
        ok = ok && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi) &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    return ok;
}

bool WritePage(TIFF *tiff, TiffFile &file, const TiffPage &page, int number, int count, std::string *reason)
{
    const BitmapBuffer *bitmap = page.bitmap;
    if (bitmap == nullptr || bitmap->Pixels() == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB) {
        *reason = "the bitmap holds no RGB pixels to save";
        return false;
    }
    std::size_t rowBytes = page.kind == PixelKind::Bilevel ? (std::size_t(bitmap->Width()) + 7) / 8
                           : page.kind == PixelKind::Grey  ? std::size_t(bitmap->Width())
                                                           : bitmap->RowBytes();
    if (!SetFields(tiff, page, rowBytes)) return Failed(reason, "tags", file);
    if (count > 1 && !(TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                       TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(number), uint16_t(count))))
        return Failed(reason, "page number", file);
    std::vector<unsigned char> row(rowBytes);
    for (int y = 0; y < bitmap->Height(); y++) {
        const unsigned char *samples = row.data();
        if (page.kind == PixelKind::Bilevel) BilevelRow(bitmap, y, page.minIsWhite, row.data());
        else if (page.kind == PixelKind::Grey) GreyRow(bitmap, y, row.data());
        else samples = bitmap->Pixels() + bitmap->RowBytes() * std::size_t(y);
        if (TIFFWriteScanline(tiff, const_cast<unsigned char *>(samples), static_cast<uint32_t>(y), 0) != 1)
            return Failed(reason, "row " + std::to_string(y), file);
    }
    return TIFFWriteDirectory(tiff) == 1 || Failed(reason, "directory", file);
}

uint64_t RawBytes(const std::vector<TiffPage> &pages)
{
    uint64_t total = 0;
    for (const TiffPage &page : pages)
        if (page.bitmap != nullptr) total += uint64_t(page.bitmap->RowBytes()) * uint64_t(page.bitmap->Height());
    return total;
}

}  // namespace

PageCompression FitCompression(PixelKind kind, PageCompression wanted)
{
    bool ccitt = wanted == PageCompression::CcittG3 || wanted == PageCompression::CcittG4;
    if (kind == PixelKind::Bilevel) return wanted == PageCompression::Jpeg ? PageCompression::CcittG4
                                           : wanted == PageCompression::Other ? PageCompression::Deflate
                                                                              : wanted;
    if (ccitt || wanted == PageCompression::Other) return PageCompression::Deflate;
    return wanted;
}

bool WriteTiffFile(const char *path, const std::vector<TiffPage> &pages, std::string *reason)
{
    if (pages.empty()) {
        *reason = "no pages to write";
        return false;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // libtiff reads back as it links pages
    if (fd < 0) {
        *reason = std::string("cannot create the file (") + std::strerror(errno) + ")";
        return false;
    }
    TiffFile file;
    if (!file.OpenDescriptor(fd, path, RawBytes(pages) >= BigTiffFrom ? "w8" : "w")) {
        unlink(path);
        *reason = "cannot write the TIFF file (" + file.Error() + ")";
        return false;
    }
    bool written = true;
    int count = static_cast<int>(pages.size());
    for (int i = 0; written && i < count; i++) {
        TiffPage page = pages[std::size_t(i)];
        if (page.kind == PixelKind::Palette) page.kind = PixelKind::Rgb;
        page.compression = FitCompression(page.kind, page.compression);
        written = WritePage(file.get(), file, page, i, count, reason);
    }
    if (!file.Close() && written) {
        *reason = "cannot write the TIFF file (" + file.Error() + ")";
        written = false;
    }
    if (!written) unlink(path);
    return written;
}

// ---- joining the pages of several files ------------------------------------------

namespace {

// Tags of a page that describe its stored data, copied as they are.
bool CopyTags(TIFF *from, TIFF *to)
{
    uint32_t width = 0, height = 0, rows = 0;
    uint16_t bits = 1, samples = 1, scheme = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t planar = PLANARCONFIG_CONTIG, fill = FILLORDER_MSB2LSB, unit = RESUNIT_NONE;
    if (TIFFGetField(from, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(from, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        TIFFIsTiled(from))
        return false;
    TIFFGetFieldDefaulted(from, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(from, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(from, TIFFTAG_COMPRESSION, &scheme);
    TIFFGetFieldDefaulted(from, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(from, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(from, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFGetField(from, TIFFTAG_PHOTOMETRIC, &photometric);
    bool ok = TIFFSetField(to, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(to, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(to, TIFFTAG_BITSPERSAMPLE, bits) && TIFFSetField(to, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(to, TIFFTAG_COMPRESSION, scheme) && TIFFSetField(to, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(to, TIFFTAG_PLANARCONFIG, planar) && TIFFSetField(to, TIFFTAG_FILLORDER, fill) &&
              TIFFSetField(to, TIFFTAG_ROWSPERSTRIP, rows);
    float xres = 0, yres = 0;
    if (TIFFGetField(from, TIFFTAG_XRESOLUTION, &xres) == 1 && TIFFGetField(from, TIFFTAG_YRESOLUTION, &yres) == 1) {
        TIFFGetFieldDefaulted(from, TIFFTAG_RESOLUTIONUNIT, &unit);
        ok = ok && TIFFSetField(to, TIFFTAG_XRESOLUTION, xres) && TIFFSetField(to, TIFFTAG_YRESOLUTION, yres) &&
             TIFFSetField(to, TIFFTAG_RESOLUTIONUNIT, unit);
    }
    uint32_t options = 0;
    if (scheme == COMPRESSION_CCITTFAX3 && TIFFGetField(from, TIFFTAG_GROUP3OPTIONS, &options) == 1)
        ok = ok && TIFFSetField(to, TIFFTAG_GROUP3OPTIONS, options);
    if (scheme == COMPRESSION_JPEG) {
        uint32_t count = 0;
        void *tables = nullptr;
        if (TIFFGetField(from, TIFFTAG_JPEGTABLES, &count, &tables) == 1 && tables != nullptr)
            ok = ok && TIFFSetField(to, TIFFTAG_JPEGTABLES, count, tables);
    }
    uint16_t horizontal = 2, vertical = 2;
    if (photometric == PHOTOMETRIC_YCBCR && TIFFGetFieldDefaulted(from, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical))
        ok = ok && TIFFSetField(to, TIFFTAG_YCBCRSUBSAMPLING, horizontal, vertical);
    return ok;
}

bool CopyStrips(TIFF *from, TIFF *to)
{
    std::vector<unsigned char> raw;
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(from); strip++) {
        uint64_t size = TIFFGetStrileByteCount(from, strip);
        if (size > (uint64_t(1) << 31)) return false;
        raw.resize(static_cast<std::size_t>(size));
        tmsize_t got = size == 0 ? 0 : TIFFReadRawStrip(from, strip, raw.data(), static_cast<tmsize_t>(size));
        if (got < 0 || TIFFWriteRawStrip(to, strip, raw.data(), got) != got) return false;
    }
    return true;
}

int CountPages(const std::vector<std::string> &parts, uint64_t *bytes)
{
    int pages = 0;
    for (const std::string &part : parts) {
        struct stat status;
        if (stat(part.c_str(), &status) == 0) *bytes += uint64_t(status.st_size);
        TiffFile file;
        if (!file.Open(part.c_str(), "r")) return -1;
        pages += TIFFNumberOfDirectories(file.get());
    }
    return pages;
}

}  // namespace

bool JoinTiffFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
{
    uint64_t bytes = 0;
    int total = CountPages(parts, &bytes);
    if (total <= 0) {
        *reason = "cannot read the pages to join";
        return false;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *reason = std::string("cannot create the file (") + std::strerror(errno) + ")";
        return false;
    }
    TiffFile out;
    bool written = out.OpenDescriptor(fd, path, bytes >= BigTiffFrom ? "w8" : "w");
    int number = 0;
    for (std::size_t i = 0; written && i < parts.size(); i++) {
        TiffFile in;
        written = in.Open(parts[i].c_str(), "r");
        for (bool more = written; written && more; more = TIFFReadDirectory(in.get()) == 1) {
            written = CopyTags(in.get(), out.get()) &&
                      TIFFSetField(out.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                      TIFFSetField(out.get(), TIFFTAG_PAGENUMBER, uint16_t(number), uint16_t(total)) &&
                      CopyStrips(in.get(), out.get()) && TIFFWriteDirectory(out.get()) == 1;
            number++;
        }
        if (!written) *reason = "cannot join page " + std::to_string(number) + " (" + in.Error() + "; " + out.Error() + ")";
    }
    if (!out.Close() && written) {
        *reason = "cannot write the TIFF file (" + out.Error() + ")";
        written = false;
    }
    if (!written) unlink(path);
    return written;
}
