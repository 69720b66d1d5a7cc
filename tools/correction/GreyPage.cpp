// GreyPage.cpp - host bitmaps to grey pages for the correction module.
// Method: see GreyPage.h. The source is read under Lock and unlocked again;
//   a bitmap whose rows cannot be locked gives an empty page.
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

}  // namespace

GreyPage MakeGreyPage(const BitmapBuffer &source)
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
        return page;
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
    return page;
}

}  // namespace correction
