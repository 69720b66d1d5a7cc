// ProjectionVotes.h - the projection search's fine votes for one trial angle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace analysis {

// The ink pixels of the raster row by row: the columns of row y are
// columns[rowStart[y] .. rowStart[y + 1] - 1], in increasing order, and the
// first insideEnd[y] - rowStart[y] of them lie where x + y < reach - 1.
struct InkRows {
    const int32_t *columns;
    const int32_t *rowStart;   // height + 1 entries
    const int32_t *insideEnd;  // height entries
    int32_t width, height;     // of the raster
};

// One trial angle: its sine and cosine (signed, from the rounded tables),
// reach, the 2 reach counters of its column of the fine table (all 0 on
// entry), and the calling thread's scratch counters, VoteScratchCount(reach)
// of them, all 0 on entry and again on return (nullptr: none, the votes go
// straight to the column).
struct AngleVotes {
    double sine;
    double cosine;
    int32_t reach;
    int32_t *column;   // 2 reach counters
    int32_t *scratch;  // VoteScratchCount(reach) counters, or nullptr
};

// The scratch counters one thread needs for its angles of a given reach.
std::size_t VoteScratchCount(int32_t reach);

// Counts the votes of every ink pixel at one angle: for each pixel the bin
// trunc((x sin + y cos) + (reach + 0.5)) gains one, unless the distance is
// at or past reach or the bin lies one past the column. Returns the
// column's largest count (0 when it has none).
int32_t VoteFineAngle(const InkRows &ink, const AngleVotes &angle);

}  // namespace analysis
