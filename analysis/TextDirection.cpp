// TextDirection.cpp - decides whether the text lines run across or down.
//   int32_t EstimateTextDirection(const unsigned char *raster, int32_t width, int32_t height)
// Method: tile the raster into 128 x 128 blocks from the top-left corner
//   (the last block of a row or column holds the rest). In each block count
//   the ink pixels of every row and of every column and ask DetectBands how
//   many text-line bands each profile shows. The block votes Across when the
//   row profile shows more bands, Down when the column profile shows as many
//   or more (and at least one band shows), and not at all otherwise. The
//   majority decides; a tie, no votes included, is Undecided.
// Invariants: the raster is only read; one scratch allocation per call
//   (block buffer, two count arrays, two mark arrays), zero-filled.
// Units: counts are ink pixels (InkValue) in one block row or column, <= 128.
#include "analysis/TextDirection.h"

#include <cstddef>
#include <cstring>

#include "analysis/BandDetector.h"
#include "analysis/WorkRaster.h"
#include "analysis/ZeroBuffer.h"

namespace analysis {

namespace {

constexpr int32_t BlockSide = 128;  // work pixels, about 0.85 inch at 150 dpi

// The scratch of one estimate, in one zero-filled allocation.
struct DirectionScratch {
    unsigned char block[BlockSide * BlockSide];
    unsigned char rowCounts[BlockSide];
    unsigned char columnCounts[BlockSide];
    unsigned char rowMarks[BlockSide];
    unsigned char columnMarks[BlockSide];
};

// 0x01 in each byte of the eight at p that equals InkValue, 0x00 elsewhere:
// a byte of x ^ ink is zero exactly at ink, and the carry-free zero-byte
// test keeps every byte apart.
uint64_t InkBytes(const unsigned char *p)
{
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7FULL;
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    x ^= 0x0101010101010101ULL * InkValue;
    return (~(((x & Low7) + Low7) | x | Low7)) >> 7;
}

// Copies the block at (left, top) of bw x bh pixels into the packed block
// buffer and fills its row and column counts. Eight columns are counted at
// once, one byte lane each; a lane cannot overflow, a block being at most
// 128 rows high. The lanes are unpacked in memory order (little-endian).
void CountBlock(const unsigned char *raster, int32_t width, int32_t left, int32_t top,
                int32_t bw, int32_t bh, DirectionScratch *s)
{
    uint64_t lanes[BlockSide / 8] = {};
    const int32_t wide = bw - bw % 8;  // columns counted eight at a time
    std::memset(s->columnCounts, 0, static_cast<std::size_t>(bw));
    for (int32_t i = 0; i < bh; ++i) {
        const unsigned char *source =
            raster + (static_cast<std::size_t>(top) + i) * static_cast<std::size_t>(width) + left;
        unsigned char *row = s->block + static_cast<std::size_t>(i) * bw;
        std::memcpy(row, source, static_cast<std::size_t>(bw));
        int32_t rowCount = 0;
        for (int32_t j = 0; j < wide; j += 8) {
            const uint64_t ink = InkBytes(row + j);
            lanes[j / 8] += ink;
            rowCount += static_cast<int32_t>((ink * 0x0101010101010101ULL) >> 56);
        }
        for (int32_t j = wide; j < bw; ++j) {
            const unsigned char ink = row[j] == InkValue;
            rowCount += ink;
            s->columnCounts[j] = static_cast<unsigned char>(s->columnCounts[j] + ink);
        }
        s->rowCounts[i] = static_cast<unsigned char>(rowCount);
    }
    std::memcpy(s->columnCounts, lanes, static_cast<std::size_t>(wide));
}

}  // namespace

int32_t EstimateTextDirection(const unsigned char *raster, int32_t width, int32_t height)
{
    if (raster == nullptr || width <= 0 || height <= 0) return Undecided;

    ZeroBuffer<DirectionScratch> scratch(1);
    DirectionScratch *s = scratch.get();
    int32_t acrossVotes = 0;
    int32_t downVotes = 0;
    int32_t bh = 0;  // stepping by the block's own size never passes the extent
    for (int32_t top = 0; top < height; top += bh) {
        bh = height - top < BlockSide ? height - top : BlockSide;
        int32_t bw = 0;
        for (int32_t left = 0; left < width; left += bw) {
            bw = width - left < BlockSide ? width - left : BlockSide;
            CountBlock(raster, width, left, top, bw, bh, s);
            const int32_t rowBands = DetectBands(s->rowCounts, s->rowMarks, bh);
            const int32_t columnBands = DetectBands(s->columnCounts, s->columnMarks, bw);
            if (rowBands > columnBands) ++acrossVotes;
            else if (rowBands + columnBands != 0) ++downVotes;  // a tie of bands votes Down
        }
    }

    if (downVotes > acrossVotes) return Down;
    if (acrossVotes > downVotes) return Across;
    return Undecided;
}

}  // namespace analysis
