// BilevelPng.cpp - a host bitmap as a one-bit grey PNG file.
//   bool WriteBilevelPng(const BitmapBuffer *bitmap, const char *path, std::string *reason)
// Method: the rows are thresholded (PagePixels' BilevelRow, white bit 1 as
//   PNG grey has it), each led by filter byte 0, and deflated in one zlib
//   stream at level 9 (a bilevel page is small: an eighth of its grey
//   bytes). Chunks: IHDR (depth 1, colour type 0), pHYs when the bitmap has
//   a resolution, IDAT, IEND.
// Invariants: the stream is built in memory and written once, with O_EXCL.
#include <cmath>
#include <vector>

#include <zlib.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/FileBytes.h"
#include "host/images/OutputForm.h"

namespace {

void Put32(std::vector<unsigned char> *out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(value >> shift));
}

void PutChunk(std::vector<unsigned char> *out, const char *type, const unsigned char *data, std::size_t size)
{
    Put32(out, static_cast<uint32_t>(size));
    std::size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data, data + size);
    uLong crc = crc32(0L, out->data() + start, static_cast<uInt>(out->size() - start));
    Put32(out, static_cast<uint32_t>(crc));
}

bool DeflateRows(const BitmapBuffer *bitmap, std::vector<unsigned char> *compressed)
{
    std::size_t rowBytes = (std::size_t(bitmap->Width()) + 7) / 8;
    std::vector<unsigned char> rows((rowBytes + 1) * std::size_t(bitmap->Height()));
    for (int y = 0; y < bitmap->Height(); y++) {
        unsigned char *row = rows.data() + (rowBytes + 1) * std::size_t(y);
        row[0] = 0;
        BilevelRow(bitmap, y, false, row + 1);
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    compressed->resize(size);
    if (compress2(compressed->data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) return false;
    compressed->resize(size);
    return true;
}

}  // namespace

bool WriteBilevelPng(const BitmapBuffer *bitmap, const char *path, std::string *reason)
{
    if (bitmap == nullptr || bitmap->Pixels() == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB) {
        *reason = "the bitmap holds no RGB pixels to save";
        return false;
    }
    std::vector<unsigned char> data;
    if (!DeflateRows(bitmap, &data)) {
        *reason = "cannot compress the image";
        return false;
    }
    std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    Put32(&header, static_cast<uint32_t>(bitmap->Width()));
    Put32(&header, static_cast<uint32_t>(bitmap->Height()));
    header.insert(header.end(), {1, 0, 0, 0, 0});  // depth 1, grey, deflate, filter 0, not interlaced
    PutChunk(&file, "IHDR", header.data(), header.size());
    if (bitmap->Resolution() > 0) {
        std::vector<unsigned char> physical;
        uint32_t perMetre = static_cast<uint32_t>(std::lround(bitmap->Resolution() / 0.0254));
        Put32(&physical, perMetre);
        Put32(&physical, perMetre);
        physical.push_back(1);  // per metre
        PutChunk(&file, "pHYs", physical.data(), physical.size());
    }
    PutChunk(&file, "IDAT", data.data(), data.size());
    PutChunk(&file, "IEND", nullptr, 0);
    return WriteNewFile(path, file.data(), file.size(), reason);
}
