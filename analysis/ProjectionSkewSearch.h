// ProjectionSkewSearch.h - skew by a coarse-and-fine Hough search.
#pragma once

#include <cstdint>

namespace analysis {

// cos and sin of n * 0.1 degree, n = 0..450, rounded to five decimals.
extern const double CosTable[451];
extern const double SinTable[451];

// Borrows: raster (read only). Returns a multiple of 0.1 in -44.9..44.9
// degrees; positive for lines that climb toward row 0 as the column grows.
// Throws std::bad_alloc when its tables cannot be had. Runs on threads as
// ProjectionSkewScores does.
double ProjectionSkewSearch(const unsigned char *raster, int32_t workWidth, int32_t workHeight);

// The search up to its choice: the peak score of each of the 900 fine
// indices (angle (k - 450) / 10 degrees). Writes: scores[0..899].
// Throws std::bad_alloc when its tables cannot be had.
// Shares its passes among up to one thread per core, at most
// MaxComputeThreads (KEL_THREADS=N sets the number; 1 keeps it on the calling
// thread), fewer on small pages; all are joined before it returns, and the
// scores do not depend on their number.
void ProjectionSkewScores(const unsigned char *raster, int32_t workWidth, int32_t workHeight,
                          int32_t *scores);

// The same on threads threads (taken as 1 to MaxComputeThreads; a pass with
// fewer units leaves the others idle).
void ProjectionSkewScoresOnThreads(const unsigned char *raster, int32_t workWidth, int32_t workHeight,
                                   unsigned threads, int32_t *scores);

}  // namespace analysis
