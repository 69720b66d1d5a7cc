// GreyPage.cpp - host bitmaps to grey pages for the correction module.
// Method: see GreyPage.h. The source is read under Lock and unlocked again;
//   a bitmap whose rows cannot be locked gives an empty page. Where the
//   processor has SSSE3, sixteen pixels at a time are split into their
//   bands and weighted in 16-bit lanes (the sums fit: at most 256 * 255),
//   the same integers as one pixel at a time.
// Threads: bands of rows (of the output) are shared among up to eight
//   threads; each band writes only its own rows and counts its greys into
//   its thread's histogram, and the histograms are summed at the end, so
//   the page and its counts are the same on any number of threads.
#include "tools/correction/GreyPage.h"

#include <cmath>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEL_GREY_SSSE3 1
#endif

#include "host/bitmap/BitmapBuffer.h"
#include "host/platform/WorkerThreads.h"

namespace correction {
namespace {

const int32_t BandRows = 64;              // rows a unit of work
const std::size_t MinBandsPerThread = 8;  // a thread's start costs less than this many bands

inline unsigned char Luminance(const unsigned char *p)
{
    return static_cast<unsigned char>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
}

// Four partial counts, summed at the end, keep neighbouring pixels of the
// same grey from waiting on each other.
struct Counts {
    uint32_t c[4][256];
    bool coloured;  // a pixel of the rows counted has a colour
    void Add(const unsigned char *grey, int32_t n)
    {
        int32_t x = 0;
        for (; x + 4 <= n; x += 4) {
            ++c[0][grey[x]];
            ++c[1][grey[x + 1]];
            ++c[2][grey[x + 2]];
            ++c[3][grey[x + 3]];
        }
        for (; x < n; ++x) ++c[0][grey[x]];
    }
};

#if defined(KEL_GREY_SSSE3)
// The luminance of the first (width / 16) * 16 pixels of an RGB row; gives
// how many were done, and sets *coloured when one of them has a colour.
__attribute__((target("ssse3"))) int32_t LuminanceRowSsse3(const unsigned char *p, unsigned char *out,
                                                            int32_t width, bool *coloured)
{
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m128i wr = _mm_set1_epi16(77), wg = _mm_set1_epi16(150), wb = _mm_set1_epi16(29);
    const __m128i zero = _mm_setzero_si128();
    __m128i unequal = zero;  // bits where a pixel's bands differ
    int32_t x = 0;
    for (; x + 16 <= width; x += 16, p += 48) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, r0), _mm_shuffle_epi8(a1, r1)),
                                       _mm_shuffle_epi8(a2, r2));
        const __m128i g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, g0), _mm_shuffle_epi8(a1, g1)),
                                       _mm_shuffle_epi8(a2, g2));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, b0), _mm_shuffle_epi8(a1, b1)),
                                       _mm_shuffle_epi8(a2, b2));
        auto weigh = [&](__m128i rr, __m128i gg, __m128i bb) {
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(rr, wr), _mm_mullo_epi16(gg, wg));
            return _mm_srli_epi16(_mm_add_epi16(sum, _mm_mullo_epi16(bb, wb)), 8);
        };
        const __m128i low = weigh(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = weigh(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(low, high));
        unequal = _mm_or_si128(unequal, _mm_or_si128(_mm_xor_si128(r, g), _mm_xor_si128(g, b)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(unequal, zero)) != 0xFFFF) *coloured = true;
    return x;
}
#endif

// The luminance of an RGB row; false when a pixel of it has a colour.
bool LuminanceRow(const unsigned char *p, unsigned char *out, int32_t width)
{
    int32_t x = 0;
    bool coloured = false;
#if defined(KEL_GREY_SSSE3)
    static const bool haveSsse3 = __builtin_cpu_supports("ssse3");
    if (haveSsse3) x = LuminanceRowSsse3(p, out, width, &coloured);
#endif
    for (p += static_cast<std::size_t>(x) * 3; x < width; ++x, p += 3) {
        out[x] = Luminance(p);
        coloured = coloured || p[0] != p[1] || p[1] != p[2];
    }
    return !coloured;
}

// Calls row(y, counts) for rows [0, rows), bands of BandRows on up to
// MaxWorkerThreads threads, each thread with counts of its own; sums them
// into histogram.
template <typename Row>
void ForEachRowCounted(int32_t rows, std::array<uint32_t, 256> *histogram, bool *coloured, const Row &row)
{
    const std::size_t bands = static_cast<std::size_t>((rows + BandRows - 1) / BandRows);
    const unsigned threads = ThreadsFor(bands, MinBandsPerThread);
    std::vector<Counts> counts(threads, Counts{});
    ForEachUnitOfWorker(bands, threads, [&](unsigned worker, std::size_t band) {
        const int32_t first = static_cast<int32_t>(band) * BandRows;
        const int32_t end = first + BandRows < rows ? first + BandRows : rows;
        for (int32_t y = first; y < end; ++y) row(y, &counts[worker]);
        return true;
    });
    histogram->fill(0);
    *coloured = false;
    for (const Counts &each : counts) *coloured = *coloured || each.coloured;
    for (const Counts &each : counts)
        for (int k = 0; k < 4; ++k)
            for (int v = 0; v < 256; ++v) (*histogram)[v] += each.c[k][v];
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
    const unsigned block = static_cast<unsigned>(factor * factor);
    bool coloured = false;
    ForEachRowCounted(page.height, &page.histogram, &coloured, [&](int32_t y, Counts *counts) {
        unsigned char *out = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
        if (factor == 1) {
            if (!LuminanceRow(pixels + static_cast<std::size_t>(y) * rowBytes, out, page.width)) counts->coloured = true;
        } else {
            for (int32_t x = 0; x < page.width; ++x) {
                unsigned sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const unsigned char *p = pixels + (static_cast<std::size_t>(y) * factor + dy) * rowBytes +
                                             static_cast<std::size_t>(x) * factor * 3;
                    for (int dx = 0; dx < factor; ++dx, p += 3) sum += Luminance(p);
                }
                out[x] = static_cast<unsigned char>(sum / block);
            }
        }
        counts->Add(out, page.width);
    });
    source.Unlock(pixels);
    // every pixel with equal bands: the luminance is each band's value
    page.achromatic = factor == 1 && !coloured;
    return page;
}

}  // namespace correction
