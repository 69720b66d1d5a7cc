// BitPlane.cpp - a 1-bit page as rows of 64-bit words, and its quarter turns.
// Method: see BitPlane.h.
#include "tools/correction/refine/BitPlane.h"

#include <leptonica/allheaders.h>

#include <new>

namespace refine {
namespace {

// 8x8 bits, row t in byte 7 - t (the top byte first), column u in bit 7 - u
// of each byte: transposed.
inline Word Transpose8(Word x)
{
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

inline Word ReverseBits(Word x)
{
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return __builtin_bswap64(x);
}

// A quarter turn, eight by eight pixels. Byte e of a turned row holds its
// columns 8e .. 8e + 7; they come from eight rows of in, whose byte c
// (columns 8c .. 8c + 7) gives, transposed, byte e of eight turned rows.
// Clockwise: turned (x, y) = in (y, h - 1 - x), so turned column 8e + t is
// in's row h - 1 - 8e - t and in's column 8c + u is turned row 8c + u.
// Counter-clockwise: turned (x, y) = in (w - 1 - y, x): turned column 8e + t
// is in's row 8e + t, in's column 8c + u is turned row w - 1 - 8c - u.
void TurnQuarter(const Plane &in, bool clockwise, Plane &out)
{
    const int32_t w = in.Width(), h = in.Height();
    out.Make(h, w);
    const int32_t sourceBytes = (w + 7) / 8, turnedBytes = (h + 7) / 8;
    for (int32_t e = 0; e < turnedBytes; ++e) {
        const Word *rows[8];
        for (int t = 0; t < 8; ++t) {
            const int32_t y = clockwise ? h - 1 - 8 * e - t : 8 * e + t;
            rows[t] = y >= 0 && y < h ? in.Row(y) : nullptr;
        }
        const int shiftOut = 56 - 8 * (e % 8);
        for (int32_t c = 0; c < sourceBytes; ++c) {
            const int shiftIn = 56 - 8 * (c % 8);
            Word block = 0;
            for (int t = 0; t < 8; ++t) {
                const Word byte = rows[t] != nullptr ? (rows[t][c / 8] >> shiftIn) & 0xff : 0;
                block |= byte << (56 - 8 * t);
            }
            if (block == 0) continue;
            block = Transpose8(block);
            for (int u = 0; u < 8 && 8 * c + u < w; ++u) {
                const Word byte = (block >> (56 - 8 * u)) & 0xff;
                out.Row(clockwise ? 8 * c + u : w - 1 - 8 * c - u)[e / 8] |= byte << shiftOut;
            }
        }
    }
}

// A half turn: turned (x, y) = in (w - 1 - x, h - 1 - y). A row's words
// reversed put pixel x of the turn at x + pad (pad: the bits past the
// width), so the reversed row is read pad pixels further right.
void TurnHalf(const Plane &in, Plane &out)
{
    const int32_t w = in.Width(), h = in.Height(), words = in.Words();
    out.Make(w, h);
    const int pad = words * WordBits - w;
    std::vector<Word> reversed(static_cast<std::size_t>(words) + 2, 0);
    for (int32_t y = 0; y < h; ++y) {
        const Word *from = in.Row(h - 1 - y);
        for (int32_t k = 0; k < words; ++k) reversed[k + 1] = ReverseBits(from[words - 1 - k]);
        Word *to = out.Row(y);
        for (int32_t k = 0; k < words; ++k) to[k] = Shifted(reversed.data() + 1, k, pad);
        to[words - 1] &= out.EndMask();
    }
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
        for (int32_t k = 0; k < plane.Words(); ++k) {
            const Word low = 2 * k + 1 < wpl ? line[2 * k + 1] : 0;
            row[k] = (Word(line[2 * k]) << 32) | low;
        }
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
