// SkewSearch.h - Leptonica's sweep-and-search for the skew of a 1-bit page,
// step for step, with its independent shears on the page's threads.
//   int32_t SweepAndSearch(Pix *ink, const SweepParameters &p, SkewFound *found)
// Method (Leptonica's pixFindSkewSweepAndSearchScorePivot): the page is
//   reduced for the binary search (factor 1, 2, 4 or 8 by rank-1 cascades)
//   and further for the sweep; each trial angle shears the page vertically
//   about its corner or centre (pixVShearCorner, pixVShearCenter) and scores
//   it by the sum of squared differences of neighbouring row sums
//   (pixFindDifferentialSquareSum). The sweep tries every step of the range;
//   from its best angle a binary search halves its step down to the least,
//   scoring the two angles either side of the centre each round. The
//   confidence is the last best score over the least score of the search,
//   zero when that least score is below 2e-6 width^2 height, the best score
//   below 10000, or the answer within a step of the range's ends.
// Here no sheared page is made: each angle's score is read from the page's
//   runs of ink (ShearScorer, ShearScore.h), the same bits as Leptonica's
//   shear and score. With cores free, the sweep's angles are shared out
//   over up to eight threads (four angles a thread at least), and on a page
//   of a million pixels or more (150 dpi and up) the search's first three
//   angles and each round's pair are scored at once on up to three; every
//   angle and every single-precision operation is Leptonica's, so the answer
//   is the same bits as Leptonica's own search on any number of threads.
// Units: degrees, clockwise positive (Leptonica's sense).
#pragma once

#include <cstdint>

struct Pix;

namespace refine {

struct SweepParameters {
    int32_t sweepReduction = 4, searchReduction = 1;  // 1, 2, 4 or 8; search <= sweep
    float centre = 0.0f, halfRange = 2.0f, sweepStep = 0.25f, leastStep = 0.01f;
    bool aboutCentre = false;  // shear about the page's centre, else its corner
};

struct SkewFound {
    float angle = 0.0f, confidence = 0.0f, score = 0.0f;
};

// As Leptonica's function: 0 when measured (the answer may still be
// refused, confidence 0: the best angle at the sweep's end), 1 on an empty
// page, bad parameters or no memory.
int32_t SweepAndSearch(Pix *ink, const SweepParameters &p, SkewFound *found);

}  // namespace refine
