// BitPlane.cpp - a 1-bit page as rows of 64-bit words, and its quarter turns.
// Method: see BitPlane.h.
#include "tools/correction/refine/BitPlane.h"

#include <leptonica/allheaders.h>

#include <new>

namespace refine {
namespace {

// 64x64 bits, row i in a[i], column j in bit 63 - j of each row: transposed
// in place (six exchanges of ever smaller blocks).
void Transpose64(Word a[64])
{
    Word mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const Word t = (a[k] ^ (a[k | j] >> j)) & mask;
            a[k] ^= t;
            a[k | j] ^= t << j;
        }
    }
}

// Word k (64 pixels) of a Pix row of wpl 32-bit words: two of Leptonica's
// words, the first on top; past the row's last word, white.
inline Word PixWord(const l_uint32 *line, int32_t k, int32_t wpl)
{
    return (Word(line[2 * k]) << 32) | (2 * k + 1 < wpl ? line[2 * k + 1] : 0);
}

inline Word ReverseBits(Word x)
{
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return __builtin_bswap64(x);
}

// Row k of in's reversed row placed for a turn: pixel x of the result is
// pixel w - 1 - x of from (w: in's width); reversed has a clear word each side.
void ReverseRow(const Word *from, int32_t words, int32_t width, std::vector<Word> &reversed, Word *to)
{
    const int pad = words * WordBits - width;
    for (int32_t k = 0; k < words; ++k) reversed[k + 1] = ReverseBits(from[words - 1 - k]);
    for (int32_t k = 0; k < words; ++k) to[k] = Shifted(reversed.data() + 1, k, pad);
    if (width % WordBits != 0) to[words - 1] &= AllSet << (WordBits - width % WordBits);
}

// A quarter turn from the page's columns: counter-clockwise, turned (x, y) =
// in (w - 1 - y, x), so turned row w - 1 - c is column c read downwards;
// clockwise, turned (x, y) = in (y, h - 1 - x), column c read upwards.
void TurnQuarter(const Plane &in, bool clockwise, Plane &out)
{
    const int32_t w = in.Width(), h = in.Height();
    Plane columns;
    ColumnsOf(in, columns);
    out.Make(h, w);
    std::vector<Word> reversed(static_cast<std::size_t>(columns.Words()) + 2, 0);
    for (int32_t c = 0; c < w; ++c) {
        if (clockwise) {
            ReverseRow(columns.Row(c), columns.Words(), h, reversed, out.Row(c));
        } else {
            const Word *from = columns.Row(c);
            Word *to = out.Row(w - 1 - c);
            for (int32_t k = 0; k < columns.Words(); ++k) to[k] = from[k];
        }
    }
}

// A half turn: turned (x, y) = in (w - 1 - x, h - 1 - y). A row's words
// reversed put pixel x of the turn at x + pad (pad: the bits past the
// width), so the reversed row is read pad pixels further right.
void TurnHalf(const Plane &in, Plane &out)
{
    const int32_t w = in.Width(), h = in.Height();
    out.Make(w, h);
    std::vector<Word> reversed(static_cast<std::size_t>(in.Words()) + 2, 0);
    for (int32_t y = 0; y < h; ++y) ReverseRow(in.Row(h - 1 - y), in.Words(), w, reversed, out.Row(y));
}

}  // namespace

void FromPix(Pix *page, Plane &plane)
{
    const int32_t w = pixGetWidth(page), h = pixGetHeight(page), wpl = pixGetWpl(page);
    plane.Make(w, h);
    const l_uint32 *data = pixGetData(page);
    for (int32_t y = 0; y < h; ++y) {
        const l_uint32 *line = data + static_cast<std::size_t>(y) * wpl;
        Word *row = plane.Row(y);
        for (int32_t k = 0; k < plane.Words(); ++k) row[k] = PixWord(line, k, wpl);
        row[plane.Words() - 1] &= plane.EndMask();
    }
}

Pix *ToPix(const Plane &plane)
{
    Pix *page = pixCreate(plane.Width(), plane.Height(), 1);
    if (page == nullptr) return nullptr;
    const int32_t wpl = pixGetWpl(page);
    l_uint32 *data = pixGetData(page);
    for (int32_t y = 0; y < plane.Height(); ++y) {
        l_uint32 *line = data + static_cast<std::size_t>(y) * wpl;
        const Word *row = plane.Row(y);
        for (int32_t k = 0; k < plane.Words(); ++k) {
            line[2 * k] = static_cast<l_uint32>(row[k] >> 32);
            if (2 * k + 1 < wpl) line[2 * k + 1] = static_cast<l_uint32>(row[k]);
        }
    }
    return page;
}

void SetRange(Word *row, int32_t from, int32_t to)
{
    const int32_t first = from / WordBits, last = (to - 1) / WordBits;
    const Word head = AllSet >> (from % WordBits), tail = AllSet << (WordBits - 1 - (to - 1) % WordBits);
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    for (int32_t k = first + 1; k < last; ++k) row[k] = AllSet;
    row[last] |= tail;
}

namespace {

// ColumnsOf for a page of width x height pixels whose row y's word k
// (64 pixels) word(y, k) gives; the bits past the width are never read.
template <class RowWord>
void Columns(int32_t width, int32_t height, int32_t words, RowWord word, Plane &columns)
{
    columns.Make(height, width);
    Word block[64];
    for (int32_t y0 = 0; y0 < height; y0 += 64) {
        const int32_t rows = height - y0 < 64 ? height - y0 : 64;
        for (int32_t k = 0; k < words; ++k) {
            for (int i = 0; i < 64; ++i) block[i] = i < rows ? word(y0 + i, k) : 0;
            Transpose64(block);
            // block[j]: column 64k + j, rows y0 .. y0 + 63 from the top bit
            for (int j = 0; j < 64 && 64 * k + j < width; ++j) columns.Row(64 * k + j)[y0 / 64] = block[j];
        }
    }
}

}  // namespace

void ColumnsOf(const Plane &in, Plane &columns)
{
    Columns(in.Width(), in.Height(), in.Words(), [&](int32_t y, int32_t k) { return in.Row(y)[k]; }, columns);
}

void ColumnsOf(Pix *page, Plane &columns)
{
    const int32_t w = pixGetWidth(page), wpl = pixGetWpl(page);
    const l_uint32 *data = pixGetData(page);
    Columns(w, pixGetHeight(page), (w + WordBits - 1) / WordBits,
            [&](int32_t y, int32_t k) { return PixWord(data + static_cast<std::size_t>(y) * wpl, k, wpl); },
            columns);
}

void TurnQuarters(const Plane &in, int quarterTurns, Plane &out)
{
    if (quarterTurns == 2) TurnHalf(in, out);
    else TurnQuarter(in, quarterTurns == 1, out);
}

Pix *TurnInkQuarters(Pix *ink, int quarterTurns)
{
    if (ink == nullptr || pixGetDepth(ink) != 1 || quarterTurns < 0 || quarterTurns > 3) return nullptr;
    if (quarterTurns == 0) return pixCopy(nullptr, ink);
    try {
        Plane plane, turned;
        FromPix(ink, plane);
        TurnQuarters(plane, quarterTurns, turned);
        Pix *out = ToPix(turned);
        if (out != nullptr) {
            pixCopyResolution(out, ink);
            pixCopyInputFormat(out, ink);
        }
        return out;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace refine
