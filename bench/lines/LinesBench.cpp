// LinesBench.cpp - EstimateTextDirection and ExtractTextLines on an A4 work
// raster at 150 dpi (1240 x 1754), one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/TextDirection.h"
#include "analysis/TextLines.h"
#include "analysis/WorkRaster.h"
#ifdef KEL_HAVE_PAGEGEN
#include "tests/support/PageGenerator.h"
#endif

namespace {

constexpr int A4Width = 1240, A4Height = 1754;  // work pixels

// The raster holds one byte a pixel in packed rows, so pixel (x, y) is at y * width + x.
struct WorkPage {
    int width = 0, height = 0;
    std::vector<unsigned char> raster;
};

// Lines of words every 28 rows, 1 in 4 drawn as outlines the way the work
// raster marks strokes, over margins of 120 work pixels.
WorkPage SyntheticPage()
{
    WorkPage page{A4Width, A4Height, std::vector<unsigned char>(size_t(A4Width) * A4Height, 0)};
    // The fixed seed gives the same page on every run, so timings stay comparable.
    std::mt19937 rng(7);
    // The first line starts at row 120 and the last at row 1604, which makes 54 lines, each 12
    // rows high with 16 blank rows below.
    for (int y = 120; y + 14 < A4Height - 120; y += 28) {
        // The right edge is ragged: a line ends somewhere from column 821 to column 1120.
        const int end = A4Width - 120 - static_cast<int>(rng() % 300);
        for (int x = 120; x < end;) {
            const int word = 15 + static_cast<int>(rng() % 60);
            // The inner loop moves x itself, and its check against end cuts the last word off at
            // the margin. Pixels where x + row is a multiple of 4 stay 0, which leaves diagonal
            // gaps in the ink.
            for (int i = 0; i < word && x < end; ++i, ++x)
                for (int row = y; row < y + 12; ++row)
                    if ((x + row) % 4 != 0) page.raster[size_t(row) * A4Width + x] = analysis::InkValue;
            x += 6 + static_cast<int>(rng() % 4);
        }
    }
    return page;
}

#ifdef KEL_HAVE_PAGEGEN
WorkPage GeneratedPage(int quarterTurns)
{
    pagegen::PageSpec pageSpec;
    pageSpec.quarterTurns = quarterTurns;
    const pagegen::GeneratedPage g = pagegen::GeneratePage(pageSpec);
    analysis::WorkScale scale;
    // The work size has to be known first, because both buffers below are sized from it.
    analysis::ComputeWorkScale(g.width, g.height, g.dpi, &scale);
    // Three bytes a pixel here, against one in the raster built from it.
    std::vector<unsigned char> resampled(size_t(scale.workWidth) * scale.workHeight * 3);
    analysis::ResamplePage(g.rgb.data(), g.width, g.height, g.dpi, resampled.data());
    WorkPage page{scale.workWidth, scale.workHeight,
                  std::vector<unsigned char>(size_t(scale.workWidth) * scale.workHeight)};
    analysis::BuildWorkRaster(resampled.data(), page.width, page.height, page.raster.data());
    return page;
}
#endif

void Direction(benchmark::State &state, const WorkPage &page)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(analysis::EstimateTextDirection(page.raster.data(), page.width, page.height));
}

void Lines(benchmark::State &state, const WorkPage &page, int32_t direction)
{
    // Room for one record per pixel row, or per pixel column when lines run down: 1754 records for
    // the synthetic page read across. Allocating here keeps it out of the timing.
    std::vector<analysis::TextLine> records(size_t(direction == analysis::Down ? page.width : page.height));
    // The list only points into records, which must outlive it.
    analysis::TextLineList list{records.data(), 0};
    for (auto _ : state) {
        analysis::ExtractTextLines(page.raster.data(), page.width, page.height, direction, &list);
        benchmark::DoNotOptimize(list.count);
    }
    state.counters["lines"] = list.count;
}

// Built on the first call and then shared; the call is an argument, so it finishes before the
// timed loop starts.
const WorkPage &Synthetic() { static const WorkPage page = SyntheticPage(); return page; }

void BM_DirectionSynthetic(benchmark::State &s) { Direction(s, Synthetic()); }
void BM_LinesSynthetic(benchmark::State &s) { Lines(s, Synthetic(), analysis::Across); }
BENCHMARK(BM_DirectionSynthetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesSynthetic)->Unit(benchmark::kMillisecond);

#ifdef KEL_HAVE_PAGEGEN
const WorkPage &Upright() { static const WorkPage page = GeneratedPage(0); return page; }
// One quarter turn makes the text lines run down the page, to match the Down passed in
// BM_LinesA4Down.
const WorkPage &Turned() { static const WorkPage page = GeneratedPage(1); return page; }

void BM_DirectionA4(benchmark::State &s) { Direction(s, Upright()); }
void BM_LinesA4Across(benchmark::State &s) { Lines(s, Upright(), analysis::Across); }
void BM_LinesA4Down(benchmark::State &s) { Lines(s, Turned(), analysis::Down); }
BENCHMARK(BM_DirectionA4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesA4Across)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesA4Down)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
