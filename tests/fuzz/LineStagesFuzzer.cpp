// LineStagesFuzzer.cpp - the stages after the work raster on rasters of
// InkValue and 0 of any small size, the degenerate ones included:
// DetectBands, EstimateTextDirection, ExtractTextLines (both directions),
// ProjectionSkewSearch and AnalyseTextLines.
// Input: width and height (a selector below 128 picks a telling size such as
//   0, 1, 2, 16, 17, 128 or 129, else a raw size mod MaxSide + 1), a fill
//   byte (bit 0 strokes instead of raw bits, bit 1 keep ink on the border,
//   which a real work raster never has), direction, skewWanted, lrHint,
//   orientationWanted, a profile length (2 bytes), then the profile bytes for
//   DetectBands, then the raster (runs of blank pixels, each maybe ended by
//   an ink pixel; or strokes).
// Every buffer has exactly its stated size, so AddressSanitizer sees any read
// or write past it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/BandDetector.h"
#include "analysis/LineAnalysis.h"
#include "analysis/ProjectionSkewSearch.h"
#include "analysis/TextDirection.h"
#include "analysis/TextLines.h"
#include "analysis/WorkRaster.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

using analysis::InkValue;

const int32_t MaxSide = 200;  // work pixels: two blocks of 128 and more; the search grows with the area
const int32_t TellingSides[] = {0, 1, 2, 3, 4, 5, 9, 10, 16, 17, 19, 20, 21, 31, 32, 33, 64,
                                127, 128, 129, 130, 150, 199, 200};
const int32_t Directions[] = {analysis::Across, analysis::Down, analysis::Undecided, 356, 456, 1, 2};

// A heap block of exactly count elements (new[] of 0 is valid too), so any
// access past it is caught.
template <class T>
std::unique_ptr<T[]> Exact(std::size_t count)
{
    return std::unique_ptr<T[]>(new T[count]());
}

int32_t Side(fuzz::FuzzInput &in)
{
    int32_t side = in.Pick(TellingSides);
    if (side < 0) side = -(side + 1);
    return side % (MaxSide + 1);
}

void CheckBands(fuzz::FuzzInput &in)
{
    int32_t length = in.U16() % 2048;
    const uint8_t *bytes = nullptr;
    length = static_cast<int32_t>(in.Take(static_cast<std::size_t>(length), &bytes));
    auto profile = Exact<unsigned char>(length);
    std::copy(bytes, bytes + length, profile.get());
    auto marks = Exact<unsigned char>(length);
    int32_t bands = analysis::DetectBands(profile.get(), marks.get(), length);
    FUZZ_CHECK(bands >= 0 && bands <= length, "a band count");
    for (int32_t i = 0; i < length; ++i)
        FUZZ_CHECK(marks[i] == 0 || marks[i] == 128 || marks[i] == 255, "a band mark");
}

void FillRaster(fuzz::FuzzInput &in, unsigned char *raster, int32_t width, int32_t height, uint8_t fill)
{
    std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (fill & 1) {
        fuzz::DrawStrokes(in, width, height,
                          [&](int32_t x, int32_t y) { raster[std::size_t(y) * width + x] = InkValue; });
    } else {
        // Each byte skips its low 7 bits' worth of blank pixels and marks
        // the next one when its high bit is set: sparse ink, as on a page.
        std::size_t at = 0;
        while (in.Left() > 0 && at < pixels) {
            uint8_t run = in.Byte();
            at += run & 127;
            if ((run & 128) && at < pixels) raster[at++] = InkValue;
        }
    }
    if ((fill & 2) || pixels == 0) return;
    for (int32_t x = 0; x < width; ++x) raster[x] = raster[std::size_t(height - 1) * width + x] = 0;
    for (int32_t y = 0; y < height; ++y) raster[std::size_t(y) * width] = raster[std::size_t(y) * width + width - 1] = 0;
}

void CheckLines(const unsigned char *raster, int32_t width, int32_t height, int32_t direction)
{
    const int32_t capacity = direction == analysis::Across ? height : width;
    auto records = Exact<analysis::TextLine>(capacity);
    analysis::TextLineList lines;
    lines.records = records.get();
    lines.count = -1;
    analysis::ExtractTextLines(raster, width, height, direction, &lines);
    FUZZ_CHECK(lines.count >= 0 && lines.count <= capacity, "a line count within the records");
    for (int32_t i = 0; i < lines.count; ++i) {
        const analysis::TextLine &line = records[i];
        FUZZ_CHECK(line.startX >= 0 && line.startX <= width && line.endX >= 0 && line.endX <= width,
                   "line columns inside the raster");
        FUZZ_CHECK(line.startY >= 0 && line.startY <= height && line.endY >= 0 && line.endY <= height,
                   "line rows inside the raster");
    }
}

bool IsOrientation(double angle)
{
    return angle == 0.0 || angle == 180.0 || angle == 90.0 || angle == -90.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    int32_t width = Side(in), height = Side(in);
    uint8_t fill = in.Byte();
    int32_t direction = in.Pick(Directions);
    int32_t skewWanted = in.Byte(), lrHint = in.Byte(), orientationWanted = in.Byte();
    CheckBands(in);

    auto raster = Exact<unsigned char>(std::size_t(width) * std::size_t(height));
    FillRaster(in, raster.get(), width, height, fill);

    int32_t estimate = analysis::EstimateTextDirection(raster.get(), width, height);
    FUZZ_CHECK(estimate == analysis::Across || estimate == analysis::Down || estimate == analysis::Undecided,
               "a text direction");
    CheckLines(raster.get(), width, height, analysis::Across);
    CheckLines(raster.get(), width, height, analysis::Down);

    // With skewWanted the line analysis may run the projection search
    // itself; it is run here only when the analysis will not, which halves
    // the cost of a run and still reaches both.
    if ((skewWanted & 0xff) == 0) {
        double skew = analysis::ProjectionSkewSearch(raster.get(), width, height);
        FUZZ_CHECK(skew >= -44.9 && skew <= 44.9, "a projection skew within the search range");
        FUZZ_CHECK(std::fabs(skew * 10 - std::round(skew * 10)) < 1e-6, "a projection skew in tenths");
    }

    double angle = analysis::AnalyseTextLines(raster.get(), width, height, direction, skewWanted, lrHint,
                                              orientationWanted);
    // a skew of a reversed page carries the half turn when the orientation is wanted too
    FUZZ_CHECK(std::isfinite(angle) && angle >= -180.0 && angle <= 360.0, "an angle");
    if ((skewWanted & 0xff) == 0) FUZZ_CHECK(IsOrientation(angle), "an orientation is a quarter turn");
    return 0;
}
