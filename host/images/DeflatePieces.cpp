// DeflatePieces.cpp - a piece of a deflate stream, compressed alone by
// ISA-L's igzip and left open for the next.
//   class PieceCompressor: bool Compress(data, length, last, std::vector<unsigned char> *out)
// Method: igzip's stateless deflate of the whole piece in one call. A piece
//   that is not the last is compressed with a full flush: its blocks end
//   with an empty stored block (three header bits, padding, 00 00 FF FF) and
//   no history reaches past it, so the next piece, compressed alone, follows
//   it in the same stream. igzip's level 1 is two to three times as fast as
//   libdeflate's fastest level on scanned pages, for files 2-3 % larger.
// Invariants: a piece igzip cannot fit in the room given (data that does not
//   compress) is written as stored blocks, so a piece is always sound; the
//   result depends only on the data, the level and last.
#include "host/images/DeflatePieces.h"

#include <cstdint>
#include <new>

#include <isa-l/igzip_lib.h>

namespace {

const std::size_t MostStored = 65535;  // bytes of one stored block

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

PieceCompressor::~PieceCompressor() = default;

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
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
