// GreySampling.h - inside the bitmap library only: one output row of a turn
// by an angle, sampled bilinearly from a grey source (one byte a pixel).
//   void ResampleGreyRow(in, width, height, to, outWidth, u, v, du, dv)
//   void ResampleGreyRowPixelwise(in, width, height, to, outWidth, u, v, du, dv)
// Units and sums: those of AngleSampling.h, one channel: the same 7-bit
//   fractions, weights and rounding, neighbours outside the source white.
//   So where an RGB source's pixels have equal channels and this source
//   holds those values, every output byte equals each channel of the RGB
//   row's pixel.
// Both give the same bytes: ResampleGreyRow takes four pixels at a time
//   where they read neighbouring pixels of one source row pair (a turn
//   by a few degrees, or half a turn and a few), and with AVX-512 sixteen
//   or eight wherever they lie inside the source (up to some 25 degrees
//   from a whole or half turn); blocks wholly outside it come out white.
#pragma once

#include <cstdint>

void ResampleGreyRow(const unsigned char *in, int32_t width, int32_t height, unsigned char *to, int32_t outWidth,
                     int64_t u, int64_t v, int64_t du, int64_t dv);

void ResampleGreyRowPixelwise(const unsigned char *in, int32_t width, int32_t height, unsigned char *to,
                              int32_t outWidth, int64_t u, int64_t v, int64_t du, int64_t dv);
