// AnalysePage.h - the one entry into the page analysis.
#pragma once

#include <cstdint>

namespace analysis {

// Borrows: pixels (width * height RGB, rows packed, read only).
// Returns the angle in degrees by which the page must be turned (positive =
// clockwise on screen); 0.0 at once when both flags are clear.
// Only the low 8 bits of directionHint and lrHint count.
// Throws std::bad_alloc when a buffer cannot be had, and for a resolution
// that gives no usable working scale (see ComputeWorkScale).
double AnalysePage(const unsigned char *pixels, int32_t width, int32_t height,
                   unsigned char skewWanted, unsigned char orientationWanted,
                   unsigned char directionHint, unsigned char lrHint, int32_t dpi);

}  // namespace analysis
