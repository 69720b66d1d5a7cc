// RasterReference.h - plain, literal versions of the work raster and the
// projection search, written straight from their formulas with no shortcut.
// The tests compare the library's fast code with them on whole pages.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

// Resampled page (3 bytes a pixel) and work size for a source; empty when
// the resolution gives no working scale.
std::vector<unsigned char> Resample(const unsigned char *pixels, int32_t width, int32_t height,
                                    int32_t dpi, int32_t *workWidth, int32_t *workHeight);

// Grey, box smoothing, ink marks, lone marks cleared.
std::vector<unsigned char> WorkRaster(const std::vector<unsigned char> &rgb, int32_t width,
                                      int32_t height);

// The projection search with a full 2 reach x 900 fine table, bin-major;
// votes past the last bin are dropped.
double ProjectionSearch(const unsigned char *raster, int32_t width, int32_t height);
// Its peak score for each of the 900 fine angles; markedDegrees, when given,
// gets the 90 coarse marks (255 = the degree was refined).
std::vector<int32_t> ProjectionScores(const unsigned char *raster, int32_t width, int32_t height,
                                      std::vector<unsigned char> *markedDegrees = nullptr);

// A page of dark word-like bars on light, slightly noisy paper: rows of
// bars 2/3 of the line pitch apart, turned by angleDegrees (counter-clockwise,
// lines climbing to the right when > 0). RGB, width * height * 3 bytes.
std::vector<unsigned char> BarPage(int32_t width, int32_t height, double angleDegrees, unsigned seed);

}  // namespace reference
