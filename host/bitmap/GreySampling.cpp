// GreySampling.cpp - one output row of an angle turn of a grey page.
// Method: as AngleSampling.cpp for one channel. An output pixel at source
//   position (u, v) blends its four neighbours with weights from the 7-bit
//   fractions of u and v (summing to 2^14): (sum + 8192) >> 14. Along a row
//   turned by a few degrees, four output pixels mostly read columns
//   x0 .. x0 + 4 of one row pair (x0 .. x0 - 4 half a turn on; eight would
//   cross a row of the source too often): one 8-byte load a source row
//   gives all their neighbours, and SSE2 forms the four sums as neighbour
//   pairs times weight pairs (pmaddwd), the exact integers of the
//   pixel-by-pixel form. Elsewhere (a row of the source crossed, an
//   edge near, a quarter turn) each pixel is sampled alone.
// Invariants: only bytes inside the source are read.
#include "host/bitmap/GreySampling.h"
#include "host/bitmap/SampleWeights.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define KEL_GREY_INLINE inline __attribute__((always_inline))
#else
#define KEL_GREY_INLINE inline
#endif

namespace {

// One sample at 32.32 position (u, v).
KEL_GREY_INLINE unsigned char SampleGrey(const unsigned char *in, int32_t width, int32_t height, uint32_t fastColumns,
                                         uint32_t fastRows, int64_t u, int64_t v)
{
    const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
    const int32_t fx = static_cast<int32_t>(u >> 25) & 0x7F, fy = static_cast<int32_t>(v >> 25) & 0x7F;
    const int32_t gx = 128 - fx, gy = 128 - fy;
    int32_t topLeft, topRight, bottomLeft, bottomRight;
    if (static_cast<uint32_t>(x0) < fastColumns && static_cast<uint32_t>(y0) < fastRows) {
        const unsigned char *p = in + static_cast<std::size_t>(y0) * static_cast<std::size_t>(width) + x0;
        topLeft = p[0];
        topRight = p[1];
        bottomLeft = p[width];
        bottomRight = p[width + 1];
    } else if (x0 < -1 || y0 < -1 || x0 >= width || y0 >= height) {
        return 255;
    } else {
        int32_t corner[4];
        for (int k = 0; k < 4; ++k) {
            const int32_t x = x0 + (k & 1), y = y0 + (k >> 1);
            const bool inside = x >= 0 && x < width && y >= 0 && y < height;
            corner[k] = inside ? in[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] : 255;
        }
        topLeft = corner[0];
        topRight = corner[1];
        bottomLeft = corner[2];
        bottomRight = corner[3];
    }
    return static_cast<unsigned char>((topLeft * (gx * gy) + topRight * (fx * gy) + bottomLeft * (gx * fy) +
                                       bottomRight * (fx * fy) + 8192) >> 14);
}

// Neighbours x0 and x0 + 1 inside need x0 + 1 < width; row y0 + 1 inside.
uint32_t FastColumns(int32_t width) { return width > 1 ? static_cast<uint32_t>(width - 1) : 0; }
uint32_t FastRows(int32_t height) { return height > 1 ? static_cast<uint32_t>(height - 1) : 0; }

#if defined(__SSE2__)
inline __m128i Lanes(int64_t start, uint32_t step)
{
    const uint32_t low = static_cast<uint32_t>(start);
    return _mm_set_epi32(static_cast<int32_t>(low + 3 * step), static_cast<int32_t>(low + 2 * step),
                         static_cast<int32_t>(low + step), static_cast<int32_t>(low));
}

inline __m128i Reversed(__m128i lanes) { return _mm_shuffle_epi32(lanes, _MM_SHUFFLE(0, 1, 2, 3)); }

// The four output bytes (first in the lowest) of source pixels j = 0..3 of
// a row pair at p (the row below width further on), lane j of top and
// bottom holding pixel j's weight pairs. Reads bytes p .. p + 7 of both rows.
inline uint32_t BlendFour(const unsigned char *p, std::size_t width, __m128i top, __m128i bottom)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i above = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
    const __m128i below = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + width)), zero);
    // pixel j's pair (p[j], p[j + 1]) as two 16-bit lanes
    const __m128i abovePairs = _mm_unpacklo_epi16(above, _mm_srli_si128(above, 2));
    const __m128i belowPairs = _mm_unpacklo_epi16(below, _mm_srli_si128(below, 2));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(abovePairs, top), _mm_madd_epi16(belowPairs, bottom));
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(8192)), 14);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
}
#endif

}  // namespace

void ResampleGreyRowPixelwise(const unsigned char *in, int32_t width, int32_t height, unsigned char *to,
                              int32_t outWidth, int64_t u, int64_t v, int64_t du, int64_t dv)
{
    const uint32_t fastColumns = FastColumns(width), fastRows = FastRows(height);
    for (int32_t x = 0; x < outWidth; ++x, u += du, v += dv)
        to[x] = SampleGrey(in, width, height, fastColumns, fastRows, u, v);
}

#if defined(__SSE2__)
void ResampleGreyRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                     int64_t u, int64_t v, int64_t du, int64_t dv)
{
    // Three steps move x0 by three only when a step is over two thirds of a
    // pixel; a row running down the source never makes a run.
    if (RowsRunDownTheSource(du)) return ResampleGreyRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
    const uint32_t fastColumns = FastColumns(width), fastRows = FastRows(height);
    // A run's 8-byte loads reach source pixel first + 7.
    const int32_t runColumns = width - 7;
    const uint32_t du32 = static_cast<uint32_t>(du), dv32 = static_cast<uint32_t>(dv);
    const int64_t du3 = 3 * du, dv3 = 3 * dv;
    // the low words of the next four positions, stepped as u and v are
    __m128i uLanes = Lanes(u, du32), vLanes = Lanes(v, dv32);
    const __m128i uStep = _mm_set1_epi32(static_cast<int32_t>(du32)), vStep = _mm_set1_epi32(static_cast<int32_t>(dv32));
    const __m128i uSteps4 = _mm_set1_epi32(static_cast<int32_t>(4 * du32));
    const __m128i vSteps4 = _mm_set1_epi32(static_cast<int32_t>(4 * dv32));
    int32_t x = 0;
    while (x + 4 <= outWidth) {
        const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
        const int32_t x3 = static_cast<int32_t>((u + du3) >> 32), y3 = static_cast<int32_t>((v + dv3) >> 32);
        // u moves steadily by at most a pixel a step: three steps that move
        // x0 by three moved it by one each, and equal ends of v keep y0.
        const int32_t step = x3 - x0;
        const int32_t first = step == 3 ? x0 : x3;
        if (y3 == y0 && (step == 3 || step == -3) && first >= 0 && first < runColumns &&
            static_cast<uint32_t>(y0) < fastRows) {
            __m128i top, bottom;
            WeightPairs(uLanes, vLanes, &top, &bottom);
            const unsigned char *p = in + static_cast<std::size_t>(y0) * static_cast<std::size_t>(width) + first;
            // going back, source pixel j is output pixel 3 - j
            const uint32_t four = step == 3 ? BlendFour(p, static_cast<std::size_t>(width), top, bottom)
                                            : __builtin_bswap32(BlendFour(p, static_cast<std::size_t>(width),
                                                                          Reversed(top), Reversed(bottom)));
            std::memcpy(to + x, &four, 4);
            x += 4;
            u += 4 * du;
            v += 4 * dv;
            uLanes = _mm_add_epi32(uLanes, uSteps4);
            vLanes = _mm_add_epi32(vLanes, vSteps4);
            continue;
        }
        to[x] = SampleGrey(in, width, height, fastColumns, fastRows, u, v);
        ++x;
        u += du;
        v += dv;
        uLanes = _mm_add_epi32(uLanes, uStep);
        vLanes = _mm_add_epi32(vLanes, vStep);
    }
    for (; x < outWidth; ++x, u += du, v += dv) to[x] = SampleGrey(in, width, height, fastColumns, fastRows, u, v);
}
#else
void ResampleGreyRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                     int64_t u, int64_t v, int64_t du, int64_t dv)
{
    ResampleGreyRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
}
#endif
