// ShearScore.h - the score Leptonica gives a vertical shear of a 1-bit page
// (pixVShear, then pixFindDifferentialSquareSum), without making the
// sheared page.
//   class ShearScorer
//     explicit ShearScorer(Pix *page)  // reads the page's columns of ink once
//     bool Ready() const               // false without memory
//     bool Score(l_float32 radians, bool aboutCentre, ShearScratch &scratch, l_float32 *score) const
// Method: pixVShear cuts the page into bands of whole columns and moves each
//   band up or down by whole rows, every band beyond the pivot's one row
//   further than the one before; the score is the sum of squared differences
//   of neighbouring rows' ink counts. Only the counts matter, and a column
//   moves as a whole, so each vertical run of ink in a column adds one to
//   every row it covers once moved by its column's shift (two steps in a
//   difference array, summed down the rows at the end); rows moved off the
//   page are lost, as Leptonica's clipped copy loses them. The bands come
//   from Leptonica's own steps in the same precisions (single, with its few
//   double ones), the counts are whole numbers, and the sum is taken in the
//   same order: the score is the same bits. A vertical run costs two steps
//   whatever the angle (a run along the rows, counted band by band, cost one
//   step per band it crossed: twice the time over a batch's searches), so a
//   page of text is scored in a small part of the time a copy of it takes.
//   The columns' runs are read once, from the page turned a quarter turn
//   (BitPlane.h), whose rows are the page's columns.
// Invariants: a scorer is read-only after construction, so threads may
//   score angles at once, each with a scratch of its own. Score answers
//   false for an angle so small that Leptonica's own band sums would leave
//   the range of an int (below about 1e-9 radians): the caller shears then.
#pragma once

#include <cstdint>
#include <vector>

struct Pix;

namespace refine {

// One thread's working space: the rows' counts (their differences first)
// and the columns' shifts.
struct ShearScratch {
    std::vector<int32_t> counts, shift;
};

class ShearScorer {
public:
    explicit ShearScorer(Pix *page);

    bool Ready() const { return ready_; }

    // *score = Leptonica's score of the page sheared by radians about its
    // corner or its centre column; false when the angle must be sheared
    // (see the invariants).
    bool Score(float radians, bool aboutCentre, ShearScratch &scratch, float *score) const;

private:
    struct Run {
        int32_t from, to;  // rows [from, to) of ink
    };

    // Fills scratch.shift for pixVShear about xloc by
    // radians; false for an angle too small (see the invariants).
    bool Bands(float radians, int32_t xloc, ShearScratch &scratch) const;

    int32_t width_ = 0, height_ = 0;
    bool ready_ = false;
    std::vector<uint32_t> columnRuns_;  // runs of column x: runs_[columnRuns_[x] .. columnRuns_[x + 1])
    std::vector<Run> runs_;
};

}  // namespace refine
