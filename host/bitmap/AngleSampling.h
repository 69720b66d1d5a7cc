// AngleSampling.h - inside the bitmap library only: one output row of a turn
// by an angle, sampled bilinearly from an RGB source.
//   void ResampleRow(in, width, height, to, outWidth, u, v, du, dv)
//   void ResampleRowPixelwise(in, width, height, to, outWidth, u, v, du, dv)
// Units: (u, v) is the source position of the row's first pixel in 32.32
//   fixed point (pixel centres at whole numbers), (du, dv) its step from one
//   output pixel to the next. Neighbours outside the source count as white.
// Both give the same bytes: ResampleRow takes four pixels at a time where
//   they read four neighbouring pixels of one source row pair (a turn by a
//   few degrees, or half a turn and a few), ResampleRowPixelwise is the
//   plain one-pixel-at-a-time form the tests hold it to.
#pragma once

#include <cstdint>

void ResampleRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                 int64_t u, int64_t v, int64_t du, int64_t dv);

void ResampleRowPixelwise(const unsigned char *in, int32_t width, int32_t height, unsigned char *to,
                          int32_t outWidth, int64_t u, int64_t v, int64_t du, int64_t dv);
