// DeflateBlockWalk.cpp - the walk over a deflate stream's blocks to its final one.
// Method: block by block: a stored block is skipped by its length; a
//   Huffman block's codes (fixed, or the dynamic ones read from its header)
//   are built into tables indexed by the next bits, and its symbols are
//   decoded, a literal or a whole match (its extra bits counted in the
//   table's entries) at a time, to its end-of-block code.
// Invariants: every read stays inside the bytes (bits past the end read as
//   zeros and fail the walk); over-subscribed codes and symbols no block may
//   hold fail it too.
#include "host/images/DeflateBlockWalk.h"

#include <cstring>
#include <new>

namespace {

// Reads bits least significant first (at most 24 at a time); reading past
// the end sets failed, and bits past it read as zeros.
class BitReader {
public:
    BitReader(const unsigned char *bytes, std::size_t length) : bytes_(bytes), length_(length) {}

    // The next 57 bits (zeros past the end), the first in the lowest bit.
    uint64_t Word() const
    {
        const std::size_t byte = static_cast<std::size_t>(at_ >> 3);
        uint64_t word = 0;
        if (byte + 8 <= length_) {
            std::memcpy(&word, bytes_ + byte, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
        } else {
            for (std::size_t i = 0; byte + i < length_ && i < 8; ++i) word |= uint64_t(bytes_[byte + i]) << (8 * i);
        }
        return word >> (at_ & 7);
    }
    uint32_t Peek(int count) const { return static_cast<uint32_t>(Word()) & ((1u << count) - 1); }
    void Skip(uint64_t count) { at_ += count; }
    uint32_t Take(int count)
    {
        const uint32_t value = Peek(count);
        Skip(uint64_t(count));
        return value;
    }
    void AlignToByte() { at_ = (at_ + 7) & ~uint64_t(7); }
    uint64_t Position() const { return at_; }
    bool Failed() const { return at_ > uint64_t(length_) * 8; }

private:
    const unsigned char *bytes_;
    std::size_t length_;
    uint64_t at_ = 0;
};

const int MaxCodeBits = 15;

// A canonical Huffman code as a table indexed by the next bits bits (as
// read, least significant first; bits the code's longest length): each
// entry the symbol and the bits it takes, its code and the extra bits that
// follow it (extra[symbol - firstExtra] from firstExtra on).
class HuffmanTable {
public:
    // False for lengths that form no prefix code (over-subscribed).
    bool Build(const uint8_t *lengths, int symbols, const uint8_t *extra = nullptr, int firstExtra = 0,
               int extraCount = 0)
    {
        int count[MaxCodeBits + 1] = {};
        for (int s = 0; s < symbols; ++s) count[lengths[s]]++;
        count[0] = 0;
        bits_ = 1;
        for (int length = 1; length <= MaxCodeBits; ++length)
            if (count[length] > 0) bits_ = length;
        int left = 1;
        for (int bits = 1; bits <= MaxCodeBits; ++bits) {
            left = (left << 1) - count[bits];
            if (left < 0) return false;  // over-subscribed
        }
        uint32_t next[MaxCodeBits + 2] = {};
        uint32_t code = 0;
        for (int bits = 1; bits <= MaxCodeBits; ++bits) {
            code = (code + uint32_t(count[bits - 1])) << 1;
            next[bits] = code;
        }
        std::memset(entries_, 0, sizeof(uint32_t) << bits_);  // length 0: no code
        for (int s = 0; s < symbols; ++s) {
            const int bits = lengths[s];
            if (bits == 0) continue;
            const uint32_t reversed = Reverse(next[bits]++, bits);
            const int more = s >= firstExtra && s < firstExtra + extraCount ? extra[s - firstExtra] : 0;
            for (uint32_t fill = reversed; fill < (1u << bits_); fill += 1u << bits)
                entries_[fill] = uint32_t(s) << 8 | uint32_t(bits + more);
        }
        return true;
    }
    // The entry of the code at the start of word: symbol << 8 | bits taken
    // (0: no code).
    uint32_t Entry(uint64_t word) const { return entries_[static_cast<uint32_t>(word) & ((1u << bits_) - 1)]; }
    // The next symbol (its extra bits left unread), or -1 for no code.
    int Decode(BitReader &in) const
    {
        const uint32_t entry = Entry(in.Word());
        if ((entry & 0xFF) == 0) return -1;
        in.Skip(entry & 0xFF);
        return int(entry >> 8);
    }

private:
    static uint32_t Reverse(uint32_t code, int bits)
    {
        uint32_t out = 0;
        for (int i = 0; i < bits; ++i) out |= ((code >> i) & 1) << (bits - 1 - i);
        return out;
    }
    int bits_ = 1;
    uint32_t entries_[1u << MaxCodeBits];
};

const uint8_t LengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint8_t DistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Walks the symbols of one Huffman block to its end-of-block code. The
// tables count the extra bits of lengths and distances in their entries, so
// a literal or a whole match (at most 15 + 5 + 15 + 13 bits) is read from
// one word.
bool WalkSymbols(BitReader &in, const HuffmanTable &lengths, const HuffmanTable &distances)
{
    while (!in.Failed()) {
        uint64_t word = in.Word();
        const uint32_t entry = lengths.Entry(word);
        const uint32_t symbol = entry >> 8, taken = entry & 0xFF;
        if (taken == 0 || symbol > 285) return false;
        in.Skip(taken);
        if (symbol < 256) continue;
        if (symbol == 256) return true;
        word >>= taken;
        const uint32_t distance = distances.Entry(word);
        if ((distance & 0xFF) == 0 || (distance >> 8) > 29) return false;
        in.Skip(distance & 0xFF);
    }
    return false;
}

}  // namespace

struct FinalBlockFinder::Tables {
    HuffmanTable lengths, distances, codeLengths;
};

namespace {

bool ReadDynamicTables(BitReader &in, FinalBlockFinder::Tables &t)
{
    static const uint8_t Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int lengthCount = int(in.Take(5)) + 257, distanceCount = int(in.Take(5)) + 1;
    const int codeLengthCount = int(in.Take(4)) + 4;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < codeLengthCount; ++i) codeLengths[Order[i]] = uint8_t(in.Take(3));
    if (in.Failed() || lengthCount > 286 || distanceCount > 30 || !t.codeLengths.Build(codeLengths, 19)) return false;
    uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < lengthCount + distanceCount;) {
        const int symbol = t.codeLengths.Decode(in);
        if (symbol < 0 || in.Failed()) return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        if (symbol == 16 && i == 0) return false;
        const uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
        const int repeat = symbol == 16 ? 3 + int(in.Take(2)) : symbol == 17 ? 3 + int(in.Take(3)) : 11 + int(in.Take(7));
        if (i + repeat > lengthCount + distanceCount) return false;
        for (int r = 0; r < repeat; ++r) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    return t.lengths.Build(lengths, lengthCount, LengthExtraBits, 257, 29) &&
           t.distances.Build(lengths + lengthCount, distanceCount, DistanceExtraBits, 0, 30);
}

bool BuildFixedTables(FinalBlockFinder::Tables &t)
{
    uint8_t lengths[288 + 30];
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < 30; ++s) lengths[288 + s] = 5;
    return t.lengths.Build(lengths, 288, LengthExtraBits, 257, 29) &&
           t.distances.Build(lengths + 288, 30, DistanceExtraBits, 0, 30);
}

// Finds the header of the final block and the bit after its end, which must
// be the stream's last byte; false when the walk cannot follow the stream.
bool FindFinalBlock(const unsigned char *bytes, std::size_t length, FinalBlockFinder::Tables *tables,
                    uint64_t *header, uint64_t *end)
{
    BitReader in(bytes, length);
    bool ok = false;
    while (!in.Failed()) {
        const uint64_t at = in.Position();
        const bool final = in.Take(1) != 0;
        const uint32_t type = in.Take(2);
        if (type == 0) {
            in.AlignToByte();
            const uint32_t size = in.Take(16), check = in.Take(16);
            if ((size ^ check) != 0xFFFF) break;
            in.Skip(uint64_t(size) * 8);
        } else if (type == 1) {
            if (!BuildFixedTables(*tables) || !WalkSymbols(in, tables->lengths, tables->distances)) break;
        } else if (type == 2) {
            if (!ReadDynamicTables(in, *tables) || !WalkSymbols(in, tables->lengths, tables->distances)) break;
        } else {
            break;
        }
        if (final) {
            *header = at;
            *end = in.Position();
            ok = !in.Failed() && (*end + 7) / 8 == length;
            break;
        }
    }
    return ok;
}

}  // namespace

FinalBlockFinder::FinalBlockFinder() : tables_(new (std::nothrow) Tables) {}

FinalBlockFinder::~FinalBlockFinder() { delete tables_; }

bool FinalBlockFinder::Find(const unsigned char *bytes, std::size_t length, uint64_t *header, uint64_t *end) const
{
    return tables_ != nullptr && FindFinalBlock(bytes, length, tables_, header, end);
}
