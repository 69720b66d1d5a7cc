// TextLines.h - text lines found in the work raster.
#pragma once

#include <cstdint>

namespace analysis {

struct TextLine {
    int32_t startX;    // column of the start (smaller along coordinate)
    int32_t startY;    // row of the start
    int32_t endX;
    int32_t endY;
    int32_t pairMark;  // 255 once the pair (previous record, this one) is accepted
};

// The page's lines in page order. The caller owns records: height records
// for Across, width records for Down, zero-filled.
struct TextLineList {
    TextLine *records = nullptr;
    int32_t count = 0;
};

// Borrows: raster (read only). Writes: lines->records, lines->count.
// direction is Across (100) or Down (200). Throws std::bad_alloc when its
// scratch cannot be had.
void ExtractTextLines(const unsigned char *raster, int32_t width, int32_t height,
                      int32_t direction, TextLineList *lines);

}  // namespace analysis
