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
//   Where the processor has AVX-512 with byte permutes (VBMI), sixteen
//   output pixels (eight on a steeper turn) are taken at once wherever
//   they lie inside the source, across rows of it too: the 32 bytes from
//   their first column of each of the (at most five) source rows they
//   touch are loaded, every pixel's neighbour pair picked out of each row
//   by one permute, and each pixel's own row pair chosen by lane; then the
//   same pairs times weight pairs (vpmaddwd), the same integers again; a
//   block whose neighbours all lie outside the source is white at once.
//   A 10-degree turn of an A4 page: 7.0 ms against 22.9 (1.3 degrees: 5.9
//   against 9.2), the same bytes.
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

#if KEL_SAMPLE_WIDE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 32 bytes of a row from p, of which room lie inside it (a masked load,
// slow on some processors, only where the row ends sooner).
KEL_WIDE_TARGET KEL_GREY_INLINE __m256i LoadGreyRow(const unsigned char *p, int32_t room, __mmask32 readable)
{
    return room >= 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)) : _mm256_maskz_loadu_epi8(readable, p);
}

// Output pixels 0 .. lanes - 1 at (u, v) + j (du, dv), when all four
// neighbours of each lie inside the source; false, nothing written,
// otherwise. Positions move steadily, so the first and the last pixel
// bound every other one's column and row.
KEL_WIDE_TARGET KEL_GREY_INLINE bool BlendWide(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int64_t u,
                               int64_t v, int64_t du, int64_t dv, int32_t lanes)
{
    const int32_t xa = static_cast<int32_t>(u >> 32), xb = static_cast<int32_t>((u + (lanes - 1) * du) >> 32);
    const int32_t ya = static_cast<int32_t>(v >> 32), yb = static_cast<int32_t>((v + (lanes - 1) * dv) >> 32);
    const int32_t xMin = xa < xb ? xa : xb, xMax = xa < xb ? xb : xa;
    const int32_t yMin = ya < yb ? ya : yb, yMax = ya < yb ? yb : ya;
    if (xMax < -1 || xMin >= width || yMax < -1 || yMin >= height) {
        // every pixel's neighbours lie outside, on one side of the source
        _mm_mask_storeu_epi8(to, static_cast<__mmask16>((1u << lanes) - 1), _mm_set1_epi8(static_cast<char>(255)));
        return true;
    }
    if (xMin < 0 || xMax >= width - 1 || yMin < 0 || yMax >= height - 1 || xMax - xMin > 30 || yMax - yMin > 3)
        return false;
    __m512i x, ux, y, vy;
    WidePositions(u, du, &x, &ux);
    WidePositions(v, dv, &y, &vy);
    // byte k of each row read is source column xMin + k; lane j's pair is
    // columns x0 and x0 + 1 (lanes past the block pick anything: unstored)
    const __m512i column = _mm512_sub_epi32(x, _mm512_set1_epi32(xMin));
    const __m256i pairAt = _mm512_cvtepi32_epi16(
        _mm512_or_si512(column, _mm512_slli_epi32(_mm512_add_epi32(column, _mm512_set1_epi32(1)), 8)));
    const __m512i row = _mm512_sub_epi32(y, _mm512_set1_epi32(yMin));
    const __mmask16 below1 = _mm512_cmpge_epi32_mask(row, _mm512_set1_epi32(1));
    const __mmask16 below2 = _mm512_cmpge_epi32_mask(row, _mm512_set1_epi32(2));
    const __mmask16 below3 = _mm512_cmpge_epi32_mask(row, _mm512_set1_epi32(3));
    const int32_t room = width - xMin;  // bytes of a row from xMin on
    const __mmask32 readable = room >= 32 ? ~__mmask32(0) : (__mmask32(1) << room) - 1;
    const unsigned char *first = in + static_cast<std::size_t>(yMin) * static_cast<std::size_t>(width) + xMin;
    const std::size_t stride = static_cast<std::size_t>(width);
    // rows yMin .. yMin + 4, the last ones only where the source has them
    // (a row past the block's own is never chosen)
    const int32_t last = height - 1 - yMin;  // >= 1
    const __m256i pairs0 = _mm256_permutexvar_epi8(pairAt, LoadGreyRow(first, room, readable));
    const __m256i pairs1 = _mm256_permutexvar_epi8(pairAt, LoadGreyRow(first + stride, room, readable));
    const __m256i pairs2 = _mm256_permutexvar_epi8(
        pairAt, LoadGreyRow(first + stride * static_cast<std::size_t>(last < 2 ? last : 2), room, readable));
    const __m256i pairs3 = _mm256_permutexvar_epi8(
        pairAt, LoadGreyRow(first + stride * static_cast<std::size_t>(last < 3 ? last : 3), room, readable));
    const __m256i pairs4 = _mm256_permutexvar_epi8(
        pairAt, LoadGreyRow(first + stride * static_cast<std::size_t>(last < 4 ? last : 4), room, readable));
    __m256i top = _mm256_mask_blend_epi16(below1, pairs0, pairs1);
    top = _mm256_mask_blend_epi16(below2, top, pairs2);
    top = _mm256_mask_blend_epi16(below3, top, pairs3);
    __m256i bottom = _mm256_mask_blend_epi16(below1, pairs1, pairs2);
    bottom = _mm256_mask_blend_epi16(below2, bottom, pairs3);
    bottom = _mm256_mask_blend_epi16(below3, bottom, pairs4);
    __m512i topWeights, bottomWeights;
    WideWeightPairs(ux, vy, &topWeights, &bottomWeights);
    __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(_mm512_cvtepu8_epi16(top), topWeights),
                                   _mm512_madd_epi16(_mm512_cvtepu8_epi16(bottom), bottomWeights));
    sum = _mm512_srli_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(8192)), 14);
    _mm_mask_storeu_epi8(to, static_cast<__mmask16>((1u << lanes) - 1), _mm512_cvtepi32_epi8(sum));
    return true;
}
#pragma GCC diagnostic pop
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
namespace {

// The four-at-a-time walk along one row: its state, and one step of it
// (four pixels of one source row pair, or one pixel alone).
struct RowWalk {
    const unsigned char *in;
    int32_t width, height;
    unsigned char *to;
    int64_t u, v, du, dv;
    uint32_t fastColumns, fastRows;
    int32_t runColumns;  // a run's 8-byte loads reach source pixel first + 7
    // the low words of the next four positions, stepped as u and v are
    __m128i uLanes, vLanes, uStep, vStep, uSteps4, vSteps4;

    KEL_GREY_INLINE RowWalk(const unsigned char *source, int32_t w, int32_t h, unsigned char *row, int64_t u0,
                            int64_t v0, int64_t stepU, int64_t stepV)
        : in(source), width(w), height(h), to(row), u(u0), v(v0), du(stepU), dv(stepV),
          fastColumns(FastColumns(w)), fastRows(FastRows(h)), runColumns(w - 7)
    {
        const uint32_t du32 = static_cast<uint32_t>(du), dv32 = static_cast<uint32_t>(dv);
        uLanes = Lanes(u, du32);
        vLanes = Lanes(v, dv32);
        uStep = _mm_set1_epi32(static_cast<int32_t>(du32));
        vStep = _mm_set1_epi32(static_cast<int32_t>(dv32));
        uSteps4 = _mm_set1_epi32(static_cast<int32_t>(4 * du32));
        vSteps4 = _mm_set1_epi32(static_cast<int32_t>(4 * dv32));
    }

    // Moves on by n pixels; uSteps and vSteps hold n steps' low words.
    KEL_GREY_INLINE void Advance(int32_t n, __m128i uSteps, __m128i vSteps)
    {
        u += n * du;
        v += n * dv;
        uLanes = _mm_add_epi32(uLanes, uSteps);
        vLanes = _mm_add_epi32(vLanes, vSteps);
    }

    // Writes output pixel x and perhaps the three after it (x + 4 <= the
    // row's width); gives how many.
    KEL_GREY_INLINE int32_t Step(int32_t x)
    {
        const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
        const int32_t x3 = static_cast<int32_t>((u + 3 * du) >> 32), y3 = static_cast<int32_t>((v + 3 * dv) >> 32);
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
            Advance(4, uSteps4, vSteps4);
            return 4;
        }
        to[x] = SampleGrey(in, width, height, fastColumns, fastRows, u, v);
        Advance(1, uStep, vStep);
        return 1;
    }

    // Pixels x .. outWidth - 1 one by one.
    KEL_GREY_INLINE void Finish(int32_t x, int32_t outWidth)
    {
        for (; x < outWidth; ++x, u += du, v += dv) to[x] = SampleGrey(in, width, height, fastColumns, fastRows, u, v);
    }
};

#if KEL_SAMPLE_WIDE
// The row as ResampleGreyRow walks it, with wide blocks of lanes pixels
// wherever they fit.
KEL_WIDE_TARGET void ResampleGreyRowWide(const unsigned char *in, int32_t width, int32_t height, unsigned char *to,
                                         int32_t outWidth, int64_t u, int64_t v, int64_t du, int64_t dv,
                                         int32_t lanes)
{
    RowWalk walk(in, width, height, to, u, v, du, dv);
    const __m128i uSteps = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(lanes) * static_cast<uint32_t>(du)));
    const __m128i vSteps = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(lanes) * static_cast<uint32_t>(dv)));
    int32_t x = 0;
    while (x + 4 <= outWidth) {
        if (x + lanes <= outWidth && BlendWide(in, width, height, to + x, walk.u, walk.v, du, dv, lanes)) {
            walk.Advance(lanes, uSteps, vSteps);
            x += lanes;
            continue;
        }
        x += walk.Step(x);
    }
    walk.Finish(x, outWidth);
}
#endif

}  // namespace

void ResampleGreyRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                     int64_t u, int64_t v, int64_t du, int64_t dv)
{
    // Three steps move x0 by three only when a step is over two thirds of a
    // pixel; a row running down the source never makes a run.
    if (RowsRunDownTheSource(du)) return ResampleGreyRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
#if KEL_SAMPLE_WIDE
    if (HaveWideSampling()) {
        const int32_t lanes = WideLanes(dv);
        if (lanes != 0) return ResampleGreyRowWide(in, width, height, to, outWidth, u, v, du, dv, lanes);
    }
#endif
    RowWalk walk(in, width, height, to, u, v, du, dv);
    int32_t x = 0;
    while (x + 4 <= outWidth) x += walk.Step(x);
    walk.Finish(x, outWidth);
}
#else
void ResampleGreyRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                     int64_t u, int64_t v, int64_t du, int64_t dv)
{
    ResampleGreyRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
}
#endif
