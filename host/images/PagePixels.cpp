// PagePixels.cpp - RGB host rows as grey bytes or packed bits.
// Method: plain per-pixel loops (the content test a word at a time,
//   RowContent.h); a pixel whose three samples are equal is
//   grey with that value, so the grey and bilevel forms of a page that came
//   grey or bilevel give back exactly its own samples.
// Invariants: a bilevel page turned by whole quarter turns holds only 0 and
//   255, and its bits come back exactly as they were.
#include "host/images/PagePixels.h"

#include <cstring>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/RowContent.h"

namespace {

inline unsigned char GreyOf(const unsigned char *p)
{
    if (p[0] == p[1] && p[1] == p[2]) return p[0];
    return static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

}  // namespace

PixelContent ClassifyPixels(const BitmapBuffer *bitmap)
{
    PixelContent content = PixelContent::Bilevel;
    const std::size_t rowBytes = bitmap->RowBytes();
    for (int y = 0; y < bitmap->Height(); y++) {
        const unsigned char *p = bitmap->Pixels() + rowBytes * std::size_t(y);
        if (!RowIsGrey(p, bitmap->Width())) return PixelContent::Colour;
        if (content == PixelContent::Bilevel && !SamplesAreBlackOrWhite(p, rowBytes)) content = PixelContent::Grey;
    }
    return content;
}

void GreyRow(const BitmapBuffer *bitmap, int y, unsigned char *out)
{
    const unsigned char *p = bitmap->Pixels() + bitmap->RowBytes() * std::size_t(y);
    for (int x = 0; x < bitmap->Width(); x++, p += 3) out[x] = GreyOf(p);
}

void BilevelRow(const BitmapBuffer *bitmap, int y, bool oneIsBlack, unsigned char *out)
{
    const unsigned char *p = bitmap->Pixels() + bitmap->RowBytes() * std::size_t(y);
    int width = bitmap->Width();
    std::memset(out, 0, static_cast<std::size_t>(width + 7) / 8);
    for (int x = 0; x < width; x++, p += 3) {
        bool black = GreyOf(p) < BilevelThreshold;
        if (black == oneIsBlack) out[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
    }
}
