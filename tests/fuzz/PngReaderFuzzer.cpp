// PngReaderFuzzer.cpp - our PNG reader against libvips' on PNG files whose
// chunks and zlib stream are always well formed, so the fuzzer's bytes reach
// the row filters and the chunk rules instead of failing a checksum.
// Input: kind byte (bit depth and colour type, from a table that also holds
// kinds the reader must refuse), width and height (16-bit, 1..255 taken
// modulo), IDAT piece size (byte), flags (bit 0: a tRNS chunk, bit 1: a text
// chunk between the image data pieces, bit 2: interlaced), then the filtered
// rows themselves (filter bytes included), zero-padded or cut to size (bit 3:
// ten extra bytes in the stream).
// Finding: a file our reader takes whose pixels differ from libvips' (or that
// libvips refuses), a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "host/images/PngReader.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

struct Kind {
    uint8_t depth, colour, channels;
};
const Kind Kinds[] = {{8, 0, 1}, {1, 0, 1}, {8, 2, 3}, {2, 0, 1}, {4, 0, 1}, {16, 0, 1},
                      {8, 3, 1}, {8, 4, 2}, {8, 6, 4}, {16, 2, 3}};

const std::string &FilePath() { return fuzz::ScratchFile("kel-fuzz-png"); }

void Put32(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void AddChunk(std::string &out, const char *type, const std::string &data)
{
    Put32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(out.data() + start), data.size() + 4)));
}

std::string MakePng(fuzz::FuzzInput &in)
{
    const Kind kind = Kinds[in.Byte() % (sizeof Kinds / sizeof Kinds[0])];
    const uint32_t width = in.U16() % 255 + 1, height = in.U16() % 255 + 1;
    const std::size_t piece = in.Byte() % 64 + 1;
    const uint8_t flags = in.Byte();
    const std::size_t rowBytes = (std::size_t(width) * kind.depth * kind.channels + 7) / 8;
    std::string rows(reinterpret_cast<const char *>(in.Rest()), in.Left());
    rows.resize((rowBytes + 1) * height + ((flags & 8) != 0 ? 10 : 0), '\0');

    std::string file("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Put32(header, width);
    Put32(header, height);
    header += static_cast<char>(kind.depth);
    header += static_cast<char>(kind.colour);
    header += std::string(2, '\0');
    header += static_cast<char>((flags & 4) != 0 ? 1 : 0);
    AddChunk(file, "IHDR", header);
    if (kind.colour == 3) AddChunk(file, "PLTE", std::string(3 * 256, '\x7f'));
    if ((flags & 1) != 0) AddChunk(file, "tRNS", std::string(kind.colour == 2 ? 6 : 2, '\0'));

    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string stream(size, '\0');
    FUZZ_CHECK(compress2(reinterpret_cast<Bytef *>(&stream[0]), &size, reinterpret_cast<const Bytef *>(rows.data()),
                         static_cast<uLong>(rows.size()), 6) == Z_OK,
               "the rows compress");
    stream.resize(size);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        AddChunk(file, "IDAT", stream.substr(at, piece));
        if ((flags & 2) != 0 && at == 0) AddChunk(file, "tEXt", std::string("k\0v", 3));
    }
    AddChunk(file, "IEND", "");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    const std::string png = MakePng(in);
    std::FILE *file = std::fopen(FilePath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr && std::fwrite(png.data(), 1, png.size(), file) == png.size() && std::fclose(file) == 0,
               "the file is written");

    // Only the files our reader takes are compared: the others take the
    // libvips path either way (where libvips may itself differ from one
    // read of a damaged file to the next).
    ImageInfo header;
    std::string error;
    if (!ReadImageInfo(FilePath().c_str(), ImageLoadOptions(), &header, &error)) return 0;
    // as the tool reads: an RGB file inflated into the bitmap's own block
    BitmapBuffer *ours = CreateUnfilledBitmap(header.width, header.height, 0, PlainPngRoom(header.height));
    FUZZ_CHECK(ours != nullptr, "a bitmap of the header's size");
    if (ReadPlainPng(FilePath().c_str(), ours, PlainPngRoom(header.height))) {
        ImageLoadOptions libvipsOnly;
        libvipsOnly.ownPngReader = false;
        ImageInfo info;
        BitmapBuffer *theirs = LoadImageFile(FilePath().c_str(), libvipsOnly, &info, &error);
        FUZZ_CHECK(theirs != nullptr, "libvips reads what our reader takes");
        FUZZ_CHECK(theirs->Width() == ours->Width() && theirs->Height() == ours->Height(), "the same size");
        FUZZ_CHECK(std::memcmp(theirs->Pixels(), ours->Pixels(), ours->RowBytes() * std::size_t(ours->Height())) == 0,
                   "the same pixels");
        BitmapBuffer::Destroy(theirs);
    }
    BitmapBuffer::Destroy(ours);
    return 0;
}
