// JpegEncode.cpp - a host bitmap as a JPEG file at a chosen quality.
//   bool WriteJpegFile(const BitmapBuffer *bitmap, const JpegEncoding &encoding, const char *output, std::string *reason)
//   bool EncodeJpeg(bitmap, encoding, std::vector<unsigned char> *bytes, std::string *reason)
// Method: TurboJPEG compresses the RGB rows (or one grey byte a pixel for
//   a grey page) with the accurate DCT; the JFIF header it writes is then
//   given the bitmap's resolution in dots per inch.
// Invariants: the output is created with O_EXCL and removed on failure.
#include "host/images/JpegWriter.h"

#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/FileBytes.h"
#include "host/images/PagePixels.h"

namespace {

// JFIF APP0 right after SOI: FF D8 FF E0 len(2) "JFIF\0" version(2) units
// X density(2) Y density(2). Sets units 1 (per inch) and the densities.
void SetJfifResolution(unsigned char *bytes, unsigned long size, int dpi)
{
    if (dpi <= 0 || dpi > 65535 || size < 20) return;
    if (bytes[2] != 0xFF || bytes[3] != 0xE0 || std::memcmp(bytes + 6, "JFIF\0", 5) != 0) return;
    bytes[13] = 1;
    bytes[14] = static_cast<unsigned char>(dpi >> 8);
    bytes[15] = static_cast<unsigned char>(dpi);
    bytes[16] = static_cast<unsigned char>(dpi >> 8);
    bytes[17] = static_cast<unsigned char>(dpi);
}

}  // namespace

bool EncodeJpeg(const BitmapBuffer *bitmap, const JpegEncoding &encoding, std::vector<unsigned char> *bytes,
                std::string *reason)
{
    if (bitmap == nullptr || bitmap->Pixels() == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB) {
        *reason = "the bitmap holds no RGB pixels to save";
        return false;
    }
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) {
        *reason = "cannot start the JPEG encoder";
        return false;
    }
    std::vector<unsigned char> grey;
    const unsigned char *samples = bitmap->Pixels();
    int format = TJPF_RGB, subsampling = encoding.subsampling >= 0 ? encoding.subsampling : TJSAMP_420;
    if (encoding.grey) {
        grey.resize(std::size_t(bitmap->Width()) * std::size_t(bitmap->Height()));
        for (int y = 0; y < bitmap->Height(); y++) GreyRow(bitmap, y, grey.data() + std::size_t(bitmap->Width()) * y);
        samples = grey.data();
        format = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
    } else if (subsampling == TJSAMP_GRAY) {
        subsampling = TJSAMP_420;
    }
    int quality = encoding.quality < 1 ? 1 : encoding.quality > 100 ? 100 : encoding.quality;
    int flags = TJFLAG_ACCURATEDCT | (encoding.progressive ? TJFLAG_PROGRESSIVE : 0);
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    int pitch = encoding.grey ? bitmap->Width() : static_cast<int>(bitmap->RowBytes());
    bool encoded = tjCompress2(handle, samples, bitmap->Width(), pitch, bitmap->Height(), format, &jpeg, &size,
                               subsampling, quality, flags) == 0;
    if (!encoded) *reason = std::string("cannot encode the JPEG (") + tjGetErrorStr2(handle) + ")";
    tjDestroy(handle);
    if (encoded) {
        SetJfifResolution(jpeg, size, bitmap->Resolution());
        bytes->assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    return encoded;
}

bool WriteJpegFile(const BitmapBuffer *bitmap, const JpegEncoding &encoding, const char *output, std::string *reason)
{
    std::vector<unsigned char> bytes;
    return EncodeJpeg(bitmap, encoding, &bytes, reason) && WriteNewFile(output, bytes.data(), bytes.size(), reason);
}
