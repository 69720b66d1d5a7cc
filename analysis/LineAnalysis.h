// LineAnalysis.h - orientation decision and line-based skew.
#pragma once

#include <cstdint>

#include "analysis/TextLines.h"

namespace analysis {

// Borrows: raster (read only). Only the low 8 bits of direction, skewWanted,
// lrHint and orientationWanted count. Returns the angle for the driver.
double AnalyseTextLines(const unsigned char *raster, int32_t width, int32_t height,
                        int32_t direction, int32_t skewWanted, int32_t lrHint,
                        int32_t orientationWanted);

// The angle (degrees, single precision) of the marked line closest to all
// other marked lines in the least-squares sense; 0.0 when none is taken.
float MeasureLineSkew(const TextLineList *lines);

}  // namespace analysis
