// LineAnalysis.h - orientation decision and line-based skew.
#pragma once

#include <cstdint>

#include "analysis/TextLines.h"

namespace analysis {

// What the pair filter found: accepted pairs, pairs whose start (end) points
// moved less than 20 pixels along the lines, and the summed movements.
struct PairTallies {
    int32_t pairCount = 0;
    int32_t startAligned = 0;
    int32_t endAligned = 0;
    int32_t startShiftSum = 0;
    int32_t endShiftSum = 0;
};

// Borrows: raster (read only). Only the low 8 bits of direction, skewWanted,
// lrHint and orientationWanted count. Returns the angle for the driver:
// 0.0 for an undecided direction; the orientation (0, 180, -90, 90) when
// skewWanted is 0; otherwise the skew from the lines, or from the projection
// search when fewer than three line pairs qualify.
// Throws std::bad_alloc when the line list or a scratch buffer cannot be had.
double AnalyseTextLines(const unsigned char *raster, int32_t width, int32_t height,
                        int32_t direction, int32_t skewWanted, int32_t lrHint,
                        int32_t orientationWanted);

// The steps after the extraction, on a list the caller filled: pair filter,
// decision, lrHint swap and result. direction must be Across or Down.
// Borrows: lines (its pairMark fields are written), raster (for the
// projection search fallback).
double AnalyseLineList(TextLineList *lines, const unsigned char *raster, int32_t width,
                       int32_t height, int32_t direction, int32_t skewWanted, int32_t lrHint,
                       int32_t orientationWanted);

// Compares each line with the one before it; marks accepted pairs (255 on
// the later record) and returns the tallies. direction: Across or Down.
PairTallies FilterLinePairs(TextLineList *lines, int32_t direction, int32_t width,
                            int32_t height);

// 1 when the lines end together and begin scattered (the page is turned by a
// half turn relative to the extraction), else 0.
int32_t DecideReversed(const PairTallies &tallies);

// The angle (degrees, single precision) of the marked line closest to all
// other marked lines in the least-squares sense; 0.0 when none is taken.
float MeasureLineSkew(const TextLineList *lines);

}  // namespace analysis
