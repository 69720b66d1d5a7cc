// TiffCopy.cpp - pages of TIFF files copied without decoding.
//   bool JoinTiffFiles(const std::vector<std::string> &parts, const char *path, std::string *reason)
//   TiffCopy CopyTiffPage(const char *input, int page, const char *path, std::string *reason)
// Method: a page's describing tags (size, samples, photometric,
//   compression, strips, resolution, the CCITT options, JPEG tables and
//   YCbCr sampling, the predictor) are set on the new directory and its raw strips copied
//   with TIFFReadRawStrip / TIFFWriteRawStrip, so G4 stays the same bits
//   and JPEG the same coefficients. A page with anything else that decoding
//   depends on is not copied (CopyTiffPage says so, and the caller writes
//   the page anew).
// Invariants: outputs are created with O_EXCL and removed on failure; a
//   file whose pages pass 3.5 GiB is written as BigTIFF.
#include "host/images/TiffCopy.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/TiffFile.h"

namespace {

const uint64_t BigTiffFrom = uint64_t(7) << 29;  // bytes: 3.5 GiB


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
    uint16_t predictor = PREDICTOR_NONE;
    if ((scheme == COMPRESSION_LZW || scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_DEFLATE) &&
        TIFFGetField(from, TIFFTAG_PREDICTOR, &predictor) == 1 && predictor != PREDICTOR_NONE)
        ok = ok && TIFFSetField(to, TIFFTAG_PREDICTOR, predictor);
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

// True when every tag that decoding the page depends on is one CopyTags
// carries: strips, not tiles; contiguous samples of 1 or 8 bits; no
// floating-point predictor, colour map, extra samples or sample format
// other than unsigned.
bool IsPlainPage(TIFF *tiff)
{
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, predictor = PREDICTOR_NONE;
    uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, extraCount = 0;
    uint16_t *extra = nullptr, *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return false;
    if ((bits != 1 && bits != 8) || samples > 3 || TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return false;
    if (photometric == PHOTOMETRIC_PALETTE || TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1)
        return false;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0) return false;
    if (TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor) == 1 && predictor == PREDICTOR_FLOATINGPOINT) return false;
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
           photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR;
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
            written = IsPlainPage(in.get()) && CopyTags(in.get(), out.get()) &&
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

TiffCopy CopyTiffPage(const char *input, int page, const char *path, std::string *reason)
{
    TiffFile in;
    if (!in.Open(input, "r") || page < 1 || TIFFSetDirectory(in.get(), static_cast<tdir_t>(page - 1)) != 1) {
        *reason = "cannot read page " + std::to_string(page) + " (" + in.Error() + ")";
        return TiffCopy::Failed;
    }
    if (!IsPlainPage(in.get())) return TiffCopy::NotPlain;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *reason = std::string("cannot create the file (") + std::strerror(errno) + ")";
        return TiffCopy::Failed;
    }
    struct stat status;
    bool big = stat(input, &status) == 0 && uint64_t(status.st_size) >= BigTiffFrom;
    TiffFile out;
    bool written = out.OpenDescriptor(fd, path, big ? "w8" : "w") && CopyTags(in.get(), out.get()) &&
                   CopyStrips(in.get(), out.get()) && TIFFWriteDirectory(out.get()) == 1;
    if (!written) *reason = "cannot copy page " + std::to_string(page) + " (" + in.Error() + "; " + out.Error() + ")";
    if (!out.Close() && written) {
        *reason = "cannot write the TIFF file (" + out.Error() + ")";
        written = false;
    }
    if (!written) unlink(path);
    return written ? TiffCopy::Done : TiffCopy::Failed;
}
