// OrientSignals.h - the two confidences of Leptonica's text-orientation
// test (pixOrientDetect with its default count), from the page's bits in
// whole 64-bit words instead of Leptonica's rasterops.
//   bool OrientConfidences(Pix *page, float *up, float *left)
//   Pix *OrientClosing(Pix *page)                     (for the tests)
//   bool AscenderCounts(Pix *closed, int32_t *up, int32_t *down)  (for the tests)
// Method: Leptonica's up-down test closes the 1-bit page with a vertical
//   line of 8 pixels and then a horizontal one of 30 (safe closings: the
//   page is white all around), marks the pixels where one of two
//   hit-or-miss patterns matches (ascenders) or one of two others
//   (descenders), reduces each of the two images twice by 2x2 blocks (a
//   block is black when any of its pixels is) and counts the black pixels
//   left; the same on the page turned a quarter turn clockwise gives the
//   left confidence. Here:
//   - a safe closing by a line of n pixels fills exactly the white gaps
//     shorter than n between two black pixels on that line (a pixel stays
//     white when a run of n white pixels along the line, the outside of the
//     page counting white, holds it), so the gaps are filled directly;
//   - the patterns are Leptonica's own (flipdetect.c), read with its
//     conventions: a pixel closer to the edge than a hit's reach never
//     matches (its edge clearing), and a miss that falls beyond the edge
//     counts as white;
//   - the two reductions leave one pixel for each whole 4x4 block of the
//     page that holds a match, so the blocks are counted;
//   - the confidences come from the counts in Leptonica's precisions
//     (single-precision counts and difference, the rest in double).
//   So the counts and the confidences are Leptonica's, bit for bit (the
//   tests compare them on noise, on text and at the edges), in about a
//   third of the time.
// Invariants: nothing is kept between calls; each call allocates its own
//   working rows. A page smaller than the patterns' reach goes to
//   pixOrientDetect itself.
#pragma once

#include <cstdint>

struct Pix;

namespace refine {

// pixOrientDetect(page, up, left, 0, 0): false when page is not 1 bit deep
// or memory is short.
bool OrientConfidences(Pix *page, float *up, float *left);

// The page as the test closes it (pixMorphCompSequence(page, "c1.8 + c30.1",
// 0)), or null.
Pix *OrientClosing(Pix *page);

// The ascender and descender counts the test takes from a closed page.
bool AscenderCounts(Pix *closed, int32_t *up, int32_t *down);

}  // namespace refine
