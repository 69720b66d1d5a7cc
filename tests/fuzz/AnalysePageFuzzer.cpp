// AnalysePageFuzzer.cpp - analysis::AnalysePage on small RGB pages (up to
// 600 x 600) with any resolution, flags and hints.
// Input: flags (bit 0 skewWanted, bit 1 orientationWanted, bit 2 drawn page),
//   directionHint, lrHint, width (2 bytes, mod 601), height (2 bytes, mod 601),
//   dpi (a selector below 128 picks a common value, else 4 raw bytes), then
//   either raw RGB bytes (repeated to fill the page) or, for a drawn page, a
//   paper grey, an ink grey and strokes (see DrawStrokes).
// Allowed outcomes: an angle, or std::bad_alloc for a resolution that gives
//   no usable working scale. Anything else (a crash, a sanitizer report,
//   another exception, an angle out of its range) is a finding.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/AnalysePage.h"
#include "analysis/WorkRaster.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

const int32_t MaxSide = 600;  // pixels of the source page
// Work rasters larger than the largest page at 150 dpi (sources scaled up
// from below 150 dpi) are left out: they only repeat the same code at a size
// that slows the search down.
const int64_t MaxWorkPixels = int64_t(MaxSide) * MaxSide;

const int32_t CommonDpis[] = {150, 300, 200, 600, 72, 96, 450, 100, 1200, 75, 149, 151, 2400,
                              1, 0, -1, -150, 100000, 2147483647, -2147483647 - 1, 37, 9999};

std::vector<unsigned char> MakePage(fuzz::FuzzInput &in, int32_t width, int32_t height, bool drawn)
{
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 3, 255);
    if (drawn) {
        unsigned char paper = in.Byte(), ink = in.Byte();
        std::fill(pixels.begin(), pixels.end(), paper);
        fuzz::DrawStrokes(in, width, height, [&](int32_t x, int32_t y) {
            unsigned char *p = &pixels[(std::size_t(y) * width + x) * 3];
            p[0] = p[1] = p[2] = ink;
        });
        return pixels;
    }
    const uint8_t *bytes = nullptr;
    std::size_t count = in.Take(in.Left(), &bytes);
    for (std::size_t i = 0; count > 0 && i < pixels.size(); ++i) pixels[i] = bytes[i % count];
    return pixels;
}

bool IsOrientation(double angle)
{
    return angle == 0.0 || angle == 180.0 || angle == 90.0 || angle == -90.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    uint8_t flags = in.Byte();
    unsigned char skewWanted = flags & 1, orientationWanted = (flags >> 1) & 1;
    unsigned char directionHint = in.Byte(), lrHint = in.Byte();
    int32_t width = in.U16() % (MaxSide + 1), height = in.U16() % (MaxSide + 1);
    int32_t dpi = in.Pick(CommonDpis);

    analysis::WorkScale scale;
    bool usable = analysis::ComputeWorkScale(width, height, dpi, &scale);
    if (usable && int64_t(scale.workWidth) * scale.workHeight > MaxWorkPixels) return -1;

    std::vector<unsigned char> pixels = MakePage(in, width, height, (flags & 4) != 0);
    const unsigned char *source = pixels.empty() ? nullptr : pixels.data();
    bool wanted = skewWanted != 0 || orientationWanted != 0;
    try {
        double angle = analysis::AnalysePage(source, width, height, skewWanted, orientationWanted,
                                             directionHint, lrHint, dpi);
        if (std::getenv("KEL_FUZZ_VERBOSE") != nullptr)
            std::fprintf(stderr, "%d x %d, %d dpi, flags %d %d, hints %d %d: angle %.17g\n", width, height, dpi,
                         skewWanted, orientationWanted, directionHint, lrHint, angle);
        FUZZ_CHECK(std::isfinite(angle), "the angle is a number");
        FUZZ_CHECK(wanted || angle == 0.0, "nothing wanted gives 0");
        if (skewWanted == 0) FUZZ_CHECK(IsOrientation(angle), "an orientation is a quarter turn");
        // a skew of a reversed page carries the half turn when the orientation is wanted too
        else FUZZ_CHECK(angle >= -180.0 && angle <= 360.0, "a skew, maybe with a half turn");
        FUZZ_CHECK(usable || !wanted, "a refused resolution is not measured");
    } catch (const std::bad_alloc &) {
        FUZZ_CHECK(!usable && wanted, "only a refused resolution runs out of memory");
    }
    return 0;
}
