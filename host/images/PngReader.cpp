// PngReader.cpp - the plain PNG files of scanners, read without libvips.
//   bool ReadPlainPngHeader(const char *path, PlainPngHeader *header)
//   bool ReadPlainPng(const char *path, BitmapBuffer *bitmap)
// Method: the header read walks the chunks before the image data (so a page
//   read by this reader needs no libvips at all). The page read reads the
//   whole file, its chunks checked (CRC, order, kinds) and
//   the image data inflated in one piece by libdeflate, several times as fast
//   as the zlib stream that libpng reads, which dominates the load of a page.
//   The rows are then unfiltered into the bitmap.
// Invariants: anything this reader does not take, or any doubt about the
//   file, gives false and touches nothing but the bitmap's pixels: libvips
//   then reads the file, with its own rules and messages. Every read of the
//   file's bytes is bounded by the file's size, every write by the rows'.
//   Both reads take a chunk by the same rules (ChunkRules).
#include "host/images/PngReader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageProbe.h"
#include "host/images/PngBytes.h"
#include "host/platform/HugeBlocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const std::size_t MaxFileBytes = std::size_t(1) << 31;  // larger files go to libvips

bool ReadWholeFile(const char *path, std::vector<unsigned char> *bytes)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
              static_cast<uint64_t>(status.st_size) <= MaxFileBytes;
    if (ok) {
        try {
            bytes->resize(static_cast<std::size_t>(status.st_size));
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    std::size_t done = 0;
    while (ok && done < bytes->size()) {
        ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) ok = false;
        else done += static_cast<std::size_t>(got);
    }
    close(fd);
    return ok;
}

struct Header {
    uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
};

// Image kinds taken: 8-bit grey, 1-bit grey, 8-bit RGB.
bool IsTaken(const Header &h)
{
    if (h.interlace != 0) return false;
    if (h.colour == 0) return h.depth == 8 || h.depth == 1;
    return h.colour == 2 && h.depth == 8;
}

// What the chunks before the image data say, and whether this reader takes
// them: one rule for the header read and the whole-file read.
struct ChunkRules {
    Header header;
    bool sawHeader = false;
    int resolutions = 0;        // pHYs chunks seen
    bool perMetre = false;      // the pHYs unit is the metre
    uint32_t pixelsPerMetre = 0;  // its horizontal value

    enum Verdict { Refused, Data, End, Other };

    // One chunk whose CRC is right; beforeData: no IDAT came yet.
    Verdict Take(const unsigned char *type, const unsigned char *data, uint32_t length, bool beforeData)
    {
        const bool critical = (type[0] & 0x20) == 0;
        if (!sawHeader) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return Refused;
            header.width = BigEndian32(data);
            header.height = BigEndian32(data + 4);
            header.depth = data[8];
            header.colour = data[9];
            header.interlace = data[12];
            if (data[10] != 0 || data[11] != 0 || !IsTaken(header)) return Refused;
            sawHeader = true;
            return Other;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) return Data;
        if (std::memcmp(type, "IEND", 4) == 0) return End;
        if (std::memcmp(type, "tRNS", 4) == 0) return Refused;  // transparency: libvips flattens it
        if (std::memcmp(type, "pHYs", 4) == 0 && beforeData) {
            // one well-formed resolution, or libvips decides what the file means
            if (++resolutions > 1 || length != 9) return Refused;
            pixelsPerMetre = BigEndian32(data);
            perMetre = data[8] == 1;
        }
        // a suggested palette of an RGB file is all a critical chunk may be
        const bool palette = std::memcmp(type, "PLTE", 4) == 0;
        if (critical && !(palette && header.colour == 2)) return Refused;
        return Other;
    }

    // The resolution as libvips gives it (pixels per millimetre, times
    // 25.4), or 0 when the file states none in pixels per metre.
    int DotsPerInch() const
    {
        if (resolutions == 0 || !perMetre) return 0;
        return RoundDotsPerInch(pixelsPerMetre / 1000.0 * 25.4);
    }
};

// The chunks of a file this reader takes; the image data gathered.
struct Chunks {
    ChunkRules rules;
    const unsigned char *data = nullptr;  // the zlib stream: in the file, or in joined
    std::size_t dataBytes = 0;
    std::vector<unsigned char> joined;    // when the stream spans several IDAT chunks
};

bool CheckChunk(const unsigned char *type, const unsigned char *data, uint32_t length, const unsigned char *crc)
{
    uint32_t sum = libdeflate_crc32(0, type, 4);
    sum = libdeflate_crc32(sum, data, length);
    return sum == BigEndian32(crc);
}

bool ParseChunks(const std::vector<unsigned char> &file, Chunks *chunks)
{
    if (file.size() < sizeof PngSignature || std::memcmp(file.data(), PngSignature, sizeof PngSignature) != 0) return false;
    std::size_t at = sizeof PngSignature;
    bool inData = false, dataEnded = false;
    std::vector<std::pair<const unsigned char *, uint32_t>> pieces;
    while (true) {
        if (file.size() - at < 12) return false;  // no IEND
        const unsigned char *chunk = file.data() + at;
        const uint32_t length = BigEndian32(chunk);
        const unsigned char *type = chunk + 4;
        if (length > 0x7FFFFFFFu || file.size() - at - 12 < length) return false;
        const unsigned char *data = chunk + 8;
        if (!CheckChunk(type, data, length, data + length)) return false;
        at += 12 + static_cast<std::size_t>(length);
        const ChunkRules::Verdict verdict = chunks->rules.Take(type, data, length, pieces.empty());
        if (verdict == ChunkRules::Refused) return false;
        if (verdict == ChunkRules::Data) {
            if (dataEnded) return false;  // image data must be one run of chunks
            inData = true;
            pieces.emplace_back(data, length);
        } else if (verdict == ChunkRules::End) {
            if (at != file.size()) return false;  // bytes after the end
            break;
        } else if (inData) {
            dataEnded = true;
        }
    }
    if (pieces.empty()) return false;
    if (pieces.size() == 1) {
        chunks->data = pieces[0].first;
        chunks->dataBytes = pieces[0].second;
        return true;
    }
    std::size_t total = 0;
    for (const auto &piece : pieces) total += piece.second;
    try {
        chunks->joined.reserve(total);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const auto &piece : pieces) chunks->joined.insert(chunks->joined.end(), piece.first, piece.first + piece.second);
    chunks->data = chunks->joined.data();
    chunks->dataBytes = total;
    return true;
}

// ---- unfiltering -------------------------------------------------------------

inline unsigned char Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

#if defined(__SSE2__)
inline __m128i LoadPixel(const unsigned char *p)
{
    int32_t word;
    std::memcpy(&word, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

inline __m128i Absolute(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The Paeth filter of an RGB row, one pixel (three 16-bit lanes) at a time:
// the same predictor choice as Paeth() lane by lane, with |p - a| = |b - c|,
// |p - b| = |a - c| and |p - c| = |(b - c) + (a - c)|. Each load reads the
// byte after the pixel too, so the caller leaves one readable byte after raw
// and prior; each store writes three bytes.
void PaethRgb(const unsigned char *raw, const unsigned char *prior, unsigned char *out, std::size_t bytes)
{
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    for (std::size_t i = 0; i + 3 <= bytes; i += 3) {
        const __m128i b = LoadPixel(prior + i);
        const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
        const __m128i pa = Absolute(p), pb = Absolute(q), pc = Absolute(_mm_add_epi16(p, q));
        const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i pickA = _mm_cmpeq_epi16(pa, smallest);
        const __m128i pickB = _mm_andnot_si128(pickA, _mm_cmpeq_epi16(pb, smallest));
        const __m128i pickC = _mm_andnot_si128(_mm_or_si128(pickA, pickB), _mm_set1_epi16(-1));
        const __m128i predicted = _mm_or_si128(_mm_or_si128(_mm_and_si128(pickA, a), _mm_and_si128(pickB, b)),
                                               _mm_and_si128(pickC, c));
        a = _mm_and_si128(_mm_add_epi16(LoadPixel(raw + i), predicted), low);
        c = b;
        const uint32_t pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        out[i] = static_cast<unsigned char>(pixel);
        out[i + 1] = static_cast<unsigned char>(pixel >> 8);
        out[i + 2] = static_cast<unsigned char>(pixel >> 16);
    }
}
#endif

// Undoes the row's filter: out = the row's samples (bytes long), from raw
// (its filtered bytes) and prior (the row above, unfiltered; zeros for the
// first row). step: bytes a pixel (at least 1). False for an unknown filter.
bool Unfilter(int filter, const unsigned char *raw, const unsigned char *prior, unsigned char *out,
              std::size_t bytes, std::size_t step)
{
    const std::size_t lead = step < bytes ? step : bytes;
    // out may lie a little before raw in the same block (a file inflated
    // into its bitmap): every byte is read before a write reaches it
    switch (filter) {
    case 0:
        std::memmove(out, raw, bytes);
        return true;
    case 1:  // Sub
        std::memmove(out, raw, lead);
        for (std::size_t i = step; i < bytes; ++i) out[i] = static_cast<unsigned char>(raw[i] + out[i - step]);
        return true;
    case 2:  // Up
        for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(raw[i] + prior[i]);
        return true;
    case 3:  // Average
        for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(raw[i] + (prior[i] >> 1));
        for (std::size_t i = step; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(raw[i] + ((out[i - step] + prior[i]) >> 1));
        return true;
    case 4:  // Paeth
#if defined(__SSE2__)
        if (step == 3) {
            PaethRgb(raw, prior, out, bytes);
            return true;
        }
#endif
        for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(raw[i] + prior[i]);
        for (std::size_t i = step; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(raw[i] + Paeth(out[i - step], prior[i], prior[i - step]));
        return true;
    default:
        return false;
    }
}

// Spreads a row of grey samples (8-bit, or 1-bit packed high bit first) over
// the three bands of a bitmap row.
void SpreadGrey(const unsigned char *samples, int depth, uint32_t width, unsigned char *to)
{
    for (uint32_t x = 0; x < width; ++x, to += 3) {
        const unsigned char grey =
            depth == 8 ? samples[x] : ((samples[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 255 : 0;
        to[0] = to[1] = to[2] = grey;
    }
}

bool Unfilter(const Chunks &chunks, const unsigned char *stream, BitmapBuffer *bitmap)
{
    const Header &h = chunks.rules.header;
    const bool rgb = h.colour == 2;
    const std::size_t rowBytes = rgb ? std::size_t(h.width) * 3 : (std::size_t(h.width) * h.depth + 7) / 8;
    const std::size_t step = rgb ? 3 : 1;
    // RGB rows unfilter straight into the bitmap, the row above being the
    // prior; grey rows go through two row buffers.
    std::vector<unsigned char> rows(rgb ? rowBytes : 2 * rowBytes, 0);
    std::vector<unsigned char> zeros(rgb ? rowBytes + 1 : 0, 0);  // one byte to spare (PaethRgb)
    unsigned char *pixels = bitmap->Pixels();
    for (uint32_t y = 0; y < h.height; ++y) {
        const unsigned char *line = stream + std::size_t(y) * (rowBytes + 1);
        unsigned char *out = rgb ? pixels + std::size_t(y) * bitmap->RowBytes() : rows.data() + (y & 1) * rowBytes;
        const unsigned char *prior =
            rgb ? (y == 0 ? zeros.data() : out - bitmap->RowBytes()) : rows.data() + ((y + 1) & 1) * rowBytes;
        if (!Unfilter(line[0], line + 1, prior, out, rowBytes, step)) return false;
        if (!rgb) SpreadGrey(out, h.depth, h.width, pixels + std::size_t(y) * bitmap->RowBytes());
    }
    return true;
}

struct BlockFree {
    void operator()(unsigned char *block) const { std::free(block); }
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool ReadPlainPng(const char *path, BitmapBuffer *bitmap, std::size_t room, bool smallPages)
{
    try {
        std::vector<unsigned char> file;
        Chunks chunks;
        if (!ReadWholeFile(path, &file) || !ParseChunks(file, &chunks)) return false;
        const Header &h = chunks.rules.header;
        if (h.width != static_cast<uint32_t>(bitmap->Width()) || h.height != static_cast<uint32_t>(bitmap->Height()))
            return false;
        const std::size_t rowBytes =
            h.colour == 2 ? std::size_t(h.width) * 3 : (std::size_t(h.width) * h.depth + 7) / 8;
        const std::size_t streamBytes = (rowBytes + 1) * h.height;
        // An RGB file's rows, each a filter byte longer than the bitmap's,
        // fit the bitmap's block with its room: inflated at its start, each
        // row is unfiltered to a place at or before its own, so no byte is
        // overwritten before it is read. Otherwise (grey rows, no room) the
        // rows go to a block of their own. One byte to spare after the rows
        // either way (PaethRgb reads it).
        const bool inPlace = h.colour == 2 && room >= PlainPngRoom(bitmap->Height());
        std::unique_ptr<unsigned char, BlockFree> own;
        unsigned char *stream = bitmap->Pixels();
        if (!inPlace) {
            own.reset(static_cast<unsigned char *>(smallPages ? std::malloc(streamBytes + 1)
                                                              : AllocateHugeBlock(streamBytes + 1)));
            if (own == nullptr) return false;
            stream = own.get();
        }
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
        if (inflater == nullptr) return false;
        std::size_t used = 0, made = 0;
        if (libdeflate_zlib_decompress_ex(inflater.get(), chunks.data, chunks.dataBytes, stream, streamBytes, &used,
                                          &made) != LIBDEFLATE_SUCCESS ||
            used != chunks.dataBytes || made != streamBytes)
            return false;
        return Unfilter(chunks, stream, bitmap);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool ReadPlainPngHeader(const char *path, PlainPngHeader *header)
{
    const uint64_t MaxHeadBytes = uint64_t(1) << 24;  // chunks before the image data; more go to libvips
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const uint64_t fileBytes = ok ? static_cast<uint64_t>(status.st_size) : 0;
    // Reads exactly count bytes at offset, inside the file.
    auto readAt = [&](uint64_t offset, unsigned char *to, std::size_t count) {
        if (offset > fileBytes || fileBytes - offset < count) return false;
        std::size_t done = 0;
        while (done < count) {
            ssize_t got = pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    ChunkRules rules;
    try {
        unsigned char signature[sizeof PngSignature];
        ok = ok && readAt(0, signature, sizeof signature) &&
             std::memcmp(signature, PngSignature, sizeof PngSignature) == 0;
        std::vector<unsigned char> chunk;
        uint64_t at = sizeof PngSignature;
        while (ok) {
            unsigned char head[8];
            if (!readAt(at, head, sizeof head)) {
                ok = false;
                break;
            }
            const uint32_t length = BigEndian32(head);
            if (length > 0x7FFFFFFFu || at + 12 + length > MaxHeadBytes) {
                ok = false;
                break;
            }
            if (std::memcmp(head + 4, "IDAT", 4) == 0) {
                // the image data and what follows are checked when the page is read
                ok = rules.sawHeader;
                break;
            }
            chunk.resize(std::size_t(length) + 4);
            if (!readAt(at + 8, chunk.data(), chunk.size()) ||
                !CheckChunk(head + 4, chunk.data(), length, chunk.data() + length)) {
                ok = false;
                break;
            }
            const ChunkRules::Verdict verdict = rules.Take(head + 4, chunk.data(), length, true);
            if (verdict != ChunkRules::Other) ok = false;  // refused, or the end before any image data
            at += 12 + uint64_t(length);
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    close(fd);
    if (!ok || rules.header.width > 0x7FFFFFFFu || rules.header.height > 0x7FFFFFFFu) return false;
    header->width = static_cast<int>(rules.header.width);
    header->height = static_cast<int>(rules.header.height);
    header->dpi = rules.DotsPerInch();
    return true;
}
