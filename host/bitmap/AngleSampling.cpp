// AngleSampling.cpp - one output row of an angle turn, sampled bilinearly.
// Method: an output pixel at source position (u, v) blends its four
//   neighbours (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1) with
//   weights from the 7-bit fractions of u and v, which sum to 2^14: each
//   channel is (sum of sample * weight + 8192) >> 14, in integers.
//   A turn by a few degrees steps u by just under one pixel and v by a
//   little, so four output pixels in a row mostly read columns x0 .. x0 + 4 of
//   one row pair (x0 + 4 .. x0 going back, half a turn on): one 16-byte load
//   a source row gives all four pixels' neighbours, and SSE2 blends the
//   twelve channels at once. Where the four do not lie so (a row of the
//   source crossed, a column read twice, an edge near, a quarter turn), each
//   pixel is sampled alone.
// Invariants: the same integer sums as the pixel-by-pixel form for every
//   pixel, whatever path it takes (the weights are 16-bit, the products and
//   sums exact in 32 bits); only bytes inside the source are read.
#include "host/bitmap/AngleSampling.h"
#include "host/bitmap/SampleWeights.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-pixel steps must sit inside the row loops: a call a pixel costs a
// third of a turn's time.
#if defined(__GNUC__)
#define KEL_SAMPLE_INLINE inline __attribute__((always_inline))
#else
#define KEL_SAMPLE_INLINE inline
#endif

namespace {

// Bilinear weights of one sample: the 7-bit fractions of its position give
// four weights that sum to 2^14, each small enough for a 16-bit lane.
struct SampleWeights {
    int32_t topLeft, topRight, bottomLeft, bottomRight;
};

KEL_SAMPLE_INLINE SampleWeights WeightsAt(int64_t u, int64_t v)
{
    const int32_t fx = static_cast<int32_t>(u >> 25) & 0x7F, fy = static_cast<int32_t>(v >> 25) & 0x7F;
    const int32_t gx = 128 - fx, gy = 128 - fy;
    return {gx * gy, fx * gy, gx * fy, fx * fy};
}

KEL_SAMPLE_INLINE unsigned char Blend(int32_t topLeft, int32_t topRight, int32_t bottomLeft, int32_t bottomRight,
                           const SampleWeights &w)
{
    return static_cast<unsigned char>((topLeft * w.topLeft + topRight * w.topRight + bottomLeft * w.bottomLeft +
                                       bottomRight * w.bottomRight + 8192) >> 14);
}

// One sample near or across the source's edge at 32.32 position (u, v);
// neighbours outside the source count as white.
void SampleEdge(const unsigned char *in, int32_t width, int32_t height, std::size_t inRow, int64_t u, int64_t v,
                unsigned char *to)
{
    const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
    static const unsigned char white[3] = {255, 255, 255};
    const unsigned char *corner[4];
    for (int k = 0; k < 4; ++k) {
        const int32_t x = x0 + (k & 1), y = y0 + (k >> 1);
        const bool inside = x >= 0 && x < width && y >= 0 && y < height;
        corner[k] = inside ? in + static_cast<std::size_t>(y) * inRow + static_cast<std::size_t>(x) * 3 : white;
    }
    const SampleWeights w = WeightsAt(u, v);
    for (int c = 0; c < 3; ++c) to[c] = Blend(corner[0][c], corner[1][c], corner[2][c], corner[3][c], w);
}

#if defined(__SSE2__)
inline __m128i LoadWord(const unsigned char *bytes)
{
    int32_t word;
    std::memcpy(&word, bytes, 4);
    return _mm_cvtsi32_si128(word);
}

// The same sum as Blend for the three channels at once: the neighbours of
// each row are interleaved as 16-bit pairs and multiplied by their weight
// pair (pmaddwd), so every product and sum is the exact integer Blend forms.
KEL_SAMPLE_INLINE void SampleInside(const unsigned char *p, std::size_t inRow, const SampleWeights &w, unsigned char *to)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i topWeights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w.topRight) << 16) |
                                                                   static_cast<uint32_t>(w.topLeft)));
    const __m128i bottomWeights = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(w.bottomRight) << 16) | static_cast<uint32_t>(w.bottomLeft)));
    const unsigned char *q = p + inRow;
    const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi8(LoadWord(p), LoadWord(p + 3)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi8(LoadWord(q), LoadWord(q + 3)), zero);
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(top, topWeights), _mm_madd_epi16(bottom, bottomWeights));
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(8192)), 14);
    sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
    const uint32_t rgb = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
    to[0] = static_cast<unsigned char>(rgb);
    to[1] = static_cast<unsigned char>(rgb >> 8);
    to[2] = static_cast<unsigned char>(rgb >> 16);
}

// The twelve channels of four neighbouring source pixels j = 0..3 of one
// row (bytes 0..14 of row, three a pixel) as (sample i, sample i + 3) pairs,
// i = 0..11, in three vectors of four 32-bit lanes.
inline void RowPairs(__m128i row, __m128i pairs[3])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i next = _mm_srli_si128(row, 3);  // byte i holds byte i + 3
    const __m128i low = _mm_unpacklo_epi8(row, zero), high = _mm_unpackhi_epi8(row, zero);
    const __m128i nextLow = _mm_unpacklo_epi8(next, zero), nextHigh = _mm_unpackhi_epi8(next, zero);
    pairs[0] = _mm_unpacklo_epi16(low, nextLow);
    pairs[1] = _mm_unpackhi_epi16(low, nextLow);
    pairs[2] = _mm_unpacklo_epi16(high, nextHigh);
}

// The weight pairs of four pixels at 32.32 positions u + k * du, v + k * dv
// (k = 0..3, lane k; uSteps and vSteps hold k * du and k * dv's low words).
inline void FourWeights(int64_t u, int64_t v, __m128i uSteps, __m128i vSteps, __m128i *top, __m128i *bottom)
{
    WeightPairs(_mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(u))), uSteps),
                _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(v))), vSteps), top, bottom);
}

// Lane picks across two vectors of 32-bit lanes (shufps): lanes 0 and 1 of
// a, lanes 2 and 3 of b, as _MM_SHUFFLE names them.
template <int Picks>
inline __m128i Pick(__m128i a, __m128i b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), Picks));
}

// The channel sums of four pixels A B C D (three a pixel, sums[0] = A0 A1 A2
// B0, sums[1] = B1 B2 C0 C1, sums[2] = C2 D0 D1 D2) in the order D C B A.
inline void BackToFront(__m128i sums[3])
{
    const __m128i s0 = sums[0], s1 = sums[1], s2 = sums[2];
    sums[0] = Pick<_MM_SHUFFLE(2, 0, 2, 1)>(s2, Pick<_MM_SHUFFLE(2, 2, 3, 3)>(s2, s1));  // D0 D1 D2 C0
    sums[1] = Pick<_MM_SHUFFLE(2, 0, 2, 0)>(Pick<_MM_SHUFFLE(0, 0, 3, 3)>(s1, s2),
                                            Pick<_MM_SHUFFLE(0, 0, 3, 3)>(s0, s1));      // C1 C2 B0 B1
    sums[2] = Pick<_MM_SHUFFLE(2, 1, 2, 0)>(Pick<_MM_SHUFFLE(0, 0, 1, 1)>(s1, s0), s0);  // B2 A0 A1 A2
}

// Blends the four pixels whose top-left neighbours are source pixels
// p, p + 3, p + 6, p + 9 (bytes; the row below inRow further on); lane j of
// top and bottom holds the weight pairs of the pixel at p + 3j. Writes their
// twelve bytes to out[0..11] in that order, or in the opposite order of the
// pixels when Back (a row that runs back along the source). Reads bytes
// p .. p + 15 of both rows.
template <bool Back>
inline void BlendFour(const unsigned char *p, std::size_t inRow, __m128i top, __m128i bottom, unsigned char *out)
{
    __m128i above[3], below[3];
    RowPairs(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), above);
    RowPairs(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + inRow)), below);
    // channel i belongs to pixel i / 3: lanes 0-3 to pixels 0 0 0 1, 4-7 to
    // 1 1 2 2, 8-11 to 2 3 3 3
    const __m128i topWeights[3] = {_mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 0, 0)),
                                   _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 2, 1, 1)),
                                   _mm_shuffle_epi32(top, _MM_SHUFFLE(3, 3, 3, 2))};
    const __m128i bottomWeights[3] = {_mm_shuffle_epi32(bottom, _MM_SHUFFLE(1, 0, 0, 0)),
                                      _mm_shuffle_epi32(bottom, _MM_SHUFFLE(2, 2, 1, 1)),
                                      _mm_shuffle_epi32(bottom, _MM_SHUFFLE(3, 3, 3, 2))};
    const __m128i half = _mm_set1_epi32(8192);
    __m128i sum[3];
    for (int g = 0; g < 3; ++g) {
        sum[g] = _mm_add_epi32(_mm_madd_epi16(above[g], topWeights[g]), _mm_madd_epi16(below[g], bottomWeights[g]));
        sum[g] = _mm_srli_epi32(_mm_add_epi32(sum[g], half), 14);
    }
    if (Back) BackToFront(sum);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum[0], sum[1]), _mm_packs_epi32(sum[2], sum[2]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), bytes);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(out + 8, &last, 4);
}

#else
KEL_SAMPLE_INLINE void SampleInside(const unsigned char *p, std::size_t inRow, const SampleWeights &w, unsigned char *to)
{
    const unsigned char *q = p + inRow;
    for (int c = 0; c < 3; ++c) to[c] = Blend(p[c], p[c + 3], q[c], q[c + 3], w);
}
#endif

// One pixel alone: inside (4-byte words at x0 and x0 + 1 need x0 + 2 inside
// the row, fastColumns = width - 2, and row y0 + 1 inside the page,
// fastRows = height - 1), outside, or at the edge.
KEL_SAMPLE_INLINE void SamplePixel(const unsigned char *in, int32_t width, int32_t height, std::size_t inRow,
                                   uint32_t fastColumns, uint32_t fastRows, int64_t u, int64_t v,
                                   unsigned char *to)
{
    const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
    if (static_cast<uint32_t>(x0) < fastColumns && static_cast<uint32_t>(y0) < fastRows) {
        const unsigned char *p = in + static_cast<std::size_t>(y0) * inRow + static_cast<std::size_t>(x0) * 3;
        SampleInside(p, inRow, WeightsAt(u, v), to);
    } else if (x0 < -1 || y0 < -1 || x0 >= width || y0 >= height) {
        to[0] = to[1] = to[2] = 255;
    } else {
        SampleEdge(in, width, height, inRow, u, v, to);
    }
}

uint32_t FastColumns(int32_t width) { return width > 2 ? static_cast<uint32_t>(width - 2) : 0; }

}  // namespace

void ResampleRowPixelwise(const unsigned char *in, int32_t width, int32_t height, unsigned char *to,
                          int32_t outWidth, int64_t u, int64_t v, int64_t du, int64_t dv)
{
    const std::size_t inRow = static_cast<std::size_t>(width) * 3;
    const uint32_t fastColumns = FastColumns(width), fastRows = static_cast<uint32_t>(height - 1);
    for (int32_t x = 0; x < outWidth; ++x, to += 3, u += du, v += dv)
        SamplePixel(in, width, height, inRow, fastColumns, fastRows, u, v, to);
}

#if defined(__SSE2__)
void ResampleRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                 int64_t u, int64_t v, int64_t du, int64_t dv)
{
    // Three steps move x0 by three only when a step is over two thirds of a
    // pixel: a row running down the source (a quarter turn and a few
    // degrees) never makes a run.
    if (RowsRunDownTheSource(du)) return ResampleRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
    const std::size_t inRow = static_cast<std::size_t>(width) * 3;
    // A run's 16-byte loads reach source pixel x + 5 from its first, x: so
    // x + 6 <= width; row y0 + 1 is read too.
    const int32_t runColumns = width - 5;
    const uint32_t runRows = static_cast<uint32_t>(height - 1);
    const uint32_t fastColumns = FastColumns(width), fastRows = runRows;
    const uint32_t du32 = static_cast<uint32_t>(du), dv32 = static_cast<uint32_t>(dv);
    const __m128i uSteps = _mm_set_epi32(static_cast<int32_t>(3 * du32), static_cast<int32_t>(2 * du32),
                                         static_cast<int32_t>(du32), 0);
    const __m128i vSteps = _mm_set_epi32(static_cast<int32_t>(3 * dv32), static_cast<int32_t>(2 * dv32),
                                         static_cast<int32_t>(dv32), 0);
    const int64_t du3 = 3 * du, dv3 = 3 * dv;
    int32_t x = 0;
    while (x + 4 <= outWidth) {
        const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
        const int32_t x3 = static_cast<int32_t>((u + du3) >> 32), y3 = static_cast<int32_t>((v + dv3) >> 32);
        // u moves steadily: three steps that move x0 by three (or back by
        // three) moved it by one each, and equal ends of v keep y0.
        const int32_t step = x3 - x0;
        const int32_t first = step == 3 ? x0 : x3;  // the run's leftmost source column
        if (y3 == y0 && (step == 3 || step == -3) && first >= 0 && first < runColumns &&
            static_cast<uint32_t>(y0) < runRows) {
            __m128i top, bottom;
            FourWeights(u, v, uSteps, vSteps, &top, &bottom);
            const unsigned char *p = in + static_cast<std::size_t>(y0) * inRow + static_cast<std::size_t>(first) * 3;
            if (step == 3) {
                BlendFour<false>(p, inRow, top, bottom, to);
            } else {  // going back: the source's leftmost pixel is the fourth output pixel
                BlendFour<true>(p, inRow, _mm_shuffle_epi32(top, _MM_SHUFFLE(0, 1, 2, 3)),
                                _mm_shuffle_epi32(bottom, _MM_SHUFFLE(0, 1, 2, 3)), to);
            }
            x += 4;
            to += 12;
            u += 4 * du;
            v += 4 * dv;
            continue;
        }
        SamplePixel(in, width, height, inRow, fastColumns, fastRows, u, v, to);
        ++x;
        to += 3;
        u += du;
        v += dv;
    }
    for (; x < outWidth; ++x, to += 3, u += du, v += dv)
        SamplePixel(in, width, height, inRow, fastColumns, fastRows, u, v, to);
}
#else
void ResampleRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                 int64_t u, int64_t v, int64_t du, int64_t dv)
{
    ResampleRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
}
#endif
