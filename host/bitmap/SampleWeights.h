// SampleWeights.h - inside the bitmap library only: what the RGB and grey
// row samplers of an angle turn share.
//   void WeightPairs(__m128i us, __m128i vs, __m128i *top, __m128i *bottom)   (SSE2)
//   bool RowsRunDownTheSource(int64_t du)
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
