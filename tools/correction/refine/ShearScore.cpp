// ShearScore.cpp - a vertical shear's score from the page's runs of ink.
// Method: see ShearScore.h. The bands follow Leptonica's shear.c (angle
//   normalised as its normalizeAngleForShear does, its tangent and inverse
//   in single precision, the band ends by its double products and
//   truncations); the score follows its pixFindDifferentialSquareSum.
#include "tools/correction/refine/ShearScore.h"

#include <leptonica/allheaders.h>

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
void MarkBand(int32_t from, int32_t to, int32_t shift, int32_t width, int32_t *shifts, int32_t *ends)
{
    if (from < 0) from = 0;
    if (to > width) to = width;
    for (int32_t x = from; x < to; ++x) {
        shifts[x] = shift;
        ends[x] = to;
    }
}

}  // namespace

ShearScorer::ShearScorer(Pix *page)
{
    if (page == nullptr || pixGetDepth(page) != 1) return;
    width_ = pixGetWidth(page);
    height_ = pixGetHeight(page);
    const l_int32 wpl = pixGetWpl(page);
    const l_uint32 *data = pixGetData(page);
    const l_int32 endBits = width_ & 31, fullWords = width_ >> 5;
    const l_uint32 endMask = endBits == 0 ? 0u : 0xffffffffu << (32 - endBits);
    try {
        rowRuns_.resize(static_cast<std::size_t>(height_) + 1);
        for (l_int32 y = 0; y < height_; ++y) {
            rowRuns_[y] = static_cast<uint32_t>(runs_.size());
            const l_uint32 *line = data + static_cast<std::size_t>(y) * wpl;
            bool inside = false;
            int32_t from = 0;
            const l_int32 words = fullWords + (endBits != 0 ? 1 : 0);
            for (l_int32 k = 0; k < words; ++k) {
                // pixel x is bit 31 - x % 32 of word x / 32; bits past the width are not the page's
                const l_uint32 word = k < fullWords ? line[k] : line[k] & endMask;
                if (!inside && word == 0) continue;
                if (inside && word == 0xffffffffu) continue;
                const int32_t base = k * 32;
                int pos = 0;
                while (pos < 32) {
                    const l_uint32 rest = (inside ? ~word : word) << pos;
                    if (rest == 0) break;
                    pos += __builtin_clz(rest);
                    if (inside) runs_.push_back(Run{from, base + pos});
                    else from = base + pos;
                    inside = !inside;
                }
            }
            if (inside) runs_.push_back(Run{from, width_});
        }
        rowRuns_[height_] = static_cast<uint32_t>(runs_.size());
        ready_ = true;
    } catch (const std::bad_alloc &) {
        rowRuns_.clear();
        runs_.clear();
    }
}

bool ShearScorer::Bands(float radians, int32_t xloc, ShearScratch &scratch) const
{
    const int32_t w = width_;
    int32_t *shifts = scratch.shift.data(), *ends = scratch.bandEnd.data();
    l_float32 radang = NormalisedForShear(radians);
    if (radang == 0.0 || std::tan(radang) == 0.0) {  // Leptonica copies the page
        MarkBand(0, w, 0, w, shifts, ends);
        return true;
    }
    const l_int32 sign = radang < 0 ? -1 : 1;
    const l_float32 tanangle = std::tan(radang);
    const l_float32 invangle = std::fabs(1. / tanangle);
    if (invangle / 2. > MostHalfInverse) return false;
    const l_int32 initxincr = (l_int32)(invangle / 2.);
    MarkBand(xloc - initxincr, xloc - initxincr + 2 * initxincr, 0, w, shifts, ends);
    l_int32 x = xloc + initxincr;
    for (l_int32 vshift = 1; x < w; vshift++) {
        l_int32 xincr = (l_int32)(invangle * (vshift + 0.5) + 0.5) - (x - xloc);
        if (w - x < xincr) xincr = w - x;
        MarkBand(x, x + xincr, sign * vshift, w, shifts, ends);
        x += xincr;
    }
    x = xloc - initxincr;
    for (l_int32 vshift = -1; x > 0; vshift--) {
        l_int32 xincr = (x - xloc) - (l_int32)(invangle * (vshift - 0.5) + 0.5);
        if (x < xincr) xincr = x;
        MarkBand(x - xincr, x, sign * vshift, w, shifts, ends);
        x -= xincr;
    }
    return true;
}

bool ShearScorer::Score(float radians, bool aboutCentre, ShearScratch &scratch, float *score) const
{
    *score = 0.0f;
    if (!ready_ || width_ <= 0 || height_ <= 0) return false;
    scratch.counts.assign(static_cast<std::size_t>(height_), 0);
    scratch.shift.resize(static_cast<std::size_t>(width_));
    scratch.bandEnd.resize(static_cast<std::size_t>(width_));
    if (!Bands(radians, aboutCentre ? width_ / 2 : 0, scratch)) return false;
    const int32_t *shifts = scratch.shift.data(), *ends = scratch.bandEnd.data();
    int32_t *counts = scratch.counts.data();
    const uint32_t h = static_cast<uint32_t>(height_);
    for (int32_t y = 0; y < height_; ++y) {
        for (uint32_t r = rowRuns_[y]; r < rowRuns_[y + 1]; ++r) {
            int32_t x = runs_[r].from;
            const int32_t to = runs_[r].to;
            while (x < to) {
                const int32_t end = ends[x] < to ? ends[x] : to;
                const uint32_t row = static_cast<uint32_t>(y + shifts[x]);
                if (row < h) counts[row] += end - x;
                x = end;
            }
        }
    }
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
