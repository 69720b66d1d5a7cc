// BitPlane.h - a 1-bit page as rows of 64-bit words, for the correction
// module's own kernels, and its exact quarter turns.
//   class Plane                      rows of words, a clear word each side
//   void FromPix(Pix *, Plane &)     Pix *ToPix(const Plane &)
//   Word Shifted(row, k, d)          void SetRange(row, from, to)
//   void ColumnsOf(const Plane &in, Plane &columns)
//   void TurnQuarters(const Plane &in, int quarterTurns, Plane &out)
//   Pix *TurnInkQuarters(Pix *ink, int quarterTurns)   pixRotateOrth's bits
// Layout: the leftmost pixel of a word is its top bit (as in Leptonica's
//   32-bit words, two of them to a word here); the bits past the width are
//   clear, and so are the word before and the word after each row, so a row
//   read a few pixels to either side reads white past its ends.
// Method (turns): the columns are read sixty-four rows by sixty-four columns
//   at a time, the 64x64 bits transposed in registers (six exchanges of ever
//   smaller blocks); a quarter turn places them as rows, in reverse order
//   (counter-clockwise) or each reversed (clockwise); a half turn reverses
//   each row's bits and the order of the rows. Pixel for pixel what
//   pixRotateOrth gives (tested against it), about four times as fast.
// Invariants: a Plane allocates with std::vector (std::bad_alloc without
//   memory); TurnInkQuarters catches it and answers null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Pix;

namespace refine {

using Word = uint64_t;
constexpr int WordBits = 64;
constexpr Word AllSet = ~Word(0);

class Plane {
public:
    // width x height white pixels (throws std::bad_alloc)
    void Make(int32_t width, int32_t height)
    {
        width_ = width;
        height_ = height;
        words_ = (width + WordBits - 1) / WordBits;
        stride_ = words_ + 2;
        bits_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height), 0);
    }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Words() const { return words_; }
    Word *Row(int32_t y) { return bits_.data() + static_cast<std::size_t>(y) * stride_ + 1; }
    const Word *Row(int32_t y) const { return bits_.data() + static_cast<std::size_t>(y) * stride_ + 1; }
    // The last word's pixels.
    Word EndMask() const { return width_ % WordBits == 0 ? AllSet : AllSet << (WordBits - width_ % WordBits); }

private:
    int32_t width_ = 0, height_ = 0, words_ = 0, stride_ = 0;
    std::vector<Word> bits_;
};

// page must be 1 bit deep.
void FromPix(Pix *page, Plane &plane);
// A new Pix (pixDestroy it) with the plane's pixels, or null.
Pix *ToPix(const Plane &plane);

// Word k of row read d pixels further right (d in (-64, 64)): bit x holds
// pixel x + d, white past the row's ends.
inline Word Shifted(const Word *row, int32_t k, int d)
{
    if (d > 0) return (row[k] << d) | (row[k + 1] >> (WordBits - d));
    if (d < 0) return (row[k] >> -d) | (row[k - 1] << (WordBits + d));
    return row[k];
}

// Sets pixels [from, to) of row (from < to).
void SetRange(Word *row, int32_t from, int32_t to);

// The columns of in as the rows of columns: row x holds column x read
// downwards (pixel y at bit 63 - y % 64 of word y / 64). Throws std::bad_alloc.
void ColumnsOf(const Plane &in, Plane &columns);
// The same for a 1-bit Pix.
void ColumnsOf(Pix *page, Plane &columns);

// in turned clockwise by quarterTurns (1 to 3) into out, as pixRotateOrth
// turns: one clockwise quarter takes pixel (x, y) of the turn from (y, h - 1
// - x) of in. Throws std::bad_alloc.
void TurnQuarters(const Plane &in, int quarterTurns, Plane &out);

// pixRotateOrth(ink, quarterTurns) for a 1-bit page (0 to 3 quarter turns;
// the resolution and input format copied, as Leptonica copies them): a new
// Pix, or null without memory or for another depth.
Pix *TurnInkQuarters(Pix *ink, int quarterTurns);

}  // namespace refine
