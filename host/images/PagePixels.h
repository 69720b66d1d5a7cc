// PagePixels.h - the rows of an RGB host bitmap in the sample layouts that
// writers store: one grey byte a pixel, or one bit a pixel.
//   PixelContent ClassifyPixels(const BitmapBuffer *bitmap)
//   void GreyRow(const BitmapBuffer *bitmap, int y, unsigned char *out)
//   void BilevelRow(const BitmapBuffer *bitmap, int y, bool oneIsBlack, unsigned char *out)
#pragma once

class BitmapBuffer;

enum class PixelContent {
    Bilevel,  // every pixel black (0,0,0) or white (255,255,255)
    Grey,     // every pixel has equal red, green and blue
    Colour,
};

// Borrows: bitmap (read only). One pass, stopping at the first colour pixel.
PixelContent ClassifyPixels(const BitmapBuffer *bitmap);

// Grey value of darker-than-this and black in a bilevel row: a grey page
// rotated by resampling is thresholded back at the middle of the range.
constexpr int BilevelThreshold = 128;

// Row y as width grey bytes: the red sample where the pixel is grey, else its
// luminance (0.299 R + 0.587 G + 0.114 B, rounded).
void GreyRow(const BitmapBuffer *bitmap, int y, unsigned char *out);

// Row y as (width + 7) / 8 bytes, the first pixel in the high bit, pad bits
// 0: a pixel whose grey is below BilevelThreshold is black; black is bit 1
// when oneIsBlack (TIFF's "min is white"), else bit 0.
void BilevelRow(const BitmapBuffer *bitmap, int y, bool oneIsBlack, unsigned char *out);
