// AnalysePage.cpp - the one entry into the page analysis.
//   double AnalysePage(pixels, width, height, skewWanted, orientationWanted,
//                      directionHint, lrHint, dpi)
// Method: bring the page to about 150 dpi (ResamplePage), reduce it to the
//   work raster of ink marks (BuildWorkRaster), settle which way the text
//   lines run, and hand the raster to the line analysis, whose angle is the
//   result. With neither flag set there is nothing to measure: the call
//   returns 0.0 before it reads a pixel or takes any memory.
// Direction: only the low 8 bits of directionHint count (the parameter is a
//   byte): 0 asks for the estimate, 2 means the lines run down the page, any
//   other value across it.
// Failures: a resolution that gives no usable working scale (0 or below, or
//   so small that the work raster would leave the 32-bit range) is refused
//   with std::bad_alloc, like a buffer that cannot be had; the driver turns
//   both into its no-memory failure. A zero work size is no failure.
// Memory: the resampled page (3 bytes per work pixel) and the raster (1)
//   are held together; BuildWorkRaster adds only nine rows, three of each
//   of its planes, so the peak is about 4 bytes per work pixel. Everything
//   is freed before return.
#include "analysis/AnalysePage.h"

#include <cstddef>
#include <new>

#include "analysis/LineAnalysis.h"
#include "analysis/TextDirection.h"
#include "analysis/WorkRaster.h"
#include "analysis/ZeroBuffer.h"

namespace analysis {

namespace {

constexpr unsigned char EstimateDirection = 0;
constexpr unsigned char LinesRunDown = 2;

int32_t ChooseDirection(unsigned char directionHint, const unsigned char *raster, int32_t width,
                        int32_t height)
{
    if (directionHint == EstimateDirection) return EstimateTextDirection(raster, width, height);
    if (directionHint == LinesRunDown) return Down;
    return Across;
}

}  // namespace

double AnalysePage(const unsigned char *pixels, int32_t width, int32_t height,
                   unsigned char skewWanted, unsigned char orientationWanted,
                   unsigned char directionHint, unsigned char lrHint, int32_t dpi)
{
    if (skewWanted == 0 && orientationWanted == 0) return 0.0;
    WorkScale ws;
    if (!ComputeWorkScale(width, height, dpi, &ws)) throw std::bad_alloc();
    const std::size_t workPixels = static_cast<std::size_t>(ws.workWidth) * ws.workHeight;

    ZeroBuffer<unsigned char> raster(workPixels);
    {
        ZeroBuffer<unsigned char> resampled(3 * workPixels);
        ResamplePage(pixels, width, height, dpi, resampled.get());
        BuildWorkRaster(resampled.get(), ws.workWidth, ws.workHeight, raster.get());
    }  // the resampled page is released here; only the raster goes on

    const int32_t direction = ChooseDirection(directionHint, raster.get(), ws.workWidth, ws.workHeight);
    return AnalyseTextLines(raster.get(), ws.workWidth, ws.workHeight, direction, skewWanted, lrHint,
                            orientationWanted);
}

}  // namespace analysis
