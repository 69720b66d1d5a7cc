// PngWriter.cpp - a bitmap as a PNG file, compressed on several threads.
//   bool IsAchromatic(const BitmapBuffer *bitmap)
//   bool WritePngFile(const BitmapBuffer *bitmap, bool grey, int fd, std::string *reason)
//   bool WriteGreyPngFile(pixels, width, height, dpi, fd, reason)
// Method: a PNG's image data is one zlib stream of its rows, each led by a
//   filter byte; here always 0 (none): scanned pages gain little from the
//   other filters and pay for them in time. The rows are cut into parts of
//   about PartBytes of that stream. Each part is deflated on its own by
//   libdeflate (several times as fast as zlib for the same size) and made a
//   byte-aligned open piece of one stream (DeflatePieces.h; the last ends
//   it), so the parts joined are one valid deflate stream, and their
//   Adler-32 sums combine into the stream's.
// Invariants: the cut depends only on the image, never on the number of
//   threads, so a page gives the same bytes on every machine. Parts are
//   compressed a batch at a time (two per thread) and written in order, so a
//   huge page never holds its whole file in memory.
// Chunks written: IHDR, pHYs (when the bitmap has a resolution), one IDAT a
//   part, IEND.
#include "host/images/PngWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/DeflatePieces.h"
#include "host/images/PngBytes.h"
#include "host/images/RowContent.h"
#include "host/platform/WorkerThreads.h"

namespace {

// Of igzip's levels 0..3: level 1 compresses scanned pages 2-3 % larger
// than libdeflate's level 1 (which wrote them before) in a third of its
// time, and its bytes did not depend on the vector unit igzip picked (level
// 3's did); level 2 is no smaller on pages, level 0 about 10 % larger.
// Parts it compresses very well are tried by libdeflate too (DeflatePieces.h).
const int CompressionLevel = 1;
const std::size_t PartBytes = std::size_t(1) << 20;  // of the filtered stream
const unsigned PartsPerThread = 2;                   // a batch in memory
// zlib header: deflate with a 32 KiB window, "fastest" level class; the
// two bytes read as a big-endian number
// are a multiple of 31, as zlib requires.
const unsigned char ZlibHeader[2] = {0x78, 0x01};
const double MetresPerInch = 0.0254;
const char *const OutOfMemory = "cannot write the image (not enough memory to compress it)";

// ---- telling grey pages ---------------------------------------------------------

const int GreyBandRows = 64;
const std::size_t MinGreyBandsPerThread = 8;

// ---- compressing -----------------------------------------------------------------

struct Layout {
    const unsigned char *pixels;
    int32_t width, height;
    std::size_t rowBytes;   // of the pixels
    std::size_t pixelBytes; // 3 (RGB) or 1 (grey)
    bool grey;              // the file's samples: one a pixel (the red one of RGB pixels)
    std::size_t lineBytes;  // of the stream: filter byte and samples
};

// Row y as it goes into the stream: filter byte 0, then its samples.
void FormLine(const Layout &layout, int32_t y, unsigned char *line)
{
    const unsigned char *p = layout.pixels + static_cast<std::size_t>(y) * layout.rowBytes;
    line[0] = 0;
    if (!layout.grey || layout.pixelBytes == 1) {
        std::memcpy(line + 1, p, layout.lineBytes - 1);
        return;
    }
    for (int32_t x = 0; x < layout.width; ++x) line[1 + x] = p[3 * static_cast<std::size_t>(x)];
}

struct Part {
    int32_t first = 0, end = 0;  // rows
    std::vector<unsigned char> bytes;
    uLong adler = 0;
    uLong length = 0;  // of the stream it covers
};

// What one thread keeps from part to part.
struct Scratch {
    PieceCompressor compressor{CompressionLevel};
    std::vector<unsigned char> lines, piece;
};

bool CompressPart(const Layout &layout, bool last, Part *part, Scratch *scratch)
{
    const std::size_t streamBytes = static_cast<std::size_t>(part->end - part->first) * layout.lineBytes;
    std::vector<unsigned char> &lines = scratch->lines;
    lines.resize(streamBytes);
    for (int32_t y = part->first; y < part->end; ++y)
        FormLine(layout, y, lines.data() + static_cast<std::size_t>(y - part->first) * layout.lineBytes);
    if (!scratch->compressor.Compress(lines.data(), streamBytes, last, &scratch->piece)) return false;
    const std::size_t lead = part->first == 0 ? sizeof ZlibHeader : 0;
    part->bytes.resize(lead + scratch->piece.size());
    std::memcpy(part->bytes.data(), ZlibHeader, lead);
    std::memcpy(part->bytes.data() + lead, scratch->piece.data(), scratch->piece.size());
    part->adler = libdeflate_adler32(1, lines.data(), streamBytes);
    part->length = static_cast<uLong>(streamBytes);
    return true;
}

// Compresses parts[0..count) on threads; false when any failed (memory).
// scratch: one a thread, kept from batch to batch (made on first use).
bool CompressBatch(const Layout &layout, Part *parts, std::size_t count, bool lastBatch, unsigned threads,
                   std::vector<std::unique_ptr<Scratch>> &scratch)
{
    const unsigned workers = threads < count ? threads : static_cast<unsigned>(count);
    return ForEachUnitOfWorker(count, workers, [&](unsigned worker, std::size_t index) {
        try {
            std::unique_ptr<Scratch> &mine = scratch[worker];
            if (mine == nullptr) mine.reset(new Scratch);
            return CompressPart(layout, lastBatch && index + 1 == count, &parts[index], mine.get());
        } catch (const std::bad_alloc &) {
            return false;
        }
    });
}

// ---- the file ----------------------------------------------------------------------

// Writes through a descriptor the caller opened and closes.
class PngFile {
public:
    explicit PngFile(int fd) : fd_(fd) {}

    bool Write(const void *data, std::size_t length, std::string *reason)
    {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        while (length > 0) {
            ssize_t wrote = write(fd_, bytes, length);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return Failed("cannot write to the file", wrote < 0 ? errno : ENOSPC, reason);
            bytes += wrote;
            length -= static_cast<std::size_t>(wrote);
            written_ += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    // Starts the disk writes of what was written since the last call, without
    // waiting for them: the sync before the file's rename then waits for
    // little more than the last parts, instead of the whole file. A hint only
    // (nothing happens where the system has no such call).
    void StartWriteback()
    {
#if defined(SYNC_FILE_RANGE_WRITE)
        if (written_ - started_ < MinWritebackBytes) return;
        sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
        started_ = written_;
#endif
    }

    // One chunk: length, type, data (and tail, for the stream's checksum), CRC.
    bool WriteChunk(const char *type, const unsigned char *data, std::size_t length, std::string *reason,
                    const unsigned char *tail = nullptr, std::size_t tailLength = 0)
    {
        unsigned char head[8];
        PutBigEndian32(static_cast<uint32_t>(length + tailLength), head);
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (length > 0) crc = libdeflate_crc32(crc, data, length);
        if (tailLength > 0) crc = libdeflate_crc32(crc, tail, tailLength);
        unsigned char check[4];
        PutBigEndian32(crc, check);
        return Write(head, sizeof head, reason) && (length == 0 || Write(data, length, reason)) &&
               (tailLength == 0 || Write(tail, tailLength, reason)) && Write(check, sizeof check, reason);
    }

private:
    static bool Failed(const char *what, int error, std::string *reason)
    {
        *reason = std::string("cannot write the image (") + what + ": " + std::strerror(error) + ")";
        return false;
    }

    static constexpr std::size_t MinWritebackBytes = std::size_t(256) << 10;
    int fd_;
    std::size_t written_ = 0, started_ = 0;  // bytes written; those whose writeback was started
};

bool WriteHeader(PngFile &file, const Layout &layout, int32_t dpi, std::string *reason)
{
    const bool grey = layout.grey;
    unsigned char header[13];
    PutBigEndian32(static_cast<uint32_t>(layout.width), header);
    PutBigEndian32(static_cast<uint32_t>(layout.height), header + 4);
    header[8] = 8;               // bits a sample
    header[9] = grey ? 0 : 2;    // colour type: grey, or RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    if (!file.Write(PngSignature, sizeof PngSignature, reason) ||
        !file.WriteChunk("IHDR", header, sizeof header, reason))
        return false;
    const double perMetre = std::round(dpi / MetresPerInch);
    if (!(dpi > 0 && perMetre <= 4294967295.0)) return true;
    unsigned char physical[9];
    PutBigEndian32(static_cast<uint32_t>(perMetre), physical);
    PutBigEndian32(static_cast<uint32_t>(perMetre), physical + 4);
    physical[8] = 1;  // unit: the metre
    return file.WriteChunk("pHYs", physical, sizeof physical, reason);
}

}  // namespace

bool IsAchromatic(const BitmapBuffer *bitmap)
{
    const unsigned char *pixels = bitmap->Pixels();
    const int32_t width = bitmap->Width(), height = bitmap->Height();
    const std::size_t rowBytes = bitmap->RowBytes();
    const std::size_t bands = static_cast<std::size_t>((height + GreyBandRows - 1) / GreyBandRows);
    // a band with colour ends the look
    return ForEachUnit(bands, ThreadsFor(bands, MinGreyBandsPerThread), [&](std::size_t band) {
        const int32_t first = static_cast<int32_t>(band) * GreyBandRows;
        const int32_t end = first + GreyBandRows < height ? first + GreyBandRows : height;
        for (int32_t y = first; y < end; ++y)
            if (!RowIsGrey(pixels + static_cast<std::size_t>(y) * rowBytes, width)) return false;
        return true;
    });
}

namespace {

bool WriteLayout(Layout layout, int32_t dpi, int fd, std::string *reason)
{
    layout.lineBytes = 1 + static_cast<std::size_t>(layout.width) * (layout.grey ? 1 : 3);
    const int32_t rowsPerPart =
        layout.lineBytes >= PartBytes ? 1 : static_cast<int32_t>(PartBytes / layout.lineBytes);
    const std::size_t partCount = static_cast<std::size_t>((layout.height + rowsPerPart - 1) / rowsPerPart);
    const unsigned threads = ThreadsFor(partCount, 1);
    const std::size_t batch = static_cast<std::size_t>(threads) * PartsPerThread;

    PngFile file(fd);
    if (!WriteHeader(file, layout, dpi, reason)) return false;
    uLong adler = adler32(0L, Z_NULL, 0);
    std::vector<Part> parts;
    std::vector<std::unique_ptr<Scratch>> scratch;
    try {
        scratch.resize(threads);
    } catch (const std::bad_alloc &) {
        *reason = OutOfMemory;
        return false;
    }
    for (std::size_t start = 0; start < partCount; start += batch) {
        const std::size_t count = partCount - start < batch ? partCount - start : batch;
        const bool lastBatch = start + count == partCount;
        try {
            parts.assign(count, Part());
        } catch (const std::bad_alloc &) {
            *reason = OutOfMemory;
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            parts[i].first = static_cast<int32_t>(start + i) * rowsPerPart;
            const int32_t end = parts[i].first + rowsPerPart;
            parts[i].end = end < layout.height ? end : layout.height;
        }
        if (!CompressBatch(layout, parts.data(), count, lastBatch, threads, scratch)) {
            *reason = OutOfMemory;
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            adler = adler32_combine(adler, parts[i].adler, static_cast<z_off_t>(parts[i].length));
            unsigned char checksum[4];
            PutBigEndian32(static_cast<uint32_t>(adler), checksum);
            const bool last = lastBatch && i + 1 == count;
            if (!file.WriteChunk("IDAT", parts[i].bytes.data(), parts[i].bytes.size(), reason, last ? checksum : nullptr,
                                 last ? sizeof checksum : 0))
                return false;
            std::vector<unsigned char>().swap(parts[i].bytes);
        }
        file.StartWriteback();
    }
    return file.WriteChunk("IEND", nullptr, 0, reason);
}

}  // namespace

bool WritePngFile(const BitmapBuffer *bitmap, bool grey, int fd, std::string *reason)
{
    const Layout layout{bitmap->Pixels(), bitmap->Width(), bitmap->Height(), bitmap->RowBytes(), 3, grey, 0};
    return WriteLayout(layout, bitmap->Resolution(), fd, reason);
}

bool WriteGreyPngFile(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi, int fd,
                      std::string *reason)
{
    const Layout layout{pixels, width, height, static_cast<std::size_t>(width), 1, true, 0};
    return WriteLayout(layout, dpi, fd, reason);
}
