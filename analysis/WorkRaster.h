// WorkRaster.h - the page at about 150 dpi as one byte per pixel: InkValue
// where the page has ink outlines, 0 elsewhere; first/last row and column 0.
#pragma once

#include <cstdint>

namespace analysis {

constexpr unsigned char InkValue = 200;

// The scale rule: step in 1/4096 source pixel, scale = 4096 / step.
struct WorkScale {
    int32_t step = 0;
    double scale = 0.0;
    int32_t workWidth = 0;
    int32_t workHeight = 0;
};

// Sets *scale on entry. Returns false when the resolution gives no usable
// scale (dpi of 0 or below, a step outside the 32-bit range) or when
// 3 * workWidth * workHeight would leave the 32-bit signed range.
bool ComputeWorkScale(int32_t width, int32_t height, int32_t dpi, WorkScale *scale);

// Where work row or column n samples the source: position n * step in
// 1/4096 source pixel, split into index and fraction (0..4095); next is the
// index after it, or the index itself at the last source pixel.
struct SourceSample {
    int64_t index = 0;
    int64_t next = 0;
    int32_t frac = 0;
};

// Fills samples[0 .. count - 1]. Positions advance by adding step, in 64
// bits, so a huge source cannot overflow.
void PlaceSamples(int32_t count, int32_t step, int32_t sourceLength, SourceSample *samples);

// Bilinear resampling in fixed point with 12 fractional bits.
// Borrows: pixels (width * height RGB, read only). Writes: resampled, which
// holds 3 * workWidth * workHeight bytes for the sizes ComputeWorkScale gives.
void ResamplePage(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi,
                  unsigned char *resampled);

// The stages of BuildWorkRaster, each plane workWidth * workHeight bytes.
void ConvertToGrey(const unsigned char *rgb, int32_t width, int32_t height, unsigned char *grey);
void SmoothBox3x3(const unsigned char *grey, int32_t width, int32_t height, unsigned char *smooth);
void MarkInk(const unsigned char *smooth, int32_t width, int32_t height, unsigned char *marks);
void ClearLoneMarks(const unsigned char *marks, int32_t width, int32_t height, unsigned char *raster);

// Grey, smooth, mark, clear. Allocates and frees its three planes (throws
// std::bad_alloc when it cannot). Writes: raster, workWidth * workHeight bytes.
void BuildWorkRaster(const unsigned char *resampled, int32_t workWidth, int32_t workHeight,
                     unsigned char *raster);

}  // namespace analysis
