// DeflatePieces.h - one deflate stream compressed in pieces on several
// threads by libdeflate, which compresses only whole streams.
//   class PieceCompressor: bool Ready(), bool Compress(data, length, last, std::vector<unsigned char> *out)
// No image format here: raw deflate bytes.
#pragma once

#include <cstddef>
#include <vector>

struct libdeflate_compressor;

// What one thread keeps from one piece to the next: libdeflate's compressor
// at a level and the tables of the walk over its blocks (together about
// 1.5 MB, which a thread would otherwise allocate, and fault in, per piece).
class PieceCompressor {
public:
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    // False when there was no memory for the compressor or the tables.
    bool Ready() const { return compressor_ != nullptr && tables_ != nullptr; }

    // Compresses data[0, length) alone (no dictionary) into *out as one
    // piece of a raw deflate stream. The last piece ends the stream (its
    // final block); any other ends byte-aligned and open: libdeflate's final
    // block is marked not final and an empty stored block follows it, so the
    // pieces joined in order inflate to their data joined. The bytes depend
    // only on the data, the level and last. False only when out of memory.
    bool Compress(const unsigned char *data, std::size_t length, bool last, std::vector<unsigned char> *out);

    struct Tables;

private:
    libdeflate_compressor *compressor_;
    Tables *tables_;
};
