// InkTurn.cpp - a 1-bit page turned by an angle: Leptonica's sampling,
// four pixels at a time. Method: see InkTurn.h.
#include "tools/correction/refine/InkTurn.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace refine {
namespace {

// Leptonica's own limit (rotate.c): up to it a 1-bit page is turned by
// shears, not sampled.
constexpr float Max1BppShearAngle = 0.06f;

struct Turn {
    int32_t w, h, xc, yc;
    float sine, cosine;
    const l_uint32 *source;
    int32_t sourceWords;  // a source row's words
};

// The source pixel's bit (0 outside the page), without branches: ink and
// paper follow each other too irregularly for a guess to pay.
inline l_uint32 SourceBit(const Turn &t, int32_t x, int32_t y)
{
    const l_uint32 inside = static_cast<l_uint32>(static_cast<uint32_t>(x) < static_cast<uint32_t>(t.w)) &
                            static_cast<l_uint32>(static_cast<uint32_t>(y) < static_cast<uint32_t>(t.h));
    const std::size_t at = inside != 0 ? static_cast<std::size_t>(y) * t.sourceWords + (x >> 5) : 0;
    return (t.source[at] >> (31 - (x & 31))) & inside;
}

// The source of output pixel (j, i), as Leptonica computes it.
inline void SourceOf(const Turn &t, int32_t j, int32_t i, int32_t *x, int32_t *y)
{
    const int32_t xdif = t.xc - j, ydif = t.yc - i;
    const float across = static_cast<float>(-xdif) * t.cosine - static_cast<float>(ydif) * t.sine;
    const float down = static_cast<float>(-ydif) * t.cosine + static_cast<float>(xdif) * t.sine;
    *x = t.xc + static_cast<int32_t>(across);
    *y = t.yc + static_cast<int32_t>(down);
}

// True when the source holds no ink in columns x0..x1 and rows y0..y1 (either
// pair in any order; clipped to the page).
bool NoInkIn(const Turn &t, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, t.w - 1);
    y1 = std::min(y1, t.h - 1);
    if (x0 > x1 || y0 > y1) return true;
    const int32_t w0 = x0 >> 5, w1 = x1 >> 5;
    const l_uint32 head = 0xffffffffu >> (x0 & 31), tail = 0xffffffffu << (31 - (x1 & 31));
    for (int32_t y = y0; y <= y1; ++y) {
        const l_uint32 *row = t.source + static_cast<std::size_t>(y) * t.sourceWords;
        if (w0 == w1) {
            if ((row[w0] & head & tail) != 0) return false;
            continue;
        }
        if ((row[w0] & head) != 0 || (row[w1] & tail) != 0) return false;
        for (int32_t k = w0 + 1; k < w1; ++k)
            if (row[k] != 0) return false;
    }
    return true;
}

// Output row i: words of 32 pixels, the first in the top bit. Along a row
// the source's x and y each move one way only (every step of their
// arithmetic keeps order), so a word's sources lie in the box of its first
// and last pixel's: a word whose box holds no ink (most of a page's paper)
// is white without sampling its pixels.
void TurnRow(const Turn &t, int32_t i, l_uint32 *line)
{
    const int32_t words = (t.w + 31) / 32;
#if defined(__SSE2__)
    // the products of the row's own distance are the same for every pixel
    const float ydif = static_cast<float>(t.yc - i), minusYdif = static_cast<float>(-(t.yc - i));
    const __m128 rowAcross = _mm_set1_ps(ydif * t.sine), rowDown = _mm_set1_ps(minusYdif * t.cosine);
    const __m128 cosine = _mm_set1_ps(t.cosine), sine = _mm_set1_ps(t.sine);
    const __m128i centreX = _mm_set1_epi32(t.xc), centreY = _mm_set1_epi32(t.yc);
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
#endif
    for (int32_t k = 0; k < words; ++k) {
        const int32_t first = k * 32, end = first + 32 < t.w ? first + 32 : t.w;
        int32_t xFirst, yFirst, xLast, yLast;
        SourceOf(t, first, i, &xFirst, &yFirst);
        SourceOf(t, end - 1, i, &xLast, &yLast);
        if (NoInkIn(t, xFirst, xLast, yFirst, yLast)) {
            line[k] = 0;
            continue;
        }
        l_uint32 word = 0;
        int32_t j = first;
#if defined(__SSE2__)
        for (; j + 4 <= end; j += 4) {
            const __m128i column = _mm_add_epi32(_mm_set1_epi32(j), steps);
            const __m128 minusXdif = _mm_cvtepi32_ps(_mm_sub_epi32(column, centreX));  // j - xc
            const __m128 xdif = _mm_cvtepi32_ps(_mm_sub_epi32(centreX, column));       // xc - j
            const __m128 across = _mm_sub_ps(_mm_mul_ps(minusXdif, cosine), rowAcross);
            const __m128 down = _mm_add_ps(rowDown, _mm_mul_ps(xdif, sine));
            alignas(16) int32_t xs[4], ys[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(xs), _mm_add_epi32(centreX, _mm_cvttps_epi32(across)));
            _mm_store_si128(reinterpret_cast<__m128i *>(ys), _mm_add_epi32(centreY, _mm_cvttps_epi32(down)));
            for (int m = 0; m < 4; ++m) word |= SourceBit(t, xs[m], ys[m]) << (31 - (j + m - first));
        }
#endif
        for (; j < end; ++j) {
            int32_t x, y;
            SourceOf(t, j, i, &x, &y);
            word |= SourceBit(t, x, y) << (31 - (j - first));
        }
        line[k] = word;
    }
}

}  // namespace

Pix *TurnInk(Pix *ink, float radians)
{
    if (ink == nullptr) return nullptr;
    if (pixGetDepth(ink) != 1 || !(std::fabs(radians) > Max1BppShearAngle) || pixGetColormap(ink) != nullptr)
        return pixRotate(ink, radians, L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
    Pix *turned = pixCreateTemplateNoInit(ink);
    if (turned == nullptr) return nullptr;
    Turn t;
    t.w = pixGetWidth(ink);
    t.h = pixGetHeight(ink);
    t.xc = t.w / 2;
    t.yc = t.h / 2;
    t.sine = static_cast<float>(std::sin(static_cast<double>(radians)));
    t.cosine = static_cast<float>(std::cos(static_cast<double>(radians)));
    t.source = pixGetData(ink);
    t.sourceWords = pixGetWpl(ink);
    l_uint32 *data = pixGetData(turned);
    const int32_t wpl = pixGetWpl(turned);
    for (int32_t i = 0; i < t.h; ++i) {
        l_uint32 *line = data + static_cast<std::size_t>(i) * wpl;
        TurnRow(t, i, line);
        for (int32_t k = (t.w + 31) / 32; k < wpl; ++k) line[k] = 0;
    }
    return turned;
}

}  // namespace refine
