// TiffForm.cpp - the form of one page of a TIFF file, read with libtiff.
//   bool pageform::ReadTiffForm(const char *path, int page, PageForm *form, std::string *error)
//   int pageform::CountTiffPages(const char *path, std::string *error)
// Method: the page's directory is selected and its tags read: samples,
//   bits, photometric interpretation, compression, resolution. For JPEG
//   compression the quality is estimated from the tables of the JPEGTables
//   tag (or, without one, from the page's first strip or tile).
// Units: a resolution per centimetre is turned into dots per inch.
#include <cmath>
#include <vector>

#include "host/images/FormReaders.h"
#include "host/images/TiffFile.h"

namespace {

PageCompression CompressionOf(uint16_t scheme)
{
    switch (scheme) {
    case COMPRESSION_NONE: return PageCompression::None;
    case COMPRESSION_LZW: return PageCompression::Lzw;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return PageCompression::Deflate;
    case COMPRESSION_PACKBITS: return PageCompression::PackBits;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3: return PageCompression::CcittG3;
    case COMPRESSION_CCITTFAX4: return PageCompression::CcittG4;
    case COMPRESSION_JPEG: return PageCompression::Jpeg;
    default: return PageCompression::Other;
    }
}

int DotsPerInch(TIFF *tiff)
{
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution) != 1 || !(resolution > 0)) return 0;
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) return 0;
    double dpi = unit == RESUNIT_INCH ? resolution : unit == RESUNIT_CENTIMETER ? resolution * 2.54 : 0;
    if (!(dpi >= 0.5 && dpi < 100000.5)) return 0;
    return static_cast<int>(std::lround(dpi));
}

// The quality of a JPEG-compressed page, from its shared tables, else from
// the first strip's own header.
int JpegQualityOf(TIFF *tiff)
{
    uint32_t count = 0;
    void *tables = nullptr;
    pageform::JpegHeader header;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &count, &tables) == 1 && tables != nullptr && count > 4 &&
        pageform::ReadJpegHeader(static_cast<const unsigned char *>(tables), count, true, &header) &&
        header.quality > 0)
        return header.quality;
    const tmsize_t MaxRawBytes = 1 << 24;
    tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tiff, 0));
    if (size <= 4 || size > MaxRawBytes) return 0;
    std::vector<unsigned char> raw(static_cast<std::size_t>(size));
    tmsize_t got = TIFFIsTiled(tiff) ? TIFFReadRawTile(tiff, 0, raw.data(), size)
                                     : TIFFReadRawStrip(tiff, 0, raw.data(), size);
    if (got <= 4) return 0;
    return pageform::ReadJpegHeader(raw.data(), static_cast<std::size_t>(got), true, &header) ? header.quality : 0;
}

PixelKind KindOf(uint16_t photometric, uint16_t bits, uint16_t samples)
{
    if (photometric == PHOTOMETRIC_PALETTE) return PixelKind::Palette;
    if ((photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) && samples <= 2)
        return bits == 1 ? PixelKind::Bilevel : PixelKind::Grey;
    return PixelKind::Rgb;
}

}  // namespace

namespace pageform {

int CountTiffPages(const char *path, std::string *error)
{
    TiffFile file;
    if (!file.Open(path, "r")) {
        Fail(error, path, file.Error());
        return 0;
    }
    int pages = TIFFNumberOfDirectories(file.get());
    if (pages <= 0) Fail(error, path, "has no pages");
    return pages;
}

bool ReadTiffForm(const char *path, int page, PageForm *form, std::string *error)
{
    TiffFile file;
    if (!file.Open(path, "r")) return Fail(error, path, file.Error());
    TIFF *tiff = file.get();
    if (page < 1 || TIFFSetDirectory(tiff, static_cast<tdir_t>(page - 1)) != 1)
        return Fail(error, path, "has no page " + std::to_string(page));
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, scheme = COMPRESSION_NONE;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &scheme);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    form->width = static_cast<int>(width);
    form->height = static_cast<int>(height);
    form->bitsPerSample = bits;
    form->samplesPerPixel = samples;
    form->kind = KindOf(photometric, bits, samples);
    form->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    form->compression = CompressionOf(scheme);
    if (form->compression == PageCompression::Jpeg) form->jpegQuality = JpegQualityOf(tiff);
    form->dpi = DotsPerInch(tiff);
    return true;
}

}  // namespace pageform
