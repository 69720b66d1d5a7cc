// DeflatePieces.h - one deflate stream compressed in pieces on several
// threads, each piece by ISA-L's igzip on its own.
//   class PieceCompressor: bool Ready(), bool Compress(data, length, last, std::vector<unsigned char> *out)
// No image format here: raw deflate bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// What one thread keeps from one piece to the next: igzip's working buffer
// for its level (a few hundred KiB, which a thread would otherwise allocate,
// and fault in, per piece).
class PieceCompressor {
public:
    // level: igzip's 0..3. Levels 0..2 gave the same bytes whichever vector
    // unit igzip picked (AVX-512, AVX2); 3 did not.
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    // False when there was no memory for the working buffer.
    bool Ready() const { return ready_; }

    // Compresses data[0, length) alone (no dictionary) into *out as one
    // piece of a raw deflate stream. The last piece ends the stream (its
    // final block); any other ends byte-aligned and open, with the empty
    // stored block of a full flush, so the pieces joined in order inflate to
    // their data joined. The bytes depend only on the data, the level and
    // last. False only when out of memory.
    bool Compress(const unsigned char *data, std::size_t length, bool last, std::vector<unsigned char> *out);

private:
    int level_;
    bool ready_ = false;
    std::vector<unsigned char> levelBuffer_;
};
