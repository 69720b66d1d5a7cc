// TiffWriter.cpp - host bitmaps as the pages of one TIFF file, through libtiff.
//   bool WriteTiffFile(const char *path, const std::vector<TiffOutputPage> &pages, std::string *reason)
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

// Classic TIFF stores 32-bit offsets, which end at 4 GiB. Switching at 7 * 2^29 = 3,758,096,384
// bytes leaves 512 MiB for tags, strip tables and data that grows when compressed.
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

// Returns false so that callers can return it directly or put it after ||. The text comes from
// libtiff's last message, which file keeps, so it must be called before another operation replaces
// that message.
bool Failed(std::string *reason, const std::string &what, TiffFile &file)
{
    *reason = "cannot write the TIFF page (" + what + ": " + file.Error() + ")";
    return false;
}

// A grey page 2480 pixels wide gets 262144 / 2480 = 105 rows per strip, or 112 with JPEG. A row
// longer than StripBytes divides to 0 and is raised to 1, and a short page gets one strip of its
// own height.
uint32_t RowsPerStrip(const TiffOutputPage &page, std::size_t rowBytes)
{
    uint32_t height = static_cast<uint32_t>(page.bitmap->Height());
    if (page.compression == PageCompression::CcittG3 || page.compression == PageCompression::CcittG4) return height;
    uint32_t rows = static_cast<uint32_t>(StripBytes / (rowBytes > 0 ? rowBytes : 1));
    // libtiff's JPEG codec refuses strips that are not whole MCU rows, 16 lines high at 4:2:0,
    // unless a single strip holds the whole page. That is why cutting down to the height below
    // does no harm.
    if (page.compression == PageCompression::Jpeg) rows = (rows + 15) / 16 * 16;  // whole MCU rows
    if (rows < 1) rows = 1;
    return rows < height ? rows : height;
}

// The compression must be set before the JPEG, Group 3 and Deflate settings further down, because
// libtiff knows those tags only once their codec is selected. After the first failure ok stays
// false and no later tag is set.
bool SetFields(TIFF *tiff, const TiffOutputPage &page, std::size_t rowBytes)
{
    const BitmapBuffer *bitmap = page.bitmap;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap->Width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap->Height())) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, SchemeOf(page.compression));
    if (page.kind == PixelKind::Bilevel || page.kind == PixelKind::Grey) {
        // minIsWhite counts only for bilevel pages; grey ones are stored with 0 as black whatever
        // it says.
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
        // Lets libtiff take RGB rows although the photometric tag says YCbCr. Without it the codec
        // would expect rows already converted and subsampled. Grey JPEG has one component and
        // needs no conversion.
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

bool WritePage(TIFF *tiff, TiffFile &file, const TiffOutputPage &page, int number, int count, std::string *reason)
{
    const BitmapBuffer *bitmap = page.bitmap;
    // Must come before SetFields, which uses the bitmap unchecked.
    if (bitmap == nullptr || bitmap->Pixels() == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB) {
        *reason = "the bitmap holds no RGB pixels to save";
        return false;
    }
    // For a width of 1001, a bilevel row takes (1001 + 7) / 8 = 126 bytes and a grey row 1001. RGB
    // rows are handed over straight from the bitmap, so its own row length applies.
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
    // Ends the page: libtiff writes out the remaining data, links the directory into the chain and
    // starts an empty one, so every page sets all its tags again.
    return TIFFWriteDirectory(tiff) == 1 || Failed(reason, "directory", file);
}

// Counts the bitmaps' RGB bytes even for pages stored as bilevel or grey, so the estimate errs
// towards BigTIFF. With rows of 7440 bytes and 3508 lines, a page counts 26,099,520 bytes and 144
// pages reach BigTiffFrom. Null bitmaps are skipped here and reported by WritePage.
uint64_t RawBytes(const std::vector<TiffOutputPage> &pages)
{
    uint64_t total = 0;
    for (const TiffOutputPage &page : pages)
        if (page.bitmap != nullptr) total += uint64_t(page.bitmap->RowBytes()) * uint64_t(page.bitmap->Height());
    return total;
}

}  // namespace

bool WriteTiffFile(const char *path, const std::vector<TiffOutputPage> &pages, std::string *reason)
{
    if (pages.empty()) {
        *reason = "no pages to write";
        return false;
    }
    // O_EXCL also guards the unlink calls below: they can only remove a file that this call
    // created.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // libtiff reads back as it links pages
    if (fd < 0) {
        *reason = std::string("cannot create the file (") + std::strerror(errno) + ")";
        return false;
    }
    TiffFile file;
    // file owns the descriptor from here on, even when opening fails, so the failure path must not
    // close it again.
    if (!file.OpenDescriptor(fd, path, RawBytes(pages) >= BigTiffFrom ? "w8" : "w")) {
        unlink(path);
        *reason = "cannot write the TIFF file (" + file.Error() + ")";
        return false;
    }
    bool written = true;
    int count = static_cast<int>(pages.size());
    for (int i = 0; written && i < count; i++) {
        TiffOutputPage page = pages[std::size_t(i)];
        // Done before FitCompression, so the compression is chosen for the kind really written.
        if (page.kind == PixelKind::Palette) page.kind = PixelKind::Rgb;
        page.compression = FitCompression(page.kind, page.compression);
        written = WritePage(file.get(), file, page, i, count, reason);
    }
    // Close runs even after a failed page, so the file is closed before it is unlinked. Its own
    // error is reported only if all pages were written; otherwise the reason from WritePage
    // stands.
    if (!file.Close() && written) {
        *reason = "cannot write the TIFF file (" + file.Error() + ")";
        written = false;
    }
    if (!written) unlink(path);
    return written;
}
