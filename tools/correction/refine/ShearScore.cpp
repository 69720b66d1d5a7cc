// ShearScore.cpp - a vertical shear's score from the page's columns of ink.
// Method: see ShearScore.h. The bands follow Leptonica's shear.c (angle
//   normalised as its normalizeAngleForShear does, its tangent and inverse
//   in single precision, the band ends by its double products and
//   truncations); the score follows its pixFindDifferentialSquareSum.
#include "tools/correction/refine/ShearScore.h"

#include <leptonica/allheaders.h>

#include "tools/correction/refine/BitPlane.h"

#include <cmath>
#include <new>

namespace refine {
namespace {

// Leptonica keeps a shear's angle this far from a right angle.
constexpr l_float32 MinDiffFromHalfPi = 0.04f;
// Beyond this the band sums of Leptonica's shear leave an int's range.
constexpr double MostHalfInverse = 1e9;

// Leptonica's angle for a shear: brought into [-pi/2, pi/2], kept clear of
// the ends.
l_float32 NormalisedForShear(l_float32 radang)
{
    const l_float32 pi2 = 3.14159265 / 2.0;
    if (radang < -pi2 || radang > pi2) radang = radang - (l_int32)(radang / pi2) * pi2;
    if (radang > pi2 - MinDiffFromHalfPi) radang = pi2 - MinDiffFromHalfPi;
    else if (radang < -pi2 + MinDiffFromHalfPi) radang = -pi2 + MinDiffFromHalfPi;
    return radang;
}

// Columns [from, to) clipped to [0, width), moved by shift rows.
void MarkBand(int32_t from, int32_t to, int32_t shift, int32_t width, int32_t *shifts)
{
    if (from < 0) from = 0;
    if (to > width) to = width;
    for (int32_t x = from; x < to; ++x) shifts[x] = shift;
}

}  // namespace

ShearScorer::ShearScorer(Pix *page)
{
    if (page == nullptr || pixGetDepth(page) != 1) return;
    width_ = pixGetWidth(page);
    height_ = pixGetHeight(page);
    try {
        Plane columns;  // row x: column x read downwards, clear past the height
        ColumnsOf(page, columns);
        // each run's start (a black pixel under a white one, or at the top), counted first
        auto starts = [](Word word, Word above) { return word & ~((word >> 1) | (above << (WordBits - 1))); };
        std::size_t total = 0;
        for (int32_t x = 0; x < width_; ++x) {
            const Word *column = columns.Row(x);
            for (int32_t k = 0; k < columns.Words(); ++k)
                total += static_cast<std::size_t>(__builtin_popcountll(starts(column[k], k > 0 ? column[k - 1] : 0)));
        }
        runs_.resize(total);
        columnRuns_.resize(static_cast<std::size_t>(width_) + 1);
        std::size_t n = 0;
        for (int32_t x = 0; x < width_; ++x) {
            columnRuns_[x] = static_cast<uint32_t>(n);
            const Word *column = columns.Row(x);
            bool inside = false;
            for (int32_t k = 0; k < columns.Words(); ++k) {
                const Word word = column[k], above = k > 0 ? column[k - 1] : 0;
                Word edges = word ^ ((word >> 1) | (above << (WordBits - 1)));  // starts and ends of runs
                while (edges != 0) {
                    const int bit = __builtin_clzll(edges);
                    edges &= ~(Word(1) << (WordBits - 1 - bit));
                    const int32_t y = k * WordBits + bit;
                    if (inside) runs_[n++].to = y;
                    else runs_[n].from = y;
                    inside = !inside;
                }
            }
            if (inside) runs_[n++].to = height_;
        }
        columnRuns_[width_] = static_cast<uint32_t>(n);
        ready_ = true;
    } catch (const std::bad_alloc &) {
        columnRuns_.clear();
        runs_.clear();
    }
}

bool ShearScorer::Bands(float radians, int32_t xloc, ShearScratch &scratch) const
{
    const int32_t w = width_;
    int32_t *shifts = scratch.shift.data();
    l_float32 radang = NormalisedForShear(radians);
    if (radang == 0.0 || std::tan(radang) == 0.0) {  // Leptonica copies the page
        MarkBand(0, w, 0, w, shifts);
        return true;
    }
    const l_int32 sign = radang < 0 ? -1 : 1;
    const l_float32 tanangle = std::tan(radang);
    const l_float32 invangle = std::fabs(1. / tanangle);
    if (invangle / 2. > MostHalfInverse) return false;
    const l_int32 initxincr = (l_int32)(invangle / 2.);
    MarkBand(xloc - initxincr, xloc - initxincr + 2 * initxincr, 0, w, shifts);
    l_int32 x = xloc + initxincr;
    for (l_int32 vshift = 1; x < w; vshift++) {
        l_int32 xincr = (l_int32)(invangle * (vshift + 0.5) + 0.5) - (x - xloc);
        if (w - x < xincr) xincr = w - x;
        MarkBand(x, x + xincr, sign * vshift, w, shifts);
        x += xincr;
    }
    x = xloc - initxincr;
    for (l_int32 vshift = -1; x > 0; vshift--) {
        l_int32 xincr = (x - xloc) - (l_int32)(invangle * (vshift - 0.5) + 0.5);
        if (x < xincr) xincr = x;
        MarkBand(x - xincr, x, sign * vshift, w, shifts);
        x -= xincr;
    }
    return true;
}

bool ShearScorer::Score(float radians, bool aboutCentre, ShearScratch &scratch, float *score) const
{
    *score = 0.0f;
    if (!ready_ || width_ <= 0 || height_ <= 0) return false;
    scratch.counts.assign(static_cast<std::size_t>(height_) + 1, 0);
    scratch.shift.resize(static_cast<std::size_t>(width_));
    if (!Bands(radians, aboutCentre ? width_ / 2 : 0, scratch)) return false;
    const int32_t *shifts = scratch.shift.data();
    // counts[y] - counts[y - 1], then summed down the rows
    int32_t *counts = scratch.counts.data();
    const int32_t h = height_;
    for (int32_t x = 0; x < width_; ++x) {
        const int32_t shift = shifts[x];
        for (uint32_t r = columnRuns_[x]; r < columnRuns_[x + 1]; ++r) {
            int32_t from = runs_[r].from + shift, to = runs_[r].to + shift;
            from = from < 0 ? 0 : from;
            to = to > h ? h : to;
            if (from < to) {
                counts[from] += 1;
                counts[to] -= 1;
            }
        }
    }
    int32_t running = 0;
    for (int32_t y = 0; y < h; ++y) counts[y] = running += counts[y];
    // pixFindDifferentialSquareSum: a few rows at the top and bottom left out
    const l_int32 skiph = (l_int32)(0.05 * width_);
    const l_int32 skip = height_ / 10 < skiph ? height_ / 10 : skiph;
    const l_int32 nskip = skip / 2 > 1 ? skip / 2 : 1;
    l_float32 sum = 0.0;
    for (l_int32 i = nskip; i < height_ - nskip; i++) {
        const l_float32 val1 = static_cast<l_float32>(counts[i - 1]), val2 = static_cast<l_float32>(counts[i]);
        const l_float32 diff = val2 - val1;
        sum += diff * diff;
    }
    *score = sum;
    return true;
}

}  // namespace refine
