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
// Units: counts are votes; bins one pixel of distance; fine index k is
//   (k - 450) / 10 degrees.
// Invariants: reads the table; writes the scores of its own columns and its
//   scratch only, so several calls on disjoint column ranges may run at once.
#include "analysis/ProjectionPeaks.h"

#include <algorithm>
#include <cstring>

namespace analysis {

namespace {

constexpr int32_t FineAngles = 900;
constexpr int32_t WindowBefore = 5;  // the window: 5 before, the cell, 4 after
constexpr int32_t WindowAfter = 4;
constexpr int32_t WindowSpan = WindowBefore + 1 + WindowAfter;
constexpr int32_t Pad = WindowSpan;  // room for the zeros on either side

// Scratch of one call: the padded column, the largest of 2 and of 4
// neighbours, and the ring of WindowSpan sliding maxima.
struct PeakScratch {
    int32_t *padded, *two, *four, *ring;
    PeakScratch(int32_t *scratch, int32_t bins)
    {
        const std::size_t line = static_cast<std::size_t>(bins) + Pad;
        padded = scratch;
        two = padded + line;
        four = two + line;
        ring = four + line;
    }
};

// out[b] = the largest of column[b - 5 .. b + 4] that lies inside the
// column: p[i] = column[i - 5] (0 outside), then out[b] = max p[b .. b + 9].
void SlidingMaximum(const int32_t *column, int32_t bins, const PeakScratch &s, int32_t *out)
{
    int32_t *p = s.padded;
    std::fill(p, p + WindowBefore, 0);
    std::memcpy(p + WindowBefore, column, static_cast<std::size_t>(bins) * sizeof *column);
    std::fill(p + WindowBefore + bins, p + bins + Pad, 0);
    for (int32_t i = 0; i < bins + 8; ++i) s.two[i] = std::max(p[i], p[i + 1]);        // p[i .. i + 1]
    for (int32_t i = 0; i < bins + 6; ++i) s.four[i] = std::max(s.two[i], s.two[i + 2]);  // p[i .. i + 3]
    for (int32_t b = 0; b < bins; ++b)  // p[b .. b + 3], p[b + 4 .. b + 7], p[b + 8 .. b + 9]
        out[b] = std::max(std::max(s.four[b], s.four[b + 4]), s.two[b + 8]);
}

bool HasCandidates(const FineTable &t, int32_t c, int32_t least) { return t.largest[c] >= least; }

}  // namespace

std::size_t PeakScratchCount(int32_t bins)
{
    return (3 + static_cast<std::size_t>(WindowSpan)) * (static_cast<std::size_t>(bins) + Pad);
}

void CountPeaks(const FineTable &t, int32_t least, int32_t first, int32_t last, int32_t *scratch,
                int32_t *scores)
{
    const PeakScratch s(scratch, t.bins);
    const std::size_t line = static_cast<std::size_t>(t.bins) + Pad;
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
            int32_t *slot = s.ring + (kk % WindowSpan) * line;
            if (ringAngle[kk % WindowSpan] != kk) {
                SlidingMaximum(t.counts + static_cast<std::size_t>(cc) * t.bins, t.bins, s, slot);
                ringAngle[kk % WindowSpan] = kk;
            }
            window[count++] = slot;
        }
        const int32_t *column = t.counts + static_cast<std::size_t>(c) * t.bins;
        int32_t score = 0;
        for (int32_t b = 0; b < t.bins; ++b) {
            const int32_t v = column[b];
            if (v < least) continue;
            bool peak = true;
            for (int32_t n = 0; n < count && peak; ++n) peak = window[n][b] <= v;
            score += peak;
        }
        scores[k] += score;
    }
}

}  // namespace analysis
