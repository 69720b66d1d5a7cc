// DeflatePieces.cpp - a piece of a deflate stream, compressed alone and left
// open for the next.
//   class PieceCompressor: bool Compress(data, length, last, std::vector<unsigned char> *out)
// Method: igzip's stateless deflate of the whole piece in one call; a piece
//   that is not the last is compressed with a full flush: its blocks end
//   with an empty stored block (three header bits, padding, 00 00 FF FF) and
//   no history reaches past it. igzip's level 1 is two to three times as
//   fast as libdeflate's fastest level on scanned pages, for 2-3 % more
//   bytes; but on a clean page (white rows, each led by PNG's filter byte)
//   its output is up to half as large again. So a piece igzip compresses to
//   under an eighth (DenseRatio) is compressed again by libdeflate (level 2,
//   on such data faster than its level 1 and smaller), and the smaller of
//   the two is kept (scanned pages, a third or more, never pay for it).
//   libdeflate writes only whole streams, so its blocks are walked
//   (DeflateBlockWalk.h) to the header of the final one and the bit after
//   its end-of-block code; the final bit is cleared and an empty stored
//   block written from that bit on, as zlib's sync flush does.
// Invariants: a piece igzip cannot fit in the room given (data that does not
//   compress) is written as stored blocks, and libdeflate's piece is used
//   only where the walk followed it to its exact end, so a piece is always
//   sound; the result depends only on the data, the level and last.
#include "host/images/DeflatePieces.h"
#include "host/images/DeflateBlockWalk.h"

#include <cstdint>
#include <new>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

namespace {

const std::size_t MostStored = 65535;  // bytes of one stored block
const std::size_t DenseRatio = 8;      // igzip's bytes under the data's by this: libdeflate tries too
const int DenseLevel = 2;              // libdeflate's

// The data as stored blocks: the sound form of a piece that does not compress.
bool StoredPiece(const unsigned char *data, std::size_t length, bool last, std::vector<unsigned char> *out)
{
    out->clear();
    std::size_t at = 0;
    do {
        const std::size_t size = length - at < MostStored ? length - at : MostStored;
        const bool final = last && at + size == length;
        out->push_back(final ? 1 : 0);
        out->push_back(static_cast<unsigned char>(size));
        out->push_back(static_cast<unsigned char>(size >> 8));
        out->push_back(static_cast<unsigned char>(~size));
        out->push_back(static_cast<unsigned char>(~size >> 8));
        out->insert(out->end(), data + at, data + at + size);
        at += size;
    } while (at < length);
    if (!last) out->insert(out->end(), {0, 0, 0, 0xFF, 0xFF});  // the empty block of an open piece
    return true;
}

std::size_t LevelBufferBytes(int level)
{
    switch (level) {
    case 0: return 0;
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    default: return ISAL_DEF_LVL3_DEFAULT;
    }
}

}  // namespace

PieceCompressor::PieceCompressor(int level) : level_(level < 0 ? 0 : level > 3 ? 3 : level)
{
    try {
        levelBuffer_.resize(LevelBufferBytes(level_));
        ready_ = true;
    } catch (const std::bad_alloc &) {
        ready_ = false;
    }
}

PieceCompressor::~PieceCompressor()
{
    if (dense_ != nullptr) libdeflate_free_compressor(dense_);
}

bool PieceCompressor::Compress(const unsigned char *data, std::size_t length, bool last,
                               std::vector<unsigned char> *out)
{
    if (!ready_) return false;
    try {
        // room for the data stored, so igzip's own stored fallback always fits
        const std::size_t room = length + (length / MostStored + 2) * 5 + 1024;
        if (length > UINT32_MAX || room > UINT32_MAX) return StoredPiece(data, length, last, out);
        out->resize(room);
        isal_zstream stream{};
        isal_deflate_stateless_init(&stream);
        stream.level = static_cast<uint32_t>(level_);
        stream.level_buf = levelBuffer_.empty() ? nullptr : levelBuffer_.data();
        stream.level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
        stream.gzip_flag = IGZIP_DEFLATE;
        stream.end_of_stream = last ? 1 : 0;
        stream.flush = last ? NO_FLUSH : FULL_FLUSH;
        stream.next_in = const_cast<uint8_t *>(data);
        stream.avail_in = static_cast<uint32_t>(length);
        stream.next_out = out->data();
        stream.avail_out = static_cast<uint32_t>(room);
        if (isal_deflate_stateless(&stream) != COMP_OK || stream.avail_in != 0)
            return StoredPiece(data, length, last, out);
        out->resize(stream.total_out);
        if (out->size() < length / DenseRatio && CompressDense(data, length, last, &other_) &&
            other_.size() < out->size())
            out->swap(other_);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// libdeflate's piece of data in *piece; false (and the caller keeps igzip's)
// without memory or where the walk cannot follow libdeflate's blocks.
bool PieceCompressor::CompressDense(const unsigned char *data, std::size_t length, bool last,
                                    std::vector<unsigned char> *piece)
{
    if (dense_ == nullptr) dense_ = libdeflate_alloc_compressor(DenseLevel);
    if (finder_ == nullptr) finder_.reset(new (std::nothrow) FinalBlockFinder);
    if (dense_ == nullptr || finder_ == nullptr || !finder_->Ready()) return false;
    piece->resize(libdeflate_deflate_compress_bound(dense_, length) + 8);
    const std::size_t made = libdeflate_deflate_compress(dense_, data, length, piece->data(), piece->size());
    if (made == 0) return false;
    piece->resize(made);
    if (last) return true;
    uint64_t header = 0, end = 0;
    if (!finder_->Find(piece->data(), made, &header, &end)) return false;
    unsigned char *bytes = piece->data();
    bytes[header >> 3] = static_cast<unsigned char>(bytes[header >> 3] & ~(1u << (header & 7)));
    // An empty stored block from bit end on: three zero bits (not final,
    // stored), zeros to the byte, then its length 0 and that inverted.
    const std::size_t endByte = static_cast<std::size_t>(end >> 3);
    const unsigned bit = static_cast<unsigned>(end & 7);
    piece->resize(endByte + 1);
    bytes = piece->data();
    bytes[endByte] = static_cast<unsigned char>(bytes[endByte] & ((1u << bit) - 1));
    if (bit > 5) piece->push_back(0);  // the three bits reach into the next byte
    piece->insert(piece->end(), {0, 0, 0xFF, 0xFF});
    return true;
}
