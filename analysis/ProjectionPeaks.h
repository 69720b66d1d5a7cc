// ProjectionPeaks.h - the peak count of the projection search's fine table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace analysis {

// The fine vote table as the peak count reads it: the columns of the tried
// angles one after another, bins counters each, in increasing fine index.
// Angles that were not tried have no column; their counters are all 0.
struct FineTable {
    const int32_t *counts;    // columnCount * bins counters
    const int32_t *largest;   // the largest counter of each column
    const int32_t *angle;     // fine index (0..899) of each column
    const int32_t *columnOf;  // column of each of the 900 fine indices, -1 when not tried
    int32_t columnCount;
    int32_t bins;
};

// Counters of scratch that CountPeaks needs.
std::size_t PeakScratchCount(int32_t bins);

// For the columns first .. last - 1: adds to scores[angle[c]] one point for
// each cell v of the column with v >= least (least >= 1) that no counter of
// its window (bins b - 5 .. b + 4, fine indices k - 5 .. k + 4, as far as
// the table reaches) exceeds. Writes only the scores of those columns and
// the scratch (PeakScratchCount(bins) counters).
void CountPeaks(const FineTable &table, int32_t least, int32_t first, int32_t last, int32_t *scratch,
                int32_t *scores);

}  // namespace analysis
