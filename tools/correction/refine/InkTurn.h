// InkTurn.h - a 1-bit page turned by an angle, sampled as Leptonica's
// pixRotate samples it, in less time.
//   Pix *TurnInk(Pix *ink, float radians)
// Method: Leptonica turns a 1-bit page by more than Max1BppShearAngle (0.06
//   radian) by sampling about its centre (pixRotateBySampling): each output
//   pixel (j, i) takes the source pixel at
//     x = xc + trunc(float(j - xc) * cos - float(yc - i) * sin)
//     y = yc + trunc(float(i - yc) * cos + float(xc - j) * sin)
//   with single-precision sin and cos of the angle, or white outside the
//   page. The same products and sums, in the same order and precision, are
//   worked out here four pixels at a time (SSE2) and the 32 bits of an
//   output word gathered before it is stored once, so the bits are the same
//   as Leptonica's; a word whose sources all lie in paper (the box of its
//   first and last pixel's sources holds no ink) is stored white at once.
//   Smaller turns, and other depths, go to pixRotate itself.
// Units: radians, clockwise positive (Leptonica's sense).
#pragma once

struct Pix;

namespace refine {

// The page turned, white brought in, the size kept; a new Pix (pixDestroy
// it), or null without memory. ink must be 1 bit deep.
Pix *TurnInk(Pix *ink, float radians);

}  // namespace refine
