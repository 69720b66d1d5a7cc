// TextLines.cpp - extracts the text lines of the work raster.
//   void ExtractTextLines(const unsigned char *raster, int32_t width, int32_t height,
//                         int32_t direction, TextLineList *lines)
// Method: cut the raster into strips of up to 512 positions across the lines
//   and each strip into blocks of up to 128 positions along them. In every
//   block the ink of each raster line is counted; DetectBands finds the bands
//   of that profile, and each band middle not close to a line already found
//   registers a line there, seeded at the block's middle (RegisterLines).
//   After all blocks of a strip, every registered line is traced from past
//   its seed back to its start and then from past its start on to its end,
//   following the ink between two 7 x 20 windows; lines shorter than 128
//   positions are dropped (TraceLineEnds). The rest are appended to the list
//   in page order (CollectLines).
// Across and Down share one code path: a strip is seen as stripSize lines
//   of `along` bytes each, cells[p * along + a], with p the strip position
//   across the text lines and a the position along them. For Across those
//   are the raster's own rows; for Down the strip's columns are copied,
//   transposed, into a scratch buffer first.
// The trace windows are read from running sums of the strip, so a step
//   costs four lookups per window whatever its size; the sums are built
//   only for strips that have a line to trace.
// Invariants: the raster is only read, and only inside the current strip;
//   probe positions beyond the raster's far edge count as blank. Scratch is
//   allocated zero-filled on entry (three allocations; the transposed strip
//   is empty for Across) and freed on every exit; lack of memory throws
//   std::bad_alloc.
// Units: raster positions in work pixels; window sums in raster values
//   (InkValue 200 per ink pixel).
#include "analysis/TextLines.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "analysis/BandDetector.h"
#include "analysis/TextDirection.h"
#include "analysis/WorkRaster.h"
#include "analysis/ZeroBuffer.h"

namespace analysis {

namespace {

constexpr int32_t StripSpan = 512;        // positions across the lines per strip
constexpr int32_t BlockSpan = 128;        // positions along the lines per block
constexpr int32_t TraceLead = 64;         // a trace starts this far past its seed
constexpr int32_t RegisterBefore = 10;    // a band middle within 10 before ...
constexpr int32_t RegisterAfter = 9;      // ... or 9 after a registered line is that line
constexpr int32_t WindowRows = 7;         // each window is 7 lines across ...
constexpr int32_t WindowBack = 10;        // ... and 20 positions along: a - 10 .. a + 9
constexpr int32_t WindowLength = 20;
constexpr int32_t AcrossMargin = 8;       // a trace stays 8 .. stripSize - 9 across
constexpr int32_t AlongMargin = 11;       // and 11 .. along - 12 along the lines
constexpr int32_t DenseSum = 800;         // four ink pixels: the trace goes on
constexpr int32_t ProbeLength = 10;       // columns probed by the end-row search
constexpr int32_t FirstProbeOffset = 10;  // a + 10 .. a + 19, behind a falling trace
constexpr int32_t SecondProbeOffset = -20;  // a - 20 .. a - 11, behind a rising trace
constexpr int32_t SearchReach = 14;       // the end-row search looks 14 lines each way
constexpr int32_t MinLineLength = 128;    // a shorter line is noise: drop it
constexpr int32_t TraceFirst = 7;         // strip positions traced: 7 .. stripSize - 8
constexpr unsigned char Registered = 255;
constexpr unsigned char BandMiddle = 255;

// One strip seen along the lines, with the running sums the trace windows
// are read from: sums[q * (along + 1) + a] is the sum of the cells of strip
// lines 0 .. q - 1 at positions 0 .. a - 1. The sums wrap modulo 2^32
// (unsigned), which keeps the difference of four of them exact for any
// window, whose true sum is at most 7 * 20 * 255.
struct StripView {
    const unsigned char *cells;  // size lines of `along` bytes
    int32_t along;               // positions along the lines
    int32_t size;                // strip positions across them (stripSize)
    uint32_t *sums;              // (size + 1) x (along + 1), filled by BuildWindowSums

    const unsigned char *Line(int32_t p) const
    {
        return cells + static_cast<std::size_t>(p) * static_cast<std::size_t>(along);
    }
    uint32_t Sum(int32_t q, int32_t a) const
    {
        return sums[static_cast<std::size_t>(q) * (static_cast<std::size_t>(along) + 1) + a];
    }
};

// A registered line in along/across terms; across is absolute.
struct LineEnds {
    int32_t startAlong, startAcross;
    int32_t endAlong, endAcross;
};

// The per-strip scratch, in one zero-filled allocation.
struct StripScratch {
    unsigned char profile[StripSpan];
    unsigned char bandMarks[StripSpan];
    unsigned char lineMarks[StripSpan];
    LineEnds startTable[StripSpan];
};

// Counts the bytes equal to InkValue, eight at a time: a byte of x ^ ink is
// zero exactly where the raster holds InkValue, and the carry-free test
// below leaves 0x80 in each zero byte and 0 elsewhere.
int32_t CountInk(const unsigned char *cells, int32_t count)
{
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t EachByte = 0x0101010101010101ULL;
    constexpr uint64_t Ink = EachByte * InkValue;
    int32_t ink = 0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x;
        std::memcpy(&x, cells + i, sizeof x);
        x ^= Ink;
        const uint64_t zero = ~(((x & Low7) + Low7) | x | Low7);
        ink += static_cast<int32_t>(((zero >> 7) * EachByte) >> 56);  // sum of the 0/1 bytes
    }
    for (; i < count; ++i) ink += cells[i] == InkValue;
    return ink;
}

// Transposes an 8 x 8 byte block held as eight rows of eight bytes (byte i
// of a row in bits 8i .. 8i + 7): swaps 1 x 1, then 2 x 2, then 4 x 4
// sub-blocks across the diagonal.
void Transpose8x8(uint64_t m[8])
{
    constexpr uint64_t Masks[3] = {0x00FF00FF00FF00FFULL, 0x0000FFFF0000FFFFULL, 0x00000000FFFFFFFFULL};
    for (int stage = 0, span = 1; stage < 3; ++stage, span *= 2) {
        const int shift = 8 * span;
        for (int i = 0; i < 8; ++i) {
            if (i & span) continue;
            const uint64_t t = ((m[i] >> shift) ^ m[i + span]) & Masks[stage];
            m[i + span] ^= t;
            m[i] ^= t << shift;
        }
    }
}

uint64_t Load8(const unsigned char *p)
{
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Copies raster columns first .. first + size - 1 (all rows) into strip
// lines of `height` bytes, in 8 x 8 blocks; the ragged edges byte by byte.
// The block path assumes a little-endian machine, like every target here.
void TransposeColumns(const unsigned char *raster, int32_t width, int32_t height, int32_t first,
                      int32_t size, unsigned char *strip)
{
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    int32_t y = 0;
    for (; y + 8 <= height; y += 8) {
        const unsigned char *source = raster + static_cast<std::size_t>(y) * w + first;
        int32_t k = 0;
        for (; k + 8 <= size; k += 8) {
            uint64_t m[8];
            for (int i = 0; i < 8; ++i) m[i] = Load8(source + i * w + k);
            Transpose8x8(m);
            for (int i = 0; i < 8; ++i) std::memcpy(strip + (static_cast<std::size_t>(k) + i) * h + y, &m[i], 8);
        }
        for (; k < size; ++k)
            for (int i = 0; i < 8; ++i) strip[static_cast<std::size_t>(k) * h + y + i] = source[i * w + k];
    }
    for (; y < height; ++y) {
        const unsigned char *row = raster + static_cast<std::size_t>(y) * w + first;
        for (int32_t k = 0; k < size; ++k) strip[static_cast<std::size_t>(k) * h + y] = row[k];
    }
}

// Turns the band middles of one block into registered lines of the strip.
void RegisterLines(int32_t stripStart, int32_t stripSize, int32_t blockStart, int32_t blockSize,
                   StripScratch *s)
{
    for (int32_t p = 0; p < stripSize; ++p) {
        if (s->bandMarks[p] != BandMiddle) continue;
        const int32_t from = p - RegisterBefore < 0 ? 0 : p - RegisterBefore;
        const int32_t to = p + RegisterAfter >= stripSize ? stripSize - 1 : p + RegisterAfter;
        bool known = false;
        for (int32_t q = from; q <= to && !known; ++q) known = s->lineMarks[q] == Registered;
        if (known) continue;
        s->lineMarks[p] = Registered;
        s->startTable[p].startAlong = blockStart + blockSize / 2;  // the line's seed
        s->startTable[p].startAcross = stripStart + p;
    }
}

bool InRange(const StripView &v, int32_t a, int32_t r)
{
    return r >= AcrossMargin && r <= v.size - 1 - AcrossMargin && a >= AlongMargin &&
           a <= v.along - 1 - AlongMargin;
}

// Fills v->sums row by row: each row of sums is the one above plus the
// running sum along the strip line.
void BuildWindowSums(StripView *v)
{
    const std::size_t stride = static_cast<std::size_t>(v->along) + 1;
    std::memset(v->sums, 0, stride * sizeof *v->sums);  // line 0: nothing above
    for (int32_t q = 0; q < v->size; ++q) {
        const unsigned char *cells = v->Line(q);
        const uint32_t *above = v->sums + static_cast<std::size_t>(q) * stride;
        uint32_t *row = v->sums + (static_cast<std::size_t>(q) + 1) * stride;
        uint32_t running = 0;
        row[0] = 0;
        for (int32_t a = 0; a < v->along; ++a) {
            running += cells[a];
            row[a + 1] = above[a + 1] + running;
        }
    }
}

// Sum of the raster values in strip lines first .. first + 6, positions
// a - 10 .. a + 9. Only called at positions in range.
int32_t WindowSum(const StripView &v, int32_t a, int32_t first)
{
    const int32_t last = first + WindowRows, from = a - WindowBack, to = from + WindowLength;
    return static_cast<int32_t>(v.Sum(last, to) - v.Sum(first, to) - v.Sum(last, from) + v.Sum(first, from));
}

// A strip line is blank when it has no ink at the ten probe positions;
// positions beyond either end of the line count as blank.
bool ProbeBlank(const StripView &v, int32_t q, int32_t probe)
{
    const unsigned char *cells = v.Line(q);
    for (int32_t a = probe; a < probe + ProbeLength; ++a)
        if (a >= 0 && a < v.along && cells[a] != 0) return false;
    return true;
}

// The middle line of the ink band through r at the probe positions: halfway
// between the first blank lines within 14 on either side, or r when r is blank.
int32_t CentreRow(const StripView &v, int32_t r, int32_t probe)
{
    if (ProbeBlank(v, r, probe)) return r;
    const int32_t lowest = r - SearchReach < 0 ? 0 : r - SearchReach;
    const int32_t highest = r + SearchReach > v.size - 1 ? v.size - 1 : r + SearchReach;
    int32_t top = lowest;
    for (int32_t q = r - 1; q >= lowest; --q)
        if (ProbeBlank(v, q, probe)) { top = q; break; }
    int32_t bottom = highest;
    for (int32_t q = r + 1; q <= highest; ++q)
        if (ProbeBlank(v, q, probe)) { bottom = q; break; }
    return (top + bottom) / 2;
}

// Walks from (a, r) one position per step by stepAlong while the two windows
// hold ink, drifting toward the heavier one. Writes the last position
// reached (strip position in *endRow). Returns false when the very first position
// is blank: the line has no ink past its seed.
bool TraceEnd(const StripView &v, int32_t a, int32_t r, int32_t stepAlong, int32_t probeOffset,
              int32_t *endAlong, int32_t *endRow)
{
    for (bool first = true;; first = false) {
        if (!InRange(v, a, r)) break;
        const int32_t upper = WindowSum(v, a, r - WindowRows);
        const int32_t lower = WindowSum(v, a, r);
        if (upper + lower >= DenseSum) {
            *endAlong = a;
            *endRow = r;
            if (upper > lower) --r;
            else if (upper < lower) ++r;
            a += stepAlong;
            continue;
        }
        if (upper + lower == 0 && first) return false;
        *endAlong = a;  // a sparse window: the end lies in the band just walked
        *endRow = CentreRow(v, r, a + probeOffset);
        return true;
    }
    *endAlong = a;
    *endRow = r;
    return true;
}

// Traces every registered line of the strip to its start and end; clears
// the marks of the lines that come out too short or have no ink past a seed.
void TraceLineEnds(StripView *strip, int32_t stripStart, StripScratch *s)
{
    const StripView &v = *strip;
    bool summed = false;  // a strip with nothing to trace needs no sums
    for (int32_t p = TraceFirst; p <= v.size - 1 - TraceFirst; ++p) {
        if (s->lineMarks[p] != Registered) continue;
        if (!summed) BuildWindowSums(strip);
        summed = true;
        LineEnds *line = &s->startTable[p];
        int32_t along = 0, row = 0;
        if (TraceEnd(v, line->startAlong + TraceLead, p, -1, FirstProbeOffset, &along, &row)) {
            line->startAlong = along;
            line->startAcross = stripStart + row;
        } else {
            line->startAlong = 0;
            line->startAcross = 0;
        }
        if (line->startAlong != 0 &&
            TraceEnd(v, line->startAlong + TraceLead, p, +1, SecondProbeOffset, &along, &row)) {
            line->endAlong = along;
            line->endAcross = stripStart + row;
        } else {
            line->endAlong = 0;  // a dropped start needs no end
            line->endAcross = 0;
        }
        if (std::abs(line->startAlong - line->endAlong) < MinLineLength || line->startAlong == 0 ||
            line->endAlong == 0)
            s->lineMarks[p] = 0;
    }
}

// Appends the strip's surviving lines in order of strip position.
void CollectLines(int32_t stripSize, bool down, const StripScratch *s, TextLineList *lines)
{
    // Down strips leave out 10 positions at each side, Across strips 7.
    const int32_t margin = down ? 10 : 7;
    for (int32_t p = margin; p <= stripSize - 1 - margin; ++p) {
        if (s->lineMarks[p] != Registered) continue;
        const LineEnds &e = s->startTable[p];
        TextLine &out = lines->records[lines->count++];
        out = down ? TextLine{e.startAcross, e.startAlong, e.endAcross, e.endAlong, 0}
                   : TextLine{e.startAlong, e.startAcross, e.endAlong, e.endAcross, 0};
    }
}

void ScanStrip(StripView *strip, int32_t stripStart, bool down, StripScratch *s,
               TextLineList *lines)
{
    const StripView &v = *strip;
    std::memset(s->lineMarks, 0, sizeof s->lineMarks);
    std::memset(s->startTable, 0, sizeof s->startTable);
    int32_t blockSize = 0;
    for (int32_t blockStart = 0; blockStart < v.along; blockStart += blockSize) {
        blockSize = v.along - blockStart < BlockSpan ? v.along - blockStart : BlockSpan;
        for (int32_t p = 0; p < v.size; ++p)
            s->profile[p] = static_cast<unsigned char>(CountInk(v.Line(p) + blockStart, blockSize));
        // One band that passes the contrast test counts as two.
        if (DetectBands(s->profile, s->bandMarks, v.size) > 1)
            RegisterLines(stripStart, v.size, blockStart, blockSize, s);
    }
    TraceLineEnds(strip, stripStart, s);
    CollectLines(v.size, down, s, lines);
}

}  // namespace

void ExtractTextLines(const unsigned char *raster, int32_t width, int32_t height,
                      int32_t direction, TextLineList *lines)
{
    lines->count = 0;
    const int32_t code = direction & 0xFF;
    if (raster == nullptr || lines->records == nullptr || width <= 0 || height <= 0) return;
    if (code != (Across & 0xFF) && code != (Down & 0xFF)) return;

    const bool down = code == (Down & 0xFF);
    const int32_t along = down ? height : width;
    const int32_t acrossExtent = down ? width : height;
    ZeroBuffer<StripScratch> scratch(1);
    // Down strips are copied transposed; Across strips are the raster's rows.
    const std::size_t stripBytes =
        down ? static_cast<std::size_t>(acrossExtent < StripSpan ? acrossExtent : StripSpan) *
                   static_cast<std::size_t>(along)
             : 0;
    ZeroBuffer<unsigned char> transposed(stripBytes);
    const std::size_t maxStrip = static_cast<std::size_t>(acrossExtent < StripSpan ? acrossExtent : StripSpan);
    ZeroBuffer<uint32_t> sums((maxStrip + 1) * (static_cast<std::size_t>(along) + 1));

    int32_t stripSize = 0;
    for (int32_t stripStart = 0; stripStart < acrossExtent; stripStart += stripSize) {
        stripSize = acrossExtent - stripStart < StripSpan ? acrossExtent - stripStart : StripSpan;
        StripView view{nullptr, along, stripSize, sums.get()};
        if (down) {
            TransposeColumns(raster, width, height, stripStart, stripSize, transposed.get());
            view.cells = transposed.get();
        } else {
            view.cells = raster + static_cast<std::size_t>(stripStart) * static_cast<std::size_t>(width);
        }
        ScanStrip(&view, stripStart, down, scratch.get(), lines);
    }
}

}  // namespace analysis
