// TextDirection.h - which way the text lines run in the work raster.
#pragma once

#include <cstdint>

namespace analysis {

// Passed as a 32-bit integer, compared by its low 8 bits.
enum TextDirection : int32_t {
    Undecided = 0,  // no majority
    Across = 100,   // lines along the raster rows
    Down = 200,     // lines along the raster columns
};

// A vote of 128 x 128 blocks. Borrows: raster (read only).
// Throws std::bad_alloc when its scratch cannot be had.
int32_t EstimateTextDirection(const unsigned char *raster, int32_t width, int32_t height);

}  // namespace analysis
