// ProjectionPeaks.cpp - the peak count of the projection search: how many
// strong local maxima each fine angle's column holds.
//   void CountPeaks(table, least, first, last, scratch, scores)
// Method: a cell (b, k) with count v >= least scores when no counter of its
//   10 x 10 window (bins b - 5 .. b + 4, fine indices k - 5 .. k + 4, cut
//   off at the table's edges) is greater than v. The window is a rectangle,
//   so its largest counter is the largest, over the window's columns, of
//   each column's sliding maximum over bins b - 5 .. b + 4; the cell scores
//   exactly when that is not above v (it is at least v, the cell being in
//   its own window, so equal counters let it score). The sliding maximum of
//   a column is built by doubling: the largest of 2, 4, 8 neighbours, then
//   of 8 and 2 more, over the column with five zeros before and five after
//   it. Zeros stand for the bins past the edges and for the angles that
//   were not tried: every counter is at least 0 and v at least 1, so a zero
//   never exceeds a cell, as a bin left out of the window never does.
// Shortcuts that change no score: a column whose largest count lies below
//   least has no cell to test and is skipped, and the sliding maximum of a
//   column is built only when the window of a column with a cell to test
//   needs it. The last ten sliding maxima are kept in a ring (slot =
//   fine index mod 10: the ten angles of one window never share a slot).
// Speed: the maxima four counters at a time in SSE2 lanes, and the cells
//   below least skipped four at a time (KEL_ANALYSIS_PORTABLE: plain loops);
//   integers, so every variant gives the same scores.
// Units: counts are votes; bins one pixel of distance; fine index k is
//   (k - 450) / 10 degrees.
// Invariants: reads the table; writes the scores of its own columns and its
//   scratch only, so several calls on disjoint column ranges may run at once.
#include "analysis/ProjectionPeaks.h"

#include <algorithm>
#include <cstring>

#include "analysis/VectorUnits.h"


namespace analysis {

namespace {

constexpr int32_t FineAngles = 900;
constexpr int32_t WindowBefore = 5;  // the window: 5 before, the cell, 4 after
constexpr int32_t WindowAfter = 4;
constexpr int32_t WindowSpan = WindowBefore + 1 + WindowAfter;
constexpr int32_t Pad = 32;  // room for the zeros on either side and for whole groups of four

#if KEL_ANALYSIS_SSE2
// The larger of each pair of four counters (SSE2 has no 32-bit maximum).
inline __m128i Larger(__m128i a, __m128i b)
{
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}
#endif

// out[i] = max(a[i], b[i]) for i < n, in whole groups of four (up to three
// entries past n are written, from entries up to three past n read).
void LargerOf(const int32_t *a, const int32_t *b, int32_t *out, int32_t n)
{
#if KEL_ANALYSIS_SSE2
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), Larger(x, y));
    }
#else
    for (int32_t i = 0; i < n; ++i) out[i] = std::max(a[i], b[i]);
#endif
}

// Scratch of one call: the padded column, the largest of 2 and of 4
// neighbours, and the ring of WindowSpan sliding maxima; each a line of
// bins + Pad counters.
struct PeakScratch {
    std::size_t line;
    int32_t *padded, *two, *four, *ring;
    PeakScratch(int32_t *scratch, int32_t bins) : line(static_cast<std::size_t>(bins) + Pad)
    {
        padded = scratch;
        two = padded + line;
        four = two + line;
        ring = four + line;
    }
};

// out[b] = the largest of column[b - 5 .. b + 4] that lies inside the
// column: p[i] = column[i - 5] (0 outside), then out[b] = max p[b .. b + 9].
// Entries past the ones named hold no meaning.
void SlidingMaximum(const int32_t *column, int32_t bins, const PeakScratch &s, int32_t *out)
{
    int32_t *p = s.padded;
    std::fill(p, p + WindowBefore, 0);
    std::memcpy(p + WindowBefore, column, static_cast<std::size_t>(bins) * sizeof *column);
    std::fill(p + WindowBefore + bins, p + s.line, 0);
    LargerOf(p, p + 1, s.two, bins + 8);            // two[i] = max p[i .. i + 1]
    LargerOf(s.two, s.two + 2, s.four, bins + 6);   // four[i] = max p[i .. i + 3]
    LargerOf(s.four, s.four + 4, out, bins);        // max p[b .. b + 7]
    LargerOf(out, s.two + 8, out, bins);            // and p[b + 8 .. b + 9]
}

bool HasCandidates(const FineTable &t, int32_t c, int32_t least) { return t.largest[c] >= least; }

// One cell: no counter of the window's sliding maxima above v.
inline bool IsPeak(const int32_t *const *window, int32_t count, int32_t b, int32_t v)
{
    for (int32_t n = 0; n < count; ++n)
        if (window[n][b] > v) return false;
    return true;
}

// The points of one column: its cells of at least least that are peaks.
int32_t ColumnScore(const int32_t *column, int32_t bins, int32_t least, const int32_t *const *window,
                    int32_t count)
{
    int32_t score = 0, b = 0;
#if KEL_ANALYSIS_SSE2
    const __m128i below = _mm_set1_epi32(least - 1);
    for (; b + 4 <= bins; b += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(column + b));
        int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(four, below)));
        while (mask != 0) {
            const int32_t m = __builtin_ctz(static_cast<unsigned>(mask));
            mask &= mask - 1;
            score += IsPeak(window, count, b + m, column[b + m]);
        }
    }
#endif
    for (; b < bins; ++b)
        if (column[b] >= least) score += IsPeak(window, count, b, column[b]);
    return score;
}

}  // namespace

std::size_t PeakScratchCount(int32_t bins)
{
    return (3 + static_cast<std::size_t>(WindowSpan)) * (static_cast<std::size_t>(bins) + Pad);
}

void CountPeaks(const FineTable &t, int32_t least, int32_t first, int32_t last, int32_t *scratch,
                int32_t *scores)
{
    const PeakScratch s(scratch, t.bins);
    int32_t ringAngle[WindowSpan];
    std::fill(ringAngle, ringAngle + WindowSpan, -1);
    for (int32_t c = first; c < last; ++c) {
        if (!HasCandidates(t, c, least)) continue;
        const int32_t k = t.angle[c];
        const int32_t *window[WindowSpan];
        int32_t count = 0;
        for (int32_t kk = std::max(k - WindowBefore, 0); kk <= std::min(k + WindowAfter, FineAngles - 1); ++kk) {
            const int32_t cc = t.columnOf[kk];
            if (cc < 0) continue;  // not tried: zeros, which never exceed a cell
            int32_t *slot = s.ring + (kk % WindowSpan) * s.line;
            if (ringAngle[kk % WindowSpan] != kk) {
                SlidingMaximum(t.counts + static_cast<std::size_t>(cc) * t.bins, t.bins, s, slot);
                ringAngle[kk % WindowSpan] = kk;
            }
            window[count++] = slot;
        }
        scores[k] += ColumnScore(t.counts + static_cast<std::size_t>(c) * t.bins, t.bins, least, window, count);
    }
}

}  // namespace analysis
