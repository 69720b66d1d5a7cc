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
//   pixel is sampled alone. Where the processor has AVX-512 with byte
//   permutes (VBMI), sixteen output pixels (eight on a steeper turn, up to
//   some 25 degrees) are taken at once wherever they lie inside the source,
//   across its rows too: 64 bytes from their first column of each of the
//   (at most five) source rows they touch, each channel value's neighbour
//   pair picked out of each row by a permute and its pixel's row pair
//   chosen by lane, then the same pairs times weight pairs (vpmaddwd); a
//   block wholly outside the source is white at once. An A4 page turned
//   10.3 degrees: 20.2 ms against 32.1 on one thread, a half turn and 1.3
//   18.3 against 24.3; at 1.3 degrees no faster (its time is the loads).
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

#if KEL_SAMPLE_WIDE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Channel value m = 3 j + c of a block (m = 0 .. 47) belongs to pixel j:
// the word of each value's pixel (wordOf, values 0-31 and 32-63; past 47
// any), its channel (channelOf) and, per group of sixteen values, the
// dword of its pixel (dwordOf).
alignas(64) const int16_t wordOfFirst[32] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,
                                             5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10};
alignas(64) const int16_t wordOfSecond[32] = {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15,
                                              15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};
alignas(64) const int16_t channelOf[64] = {
    0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1,
    2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(64) const int32_t dwordOf[3][16] = {{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
                                            {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
                                            {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};

// The byte pairs (b, b + 3) to pick for 32 channel values, b their byte in
// the rows read, and the lanes whose pixel lies 1, 2, 3 rows below the first.
KEL_WIDE_TARGET KEL_SAMPLE_INLINE void ChannelPairs(__m512i columnWords, __m512i rowWords, __m512i wordOf,
                                                        __m512i channels, __m512i *pairAt, __mmask32 below[3])
{
    const __m512i b = _mm512_add_epi16(_mm512_permutexvar_epi16(wordOf, columnWords), channels);
    *pairAt = _mm512_or_si512(b, _mm512_slli_epi16(_mm512_add_epi16(b, _mm512_set1_epi16(3)), 8));
    const __m512i r = _mm512_permutexvar_epi16(wordOf, rowWords);
    below[0] = _mm512_cmpge_epi16_mask(r, _mm512_set1_epi16(1));
    below[1] = _mm512_cmpge_epi16_mask(r, _mm512_set1_epi16(2));
    below[2] = _mm512_cmpge_epi16_mask(r, _mm512_set1_epi16(3));
}

// 64 bytes of a row from p, of which room lie inside it (a masked load,
// slow on some processors, only where the row ends sooner).
KEL_WIDE_TARGET KEL_SAMPLE_INLINE __m512i LoadRow(const unsigned char *p, int32_t room, __mmask64 readable)
{
    return room >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(readable, p);
}

// Channel values base .. base + 15 from their top and bottom pairs (16
// words each), stored at to + base (no further than bytes).
KEL_WIDE_TARGET KEL_SAMPLE_INLINE void StoreSixteen(__m256i top, __m256i bottom, __m512i topWeights,
                                                        __m512i bottomWeights, int32_t base, int32_t bytes,
                                                        unsigned char *to)
{
    const __m512i owner = _mm512_load_si512(dwordOf[base / 16]);
    __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(_mm512_cvtepu8_epi16(top), _mm512_permutexvar_epi32(owner, topWeights)),
                                   _mm512_madd_epi16(_mm512_cvtepu8_epi16(bottom), _mm512_permutexvar_epi32(owner, bottomWeights)));
    sum = _mm512_srli_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(8192)), 14);
    const int32_t count = bytes - base < 16 ? bytes - base : 16;
    _mm_mask_storeu_epi8(to + base, static_cast<__mmask16>((1u << count) - 1), _mm512_cvtepi32_epi8(sum));
}

// Output pixels 0 .. lanes - 1 at (u, v) + j (du, dv), three bytes each,
// when all four neighbours of each lie inside the source; false, nothing
// written, otherwise. Channel value m = 3 j + c of the block blends bytes
// 3 x0 + c and 3 x0 + c + 3 of its pixel's row pair, picked by permutes out
// of the 64 bytes of each source row from the block's first column.
KEL_WIDE_TARGET KEL_SAMPLE_INLINE bool BlendWideRgb(const unsigned char *in, int32_t width, int32_t height,
                                                        unsigned char *to, int64_t u, int64_t v, int64_t du,
                                                        int64_t dv, int32_t lanes)
{
    const int32_t xa = static_cast<int32_t>(u >> 32), xb = static_cast<int32_t>((u + (lanes - 1) * du) >> 32);
    const int32_t ya = static_cast<int32_t>(v >> 32), yb = static_cast<int32_t>((v + (lanes - 1) * dv) >> 32);
    const int32_t xMin = xa < xb ? xa : xb, xMax = xa < xb ? xb : xa;
    const int32_t yMin = ya < yb ? ya : yb, yMax = ya < yb ? yb : ya;
    const int32_t bytes = 3 * lanes;
    if (xMax < -1 || xMin >= width || yMax < -1 || yMin >= height) {
        // every pixel's neighbours lie outside, on one side of the source
        const __m512i white = _mm512_set1_epi8(static_cast<char>(255));
        _mm512_mask_storeu_epi8(to, (~__mmask64(0)) >> (64 - bytes), white);
        return true;
    }
    if (xMin < 0 || xMax >= width - 1 || yMin < 0 || yMax >= height - 1 || xMax - xMin > 19 || yMax - yMin > 3)
        return false;
    __m512i x, ux, y, vy;
    WidePositions(u, du, &x, &ux);
    WidePositions(v, dv, &y, &vy);
    // lane j's first byte in the rows read, and the pair (b, b + 3) of
    // channel value m as the two bytes of word m
    const __m512i column = _mm512_mullo_epi32(_mm512_sub_epi32(x, _mm512_set1_epi32(xMin)), _mm512_set1_epi32(3));
    const __m512i columnWords = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(column));
    const __m512i rowWords =
        _mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_sub_epi32(y, _mm512_set1_epi32(yMin))));
    __m512i pairAt0, pairAt1;
    __mmask32 below0[3], below1[3];
    ChannelPairs(columnWords, rowWords, _mm512_load_si512(wordOfFirst), _mm512_load_si512(channelOf), &pairAt0, below0);
    ChannelPairs(columnWords, rowWords, _mm512_load_si512(wordOfSecond), _mm512_load_si512(channelOf + 32), &pairAt1,
                 below1);
    const std::size_t inRow = static_cast<std::size_t>(width) * 3;
    const unsigned char *first = in + static_cast<std::size_t>(yMin) * inRow + static_cast<std::size_t>(xMin) * 3;
    const int32_t room = 3 * (width - xMin);  // bytes of a row from xMin on
    const __mmask64 readable = room >= 64 ? ~__mmask64(0) : (__mmask64(1) << room) - 1;
    const int32_t last = height - 1 - yMin;  // >= 1; rows past the block's own are never chosen
    const __m512i rows0 = LoadRow(first, room, readable);
    const __m512i rows1 = LoadRow(first + inRow, room, readable);
    const __m512i rows2 = LoadRow(first + inRow * static_cast<std::size_t>(last < 2 ? last : 2), room, readable);
    const __m512i rows3 = LoadRow(first + inRow * static_cast<std::size_t>(last < 3 ? last : 3), room, readable);
    const __m512i rows4 = LoadRow(first + inRow * static_cast<std::size_t>(last < 4 ? last : 4), room, readable);
    __m512i topWeights, bottomWeights;
    WideWeightPairs(ux, vy, &topWeights, &bottomWeights);
    for (int32_t h = 0; h < 2; ++h) {
        const __m512i at = h == 0 ? pairAt0 : pairAt1;
        const __mmask32 b1 = h == 0 ? below0[0] : below1[0], b2 = h == 0 ? below0[1] : below1[1];
        const __mmask32 b3 = h == 0 ? below0[2] : below1[2];
        const __m512i pick0 = _mm512_permutexvar_epi8(at, rows0), pick1 = _mm512_permutexvar_epi8(at, rows1);
        const __m512i pick2 = _mm512_permutexvar_epi8(at, rows2), pick3 = _mm512_permutexvar_epi8(at, rows3);
        const __m512i pick4 = _mm512_permutexvar_epi8(at, rows4);
        __m512i top = _mm512_mask_blend_epi16(b1, pick0, pick1);
        top = _mm512_mask_blend_epi16(b2, top, pick2);
        top = _mm512_mask_blend_epi16(b3, top, pick3);
        __m512i bottom = _mm512_mask_blend_epi16(b1, pick1, pick2);
        bottom = _mm512_mask_blend_epi16(b2, bottom, pick3);
        bottom = _mm512_mask_blend_epi16(b3, bottom, pick4);
        StoreSixteen(_mm512_castsi512_si256(top), _mm512_castsi512_si256(bottom), topWeights, bottomWeights,
                     32 * h, bytes, to);
        if (32 * h + 16 < bytes)
            StoreSixteen(_mm512_extracti64x4_epi64(top, 1), _mm512_extracti64x4_epi64(bottom, 1), topWeights,
                         bottomWeights, 32 * h + 16, bytes, to);
        if (bytes <= 32) break;
    }
    return true;
}
#pragma GCC diagnostic pop
#endif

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
namespace {

// The four-at-a-time walk along one row: its state, and one step of it
// (four pixels of one source row pair, or one pixel alone).
struct RowWalk {
    const unsigned char *in;
    int32_t width, height;
    std::size_t inRow;
    int64_t u, v, du, dv;
    // A run's 16-byte loads reach source pixel x + 5 from its first, x: so
    // x + 6 <= width; row y0 + 1 is read too.
    int32_t runColumns;
    uint32_t runRows, fastColumns, fastRows;
    __m128i uSteps, vSteps;  // k * du and k * dv's low words, lane k

    KEL_SAMPLE_INLINE RowWalk(const unsigned char *source, int32_t w, int32_t h, int64_t u0, int64_t v0,
                              int64_t stepU, int64_t stepV)
        : in(source), width(w), height(h), inRow(static_cast<std::size_t>(w) * 3), u(u0), v(v0), du(stepU),
          dv(stepV), runColumns(w - 5), runRows(static_cast<uint32_t>(h - 1)), fastColumns(FastColumns(w)),
          fastRows(static_cast<uint32_t>(h - 1))
    {
        const uint32_t du32 = static_cast<uint32_t>(du), dv32 = static_cast<uint32_t>(dv);
        uSteps = _mm_set_epi32(static_cast<int32_t>(3 * du32), static_cast<int32_t>(2 * du32),
                               static_cast<int32_t>(du32), 0);
        vSteps = _mm_set_epi32(static_cast<int32_t>(3 * dv32), static_cast<int32_t>(2 * dv32),
                               static_cast<int32_t>(dv32), 0);
    }

    // Writes the output pixel at to and perhaps the three after it (four
    // more must fit the row); gives how many.
    KEL_SAMPLE_INLINE int32_t Step(unsigned char *to)
    {
        const int32_t x0 = static_cast<int32_t>(u >> 32), y0 = static_cast<int32_t>(v >> 32);
        const int32_t x3 = static_cast<int32_t>((u + 3 * du) >> 32), y3 = static_cast<int32_t>((v + 3 * dv) >> 32);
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
            u += 4 * du;
            v += 4 * dv;
            return 4;
        }
        SamplePixel(in, width, height, inRow, fastColumns, fastRows, u, v, to);
        u += du;
        v += dv;
        return 1;
    }

    // Pixels x .. outWidth - 1 one by one, from to on.
    KEL_SAMPLE_INLINE void Finish(int32_t x, int32_t outWidth, unsigned char *to)
    {
        for (; x < outWidth; ++x, to += 3, u += du, v += dv)
            SamplePixel(in, width, height, inRow, fastColumns, fastRows, u, v, to);
    }
};

#if KEL_SAMPLE_WIDE
// The row as ResampleRow walks it, with wide blocks of lanes pixels
// wherever they fit.
KEL_WIDE_TARGET void ResampleRowWide(const unsigned char *in, int32_t width, int32_t height, unsigned char *to,
                                         int32_t outWidth, int64_t u, int64_t v, int64_t du, int64_t dv,
                                         int32_t lanes)
{
    RowWalk walk(in, width, height, u, v, du, dv);
    int32_t x = 0;
    while (x + 4 <= outWidth) {
        if (x + lanes <= outWidth && BlendWideRgb(in, width, height, to, walk.u, walk.v, du, dv, lanes)) {
            walk.u += lanes * du;
            walk.v += lanes * dv;
            x += lanes;
            to += 3 * lanes;
            continue;
        }
        const int32_t done = walk.Step(to);
        x += done;
        to += 3 * done;
    }
    walk.Finish(x, outWidth, to);
}
#endif

}  // namespace

void ResampleRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                 int64_t u, int64_t v, int64_t du, int64_t dv)
{
    // Three steps move x0 by three only when a step is over two thirds of a
    // pixel: a row running down the source (a quarter turn and a few
    // degrees) never makes a run.
    if (RowsRunDownTheSource(du)) return ResampleRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
#if KEL_SAMPLE_WIDE
    if (HaveWideSampling()) {
        const int32_t lanes = WideLanes(dv);
        if (lanes != 0) return ResampleRowWide(in, width, height, to, outWidth, u, v, du, dv, lanes);
    }
#endif
    RowWalk walk(in, width, height, u, v, du, dv);
    int32_t x = 0;
    while (x + 4 <= outWidth) {
        const int32_t done = walk.Step(to);
        x += done;
        to += 3 * done;
    }
    walk.Finish(x, outWidth, to);
}
#else
void ResampleRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                 int64_t u, int64_t v, int64_t du, int64_t dv)
{
    ResampleRowPixelwise(in, width, height, to, outWidth, u, v, du, dv);
}
#endif
