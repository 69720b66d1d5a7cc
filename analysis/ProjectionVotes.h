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
// reach, and the 2 reach counters of its column of the fine table (all 0
// on entry).
struct AngleVotes {
    double sine;
    double cosine;
    int32_t reach;
    int32_t *column;  // 2 reach counters
};

// The most angles VoteFineAngles counts in one walk over the ink.
constexpr int32_t VoteGroupAngles = 4;

// The scratch counters one thread needs for VoteFineAngles at a reach.
std::size_t VoteScratchCount(int32_t reach);

// Counts the votes of every ink pixel at count (1 .. VoteGroupAngles)
// angles of one reach: for each pixel and angle the bin trunc((x sin +
// y cos) + (reach + 0.5)) of the angle's column gains one, unless the
// distance is at or past reach or the bin lies one past the column.
// scratch: the calling thread's VoteScratchCount(reach) counters, all 0 on
// entry and again on return. Writes: largest[0 .. count - 1], each
// column's largest count (0 when it has none).
void VoteFineAngles(const InkRows &ink, const AngleVotes *angles, int32_t count, int32_t *scratch,
                    int32_t *largest);

}  // namespace analysis
