// DeflateBlockWalk.h - where a deflate stream's final block starts and ends.
//   class FinalBlockFinder: bool Ready(), bool Find(bytes, length, uint64_t *header, uint64_t *end)
// Units: bit positions in the bytes, least significant bit first, as
//   deflate packs them.
#pragma once

#include <cstddef>
#include <cstdint>

// What a walk keeps from one stream to the next: its Huffman tables (about
// 400 KB, which a thread would otherwise allocate, and fault in, per walk).
class FinalBlockFinder {
public:
    FinalBlockFinder();
    ~FinalBlockFinder();
    FinalBlockFinder(const FinalBlockFinder &) = delete;
    FinalBlockFinder &operator=(const FinalBlockFinder &) = delete;

    // False when there was no memory for the tables.
    bool Ready() const { return tables_ != nullptr; }

    // Walks the blocks of the raw deflate stream bytes[0, length) (headers
    // read, Huffman codes decoded, nothing inflated) to its final block:
    // *header is the bit of that block's header, *end the bit after its
    // end-of-block code. False when the walk cannot follow the stream, or
    // the final block does not end in its last byte.
    bool Find(const unsigned char *bytes, std::size_t length, uint64_t *header, uint64_t *end) const;

    struct Tables;

private:
    Tables *tables_;
};
