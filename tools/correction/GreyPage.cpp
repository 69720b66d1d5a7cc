// GreyPage.cpp - host bitmaps to grey pages for the correction module.
// Method: see GreyPage.h. The source is read under Lock and unlocked again;
//   a bitmap whose rows cannot be locked gives an empty page. Quarter turns
//   move the pixels in 64 x 64 tiles (the same moves, in a cache-friendly
//   order), one walk for the turn of the colour source and of a grey page.
// Threads: bands of rows (of the output) are shared among up to eight
//   threads; each band writes only its own rows.
#include "tools/correction/GreyPage.h"

#include <cmath>
#include <cstddef>

#include "host/bitmap/BitmapBuffer.h"
#include "host/platform/WorkerThreads.h"

namespace correction {
namespace {

const int32_t BandRows = 64;                // rows a unit of work
const std::size_t MinBandsPerThread = 8;    // a thread's start costs less than this many bands

// Calls work(first, end) for the bands of rows [first, end) of rows rows,
// bandRows each, on up to MaxWorkerThreads threads: every band writes only
// its own rows, so the page is the same whatever the number of threads.
template <typename Work>
void ForEachBand(int32_t rows, int32_t bandRows, const Work &work)
{
    const std::size_t bands = static_cast<std::size_t>((rows + bandRows - 1) / bandRows);
    ForEachUnit(bands, ThreadsFor(bands, MinBandsPerThread), [&](std::size_t band) {
        const int32_t first = static_cast<int32_t>(band) * bandRows;
        work(first, first + bandRows < rows ? first + bandRows : rows);
        return true;
    });
}

// Fills turned (its size set) with the source of w x h pixels turned
// clockwise by quarterTurns (1..3), shown with row 0 at the top: pixels
// pixelBytes apart, rows rowStride bytes apart, value(offset) the grey of
// the source pixel at that byte offset. In 64 x 64 tiles, so that the reads
// of a quarter turn (down a column of the source) stay within a few cache
// lines.
template <typename Value>
void TurnInTiles(int quarterTurns, int32_t w, int32_t h, std::ptrdiff_t rowStride, std::ptrdiff_t pixelBytes,
                 Value value, GreyPage *turned)
{
    constexpr int32_t Tile = 64;
    ForEachBand(turned->height, Tile, [&](int32_t y0, int32_t y1) {
        for (int32_t x0 = 0; x0 < turned->width; x0 += Tile) {
            const int32_t x1 = x0 + Tile < turned->width ? x0 + Tile : turned->width;
            for (int32_t y = y0; y < y1; ++y) {
                unsigned char *out = turned->pixels.data() + static_cast<std::size_t>(y) * turned->width;
                // the source of (x0, y) and the step from one x to the next
                int32_t sx, sy;
                std::ptrdiff_t step;
                if (quarterTurns == 1) { sx = y; sy = h - 1 - x0; step = -rowStride; }
                else if (quarterTurns == 2) { sx = w - 1 - x0; sy = h - 1 - y; step = -pixelBytes; }
                else { sx = w - 1 - y; sy = x0; step = rowStride; }
                std::ptrdiff_t from =
                    static_cast<std::ptrdiff_t>(sy) * rowStride + static_cast<std::ptrdiff_t>(sx) * pixelBytes;
                for (int32_t x = x0; x < x1; ++x, from += step) out[x] = value(from);
            }
        }
    });
}

}  // namespace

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
        // luminance and quarter turn in one pass, tile by tile
        GreyPage turned;
        turned.dpi = page.dpi;
        turned.width = quarterTurns % 2 == 1 ? height : width;
        turned.height = quarterTurns % 2 == 1 ? width : height;
        turned.pixels.swap(page.pixels);
        TurnInTiles(quarterTurns, width, height, static_cast<std::ptrdiff_t>(rowBytes), 3,
                    [pixels](std::ptrdiff_t at) {
                        const unsigned char *q = pixels + at;
                        return static_cast<unsigned char>((77u * q[0] + 150u * q[1] + 29u * q[2]) >> 8);
                    },
                    &turned);
        source.Unlock(pixels);
        return turned;
    }
    if (factor == 1) {
        ForEachBand(page.height, BandRows, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) {
                const unsigned char *p = pixels + static_cast<std::size_t>(y) * rowBytes;
                unsigned char *out = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
                for (int32_t x = 0; x < page.width; ++x, p += 3)
                    out[x] = static_cast<unsigned char>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
            }
        });
        source.Unlock(pixels);
        return TurnGreyPage(page, quarterTurns);
    }
    const unsigned block = static_cast<unsigned>(factor * factor);
    ForEachBand(page.height, BandRows, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            unsigned char *out = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
            for (int32_t x = 0; x < page.width; ++x) {
                unsigned sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const unsigned char *p = pixels + (static_cast<std::size_t>(y) * factor + dy) * rowBytes +
                                             static_cast<std::size_t>(x) * factor * 3;
                    for (int dx = 0; dx < factor; ++dx, p += 3)
                        sum += (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
                }
                out[x] = static_cast<unsigned char>(sum / block);
            }
        }
    });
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
    const unsigned char *in = page.pixels.data();
    TurnInTiles(quarterTurns, page.width, page.height, page.width, 1, [in](std::ptrdiff_t at) { return in[at]; },
                &turned);
    return turned;
}

}  // namespace correction
