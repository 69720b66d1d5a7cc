// GreyTurn.h - a grey page (one byte a pixel) turned by an angle, for the
// tool's output of pages with no colour.
//   bool bbTransformations::CreateRotatedGrey(grey, width, height, angleDegrees, progress, GreyTurn *out)
// Method: CreateRotated's turn by an angle (its canvas, its row starts and
//   steps, its bilinear sums; GreySampling.h) on one channel. Where every
//   pixel of an RGB bitmap has equal red, green and blue and grey holds
//   those values, each channel of CreateRotated's pixels is out's pixel.
// Cancellation: as CreateRotated's, through progress (null: none).
#pragma once

#include <cstdint>
#include <memory>

#include "host/bitmap/BitmapBuffer.h"

namespace bbTransformations {

struct GreyTurn {
    std::unique_ptr<unsigned char[]> pixels;  // rows of width bytes, no padding
    int32_t width = 0, height = 0;
};

// Borrows: grey (rows of width bytes). False without memory, when cancelled,
// for a size no bitmap may have, and for an angle that is a multiple of 90
// degrees (CreateRotated moves those pixels without sampling).
KEL_BITMAP_API bool CreateRotatedGrey(const unsigned char *grey, int32_t width, int32_t height, double angleDegrees,
                       progress_callback *progress, GreyTurn *out);

}  // namespace bbTransformations
