// DeflatePieces.h - one deflate stream compressed in pieces on several
// threads, each piece on its own: by ISA-L's igzip, and a piece that
// compresses very well by libdeflate.
//   class PieceCompressor: bool Ready(), bool Compress(data, length, last, std::vector<unsigned char> *out)
// No image format here: raw deflate bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class FinalBlockFinder;
struct libdeflate_compressor;

// What one thread keeps from one piece to the next: igzip's working buffer
// for its level, and, once a piece has needed them, libdeflate's compressor
// and the walk's tables (together about 1.5 MB, which a thread would
// otherwise allocate, and fault in, per piece).
class PieceCompressor {
public:
    // level: igzip's 0..3. Levels 0..2 gave the same bytes whichever vector
    // unit igzip picked (AVX-512, AVX2); 3 did not.
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    // False when there was no memory for igzip's working buffer.
    bool Ready() const { return ready_; }

    // Compresses data[0, length) alone (no dictionary) into *out as one
    // piece of a raw deflate stream. The last piece ends the stream (its
    // final block); any other ends byte-aligned and open, with an empty
    // stored block, so the pieces joined in order inflate to their data
    // joined. The bytes depend only on the data, the level and last. False
    // only when out of memory.
    bool Compress(const unsigned char *data, std::size_t length, bool last, std::vector<unsigned char> *out);

private:
    bool CompressDense(const unsigned char *data, std::size_t length, bool last, std::vector<unsigned char> *out);

    int level_;
    bool ready_ = false;
    std::vector<unsigned char> levelBuffer_;
    libdeflate_compressor *dense_ = nullptr;  // made on first use
    std::unique_ptr<FinalBlockFinder> finder_;
    std::vector<unsigned char> other_;
};
