// AnalysisBench.cpp - the page analysis on an A4 page at 300 dpi (2480 x
// 3508, prose turned by 2.5 degrees, mild noise), one core:
//   BM_ResamplePage     the page brought to 150 dpi (1240 x 1754)
//   BM_BuildWorkRaster  grey, smoothing, marks, lone marks cleared
//   BM_WorkRaster       both, with their buffers, as AnalysePage runs them
//   BM_ProjectionSkewSearch  on the resulting raster (on this page every
//                       degree is marked: 900 angles over all ink pixels)
//   BM_AnalysePage/AutoRotate, BM_AnalysePage/Deskew  the whole analysis
//                       as the two script functions ask for it (estimated
//                       direction, no hint swap)
//   BM_SearchAgainstAnalysePage  both, turn about in one loop: counter
//                       "search/AnalysePage" is the ratio of their times
//                       (the search's threads: KEL_THREADS, else one per core)
// The page comes from the page generator when the tests are built; otherwise
// a page of dark bars stands in (counter "generated" says which).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "analysis/AnalysePage.h"
#include "analysis/ProjectionSkewSearch.h"
#include "analysis/WorkRaster.h"
#include "tests/analysis_raster/RasterReference.h"
#ifdef KEL_HAVE_PAGEGEN
#include "tests/support/PageGenerator.h"
#endif

namespace {

constexpr double PageSkewDegrees = 2.5;

struct BenchPage {
    int32_t width = 2480, height = 3508, dpi = 300;
    bool generated = false;
    std::vector<unsigned char> rgb;
    analysis::WorkScale scale;
    std::vector<unsigned char> raster;
};

const BenchPage &Page()
{
    static const BenchPage page = [] {
        BenchPage p;
#ifdef KEL_HAVE_PAGEGEN
        pagegen::PageSpec pageSpec;  // A4 at 300 dpi by default
        pageSpec.skewDegrees = PageSkewDegrees;
        pageSpec.noise = 0.5;
        pageSpec.seed = 7;
        pagegen::GeneratedPage g = pagegen::GeneratePage(pageSpec);
        p.width = g.width;
        p.height = g.height;
        p.dpi = g.dpi;
        p.rgb = std::move(g.rgb);
        p.generated = true;
#else
        p.rgb = reference::BarPage(p.width, p.height, PageSkewDegrees, 7);
#endif
        analysis::ComputeWorkScale(p.width, p.height, p.dpi, &p.scale);
        std::vector<unsigned char> resampled(3 * static_cast<std::size_t>(p.scale.workWidth) * p.scale.workHeight);
        analysis::ResamplePage(p.rgb.data(), p.width, p.height, p.dpi, resampled.data());
        p.raster.resize(static_cast<std::size_t>(p.scale.workWidth) * p.scale.workHeight);
        analysis::BuildWorkRaster(resampled.data(), p.scale.workWidth, p.scale.workHeight, p.raster.data());
        return p;
    }();
    return page;
}

void Describe(benchmark::State &state, const BenchPage &p)
{
    state.counters["generated"] = p.generated ? 1 : 0;
    std::size_t ink = 0;
    for (unsigned char v : p.raster) ink += v != 0;
    state.counters["ink%"] = 100.0 * ink / p.raster.size();
}

void BM_ResamplePage(benchmark::State &state)
{
    const BenchPage &p = Page();
    std::vector<unsigned char> resampled(3 * p.raster.size());
    for (auto _ : state) {
        analysis::ResamplePage(p.rgb.data(), p.width, p.height, p.dpi, resampled.data());
        benchmark::DoNotOptimize(resampled.data());
    }
    Describe(state, p);
}

void BM_BuildWorkRaster(benchmark::State &state)
{
    const BenchPage &p = Page();
    std::vector<unsigned char> resampled(3 * p.raster.size()), raster(p.raster.size());
    analysis::ResamplePage(p.rgb.data(), p.width, p.height, p.dpi, resampled.data());
    for (auto _ : state) {
        analysis::BuildWorkRaster(resampled.data(), p.scale.workWidth, p.scale.workHeight, raster.data());
        benchmark::DoNotOptimize(raster.data());
    }
}

// Both steps with their buffers, as AnalysePage takes them.
void BM_WorkRaster(benchmark::State &state)
{
    const BenchPage &p = Page();
    for (auto _ : state) {
        std::vector<unsigned char> resampled(3 * p.raster.size()), raster(p.raster.size());
        analysis::ResamplePage(p.rgb.data(), p.width, p.height, p.dpi, resampled.data());
        analysis::BuildWorkRaster(resampled.data(), p.scale.workWidth, p.scale.workHeight, raster.data());
        benchmark::DoNotOptimize(raster.data());
    }
    Describe(state, p);
}

void BM_ProjectionSkewSearch(benchmark::State &state)
{
    const BenchPage &p = Page();
    double angle = 0.0;
    for (auto _ : state) {
        angle = analysis::ProjectionSkewSearch(p.raster.data(), p.scale.workWidth, p.scale.workHeight);
        benchmark::DoNotOptimize(angle);
    }
    state.counters["angle"] = angle;
    Describe(state, p);
}

// Deskew sets skewWanted, AutoRotate orientationWanted.
void BM_AnalysePage(benchmark::State &state)
{
    const BenchPage &p = Page();
    const unsigned char skewWanted = state.range(0) != 0;
    double angle = 0.0;
    for (auto _ : state) {
        angle = analysis::AnalysePage(p.rgb.data(), p.width, p.height, skewWanted, !skewWanted, 0, 0, p.dpi);
        benchmark::DoNotOptimize(angle);
    }
    state.counters["angle"] = angle;
    Describe(state, p);
}

// The search and AnalysePage (for Deskew) one after the other in each
// iteration, so that both see the same machine; the ratio of the medians.
void BM_SearchAgainstAnalysePage(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const BenchPage &p = Page();
    std::vector<double> search, analyse;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(analysis::AnalysePage(p.rgb.data(), p.width, p.height, 1, 0, 0, 0, p.dpi));
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(analysis::ProjectionSkewSearch(p.raster.data(), p.scale.workWidth, p.scale.workHeight));
        const Clock::time_point t2 = Clock::now();
        analyse.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        search.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double s = median(search), a = median(analyse);
    state.counters["search_ms"] = s;
    state.counters["AnalysePage_ms"] = a;
    state.counters["search/AnalysePage"] = a > 0 ? s / a : 0;
}

}  // namespace

BENCHMARK(BM_ResamplePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildWorkRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectionSkewSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePage)->ArgName("deskew")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAgainstAnalysePage)->Unit(benchmark::kMillisecond)->MinTime(3.0);
