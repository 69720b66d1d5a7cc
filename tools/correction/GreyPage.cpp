// GreyPage.cpp - host bitmaps to grey pages for the correction module.
// Method: see GreyPage.h. The source is read under Lock and unlocked again;
//   a bitmap whose rows cannot be locked gives an empty page. Quarter turns
//   move the pixels in 64 x 64 tiles (the same moves, in a cache-friendly
//   order).
#include "tools/correction/GreyPage.h"

#include <cmath>
#include <cstddef>

#include "host/bitmap/BitmapBuffer.h"

namespace correction {

GreyPage MakeGreyPage(const BitmapBuffer &source, int quarterTurns)
{
    GreyPage page;
    const int32_t width = source.Width(), height = source.Height();
    const int32_t dpi = source.Resolution() > 0 ? source.Resolution() : 300;
    const int factor = dpi >= 450 ? static_cast<int>(std::lround(dpi / 300.0)) : 1;
    const unsigned char *pixels = source.Lock(0, static_cast<unsigned>(height));
    if (pixels == nullptr) return page;
    page.width = width / factor;
    page.height = height / factor;
    page.dpi = dpi / factor;
    page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
    const std::size_t rowBytes = source.RowBytes();
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (factor == 1 && quarterTurns != 0) {
        // luminance and quarter turn in one pass, tile by tile (as TurnGreyPage)
        const int32_t w = width, h = height;
        GreyPage turned;
        turned.dpi = page.dpi;
        turned.width = quarterTurns % 2 == 1 ? h : w;
        turned.height = quarterTurns % 2 == 1 ? w : h;
        turned.pixels.swap(page.pixels);
        constexpr int32_t Tile = 64;
        for (int32_t y0 = 0; y0 < turned.height; y0 += Tile) {
            const int32_t y1 = y0 + Tile < turned.height ? y0 + Tile : turned.height;
            for (int32_t x0 = 0; x0 < turned.width; x0 += Tile) {
                const int32_t x1 = x0 + Tile < turned.width ? x0 + Tile : turned.width;
                for (int32_t y = y0; y < y1; ++y) {
                    unsigned char *out = turned.pixels.data() + static_cast<std::size_t>(y) * turned.width;
                    int32_t sx, sy;
                    std::ptrdiff_t step;  // in bytes, from one x to the next
                    if (quarterTurns == 1) { sx = y; sy = h - 1 - x0; step = -static_cast<std::ptrdiff_t>(rowBytes); }
                    else if (quarterTurns == 2) { sx = w - 1 - x0; sy = h - 1 - y; step = -3; }
                    else { sx = w - 1 - y; sy = x0; step = static_cast<std::ptrdiff_t>(rowBytes); }
                    std::ptrdiff_t from = static_cast<std::ptrdiff_t>(sy) * static_cast<std::ptrdiff_t>(rowBytes) +
                                          static_cast<std::ptrdiff_t>(sx) * 3;
                    for (int32_t x = x0; x < x1; ++x, from += step) {
                        const unsigned char *q = pixels + from;
                        out[x] = static_cast<unsigned char>((77u * q[0] + 150u * q[1] + 29u * q[2]) >> 8);
                    }
                }
            }
        }
        source.Unlock(pixels);
        return turned;
    }
    if (factor == 1) {
        for (int32_t y = 0; y < page.height; ++y) {
            const unsigned char *p = pixels + static_cast<std::size_t>(y) * rowBytes;
            unsigned char *out = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
            for (int32_t x = 0; x < page.width; ++x, p += 3)
                out[x] = static_cast<unsigned char>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
        }
        source.Unlock(pixels);
        return TurnGreyPage(page, quarterTurns);
    }
    const unsigned block = static_cast<unsigned>(factor * factor);
    for (int32_t y = 0; y < page.height; ++y) {
        unsigned char *out = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
        for (int32_t x = 0; x < page.width; ++x) {
            unsigned sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const unsigned char *p = pixels + (static_cast<std::size_t>(y) * factor + dy) * rowBytes +
                                         static_cast<std::size_t>(x) * factor * 3;
                for (int dx = 0; dx < factor; ++dx, p += 3) sum += (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
            }
            out[x] = static_cast<unsigned char>(sum / block);
        }
    }
    source.Unlock(pixels);
    return TurnGreyPage(page, quarterTurns);
}

GreyPage TurnGreyPage(const GreyPage &page, int quarterTurns)
{
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    if (quarterTurns == 0) return page;
    GreyPage turned;
    turned.dpi = page.dpi;
    const bool swap = quarterTurns % 2 == 1;
    turned.width = swap ? page.height : page.width;
    turned.height = swap ? page.width : page.height;
    turned.pixels.resize(page.pixels.size());
    const int32_t w = page.width, h = page.height;
    // in tiles, so that the reads of a quarter turn (down a column of the
    // source) stay within a few cache lines
    constexpr int32_t Tile = 64;
    const unsigned char *in = page.pixels.data();
    for (int32_t y0 = 0; y0 < turned.height; y0 += Tile) {
        const int32_t y1 = y0 + Tile < turned.height ? y0 + Tile : turned.height;
        for (int32_t x0 = 0; x0 < turned.width; x0 += Tile) {
            const int32_t x1 = x0 + Tile < turned.width ? x0 + Tile : turned.width;
            for (int32_t y = y0; y < y1; ++y) {
                unsigned char *out = turned.pixels.data() + static_cast<std::size_t>(y) * turned.width;
                // clockwise turns, shown with row 0 at the top: the source of
                // (x0, y) and the step from one x to the next
                int32_t sx, sy;
                std::ptrdiff_t step;
                if (quarterTurns == 1) { sx = y; sy = h - 1 - x0; step = -static_cast<std::ptrdiff_t>(w); }
                else if (quarterTurns == 2) { sx = w - 1 - x0; sy = h - 1 - y; step = -1; }
                else { sx = w - 1 - y; sy = x0; step = w; }
                std::ptrdiff_t from = static_cast<std::ptrdiff_t>(sy) * w + sx;
                for (int32_t x = x0; x < x1; ++x, from += step) out[x] = in[from];
            }
        }
    }
    return turned;
}

}  // namespace correction
