// SampleWeights.h - inside the bitmap library only: what the RGB and grey
// row samplers of an angle turn share.
//   void WeightPairs(__m128i us, __m128i vs, __m128i *top, __m128i *bottom)   (SSE2)
//   bool RowsRunDownTheSource(int64_t du)
//   bool HaveWideSampling()  int32_t WideLanes(int64_t dv)  WidePositions(...)   (AVX-512, x86-64)
// Units: 32.32 fixed-point source positions, pixel centres at whole numbers.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

// The bilinear weight pairs of four samples whose positions' low words are
// the lanes of us and vs: the 7-bit fractions are bits 25..31 of those
// words (which wrap as the positions do). top: (topLeft, topRight) in each
// lane, bottom: (bottomLeft, bottomRight); each pair sums with the other to
// 2^14, the weights of the pixel-by-pixel form.
inline void WeightPairs(__m128i us, __m128i vs, __m128i *top, __m128i *bottom)
{
    const __m128i seven = _mm_set1_epi32(0x7F), full = _mm_set1_epi32(128);
    const __m128i fx = _mm_and_si128(_mm_srli_epi32(us, 25), seven), fy = _mm_and_si128(_mm_srli_epi32(vs, 25), seven);
    const __m128i gx = _mm_sub_epi32(full, fx), gy = _mm_sub_epi32(full, fy);
    // each factor is at most 128, so the 16-bit products are whole
    *top = _mm_or_si128(_mm_mullo_epi16(gx, gy), _mm_slli_epi32(_mm_mullo_epi16(fx, gy), 16));
    *bottom = _mm_or_si128(_mm_mullo_epi16(gx, fy), _mm_slli_epi32(_mm_mullo_epi16(fx, fy), 16));
}
#endif

// True when a step along an output row moves under two thirds of a pixel
// across the source (a quarter turn and up to some 48 degrees): three steps
// then never move x0 by three, so no four pixels of a row read neighbouring
// pixels of one source row pair.
inline bool RowsRunDownTheSource(int64_t du)
{
    const int64_t twoThirds = (int64_t(1) << 33) / 3;
    return du <= twoThirds && du >= -twoThirds;
}

// Blocks of sixteen (or eight) samples at once, where the processor has
// AVX-512 with byte permutes (VBMI): what the wide row samplers share.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define KEL_SAMPLE_WIDE 1
#define KEL_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))
#include <immintrin.h>

inline bool HaveWideSampling()
{
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512vbmi");
    return have;
}

// Samples a wide block takes along a row stepping dv rows a sample: sixteen
// while their rows span under three (so at most four row pairs, five rows),
// else eight, else none (steeper than about 25 degrees).
inline int32_t WideLanes(int64_t dv)
{
    const int64_t rows = dv < 0 ? -dv : dv;
    if (((15 * rows) >> 32) <= 2) return 16;
    if (((7 * rows) >> 32) <= 2) return 8;
    return 0;
}

// GCC 12's AVX-512 conversions start from an undefined register, which it
// then warns may be used uninitialised: every lane is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The 16 lanes' whole parts and low words of start + j step, j = 0..15.
KEL_WIDE_TARGET inline __attribute__((always_inline)) void WidePositions(int64_t start, int64_t step, __m512i *whole,
                                                                          __m512i *low)
{
    const __m512i steps = _mm512_set1_epi64(step), first = _mm512_set1_epi64(start);
    const __m512i lo = _mm512_add_epi64(first, _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), steps));
    const __m512i hi =
        _mm512_add_epi64(first, _mm512_mullo_epi64(_mm512_setr_epi64(8, 9, 10, 11, 12, 13, 14, 15), steps));
    *whole = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_srai_epi64(lo, 32))),
                                _mm512_cvtepi64_epi32(_mm512_srai_epi64(hi, 32)), 1);
    *low = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(lo)), _mm512_cvtepi64_epi32(hi), 1);
}

// The weight pairs of WeightPairs for sixteen samples (one dword each) from
// the low words of their positions.
KEL_WIDE_TARGET inline __attribute__((always_inline)) void WideWeightPairs(__m512i us, __m512i vs, __m512i *top,
                                                                            __m512i *bottom)
{
    const __m512i seven = _mm512_set1_epi32(0x7F), full = _mm512_set1_epi32(128);
    const __m512i fx = _mm512_and_si512(_mm512_srli_epi32(us, 25), seven);
    const __m512i fy = _mm512_and_si512(_mm512_srli_epi32(vs, 25), seven);
    const __m512i gx = _mm512_sub_epi32(full, fx), gy = _mm512_sub_epi32(full, fy);
    *top = _mm512_or_si512(_mm512_mullo_epi16(gx, gy), _mm512_slli_epi32(_mm512_mullo_epi16(fx, gy), 16));
    *bottom = _mm512_or_si512(_mm512_mullo_epi16(gx, fy), _mm512_slli_epi32(_mm512_mullo_epi16(fx, fy), 16));
}
#pragma GCC diagnostic pop
#endif
