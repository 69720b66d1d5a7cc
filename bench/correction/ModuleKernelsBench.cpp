// ModuleKernelsBench.cpp - the correction stage's own kernels beside the
// Leptonica functions whose answers they give, on the sample page (A4 at
// 300 dpi): the grey page and its histogram, the skew search around a
// residual (Leptonica's pixFindSkewSweepAndSearchScorePivot against the
// module's SweepAndSearch, default threads), and the orientation test's
// turn of the 150-dpi ink by 0.2 radian (pixRotate against TurnInk), and
// the orientation test on that ink (pixOrientDetect against OrientConfidences).
#include <leptonica/allheaders.h>

#include <benchmark/benchmark.h>

#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "tools/correction/GreyPage.h"
#include "tools/correction/refine/InkTurn.h"
#include "tools/correction/refine/OrientSignals.h"
#include "tools/correction/refine/SkewSearch.h"

namespace {

// The sample page, 1 bit deep at its own resolution (reduced: halved).
Pix *SampleInk(bool reduced)
{
    // Built once, on the first call from whichever benchmark runs first, then shared by the rest
    // and never destroyed, so callers must not change or free it. An unreadable file leaves it
    // null, which each caller checks for.
    static Pix *full = [] {
        setMsgSeverity(L_SEVERITY_ERROR);
        const std::string path = std::string(KEL_BENCH_SOURCE_DIR) + "/samples/skewed-page.png";
        Pix *page = pixRead(path.c_str());
        Pix *ink = page != nullptr ? pixConvertTo1(page, 130) : nullptr;
        pixDestroy(&page);
        return ink;
    }();
    // Rank 2 sets a halved pixel when at least two of its four source pixels are set; a null full
    // gives a null half.
    static Pix *half = full != nullptr ? pixReduceRankBinary2(full, 2, nullptr) : nullptr;
    return reduced ? half : full;
}

void BM_GreyPage(benchmark::State &state)
{
    BitmapBuffer *page = BitmapBuffer::Create(2480, 3508, 300);
    // A repeatable noise pattern: each byte is bits 24 to 31 of the product, so byte 1 gets 0x9E
    // and byte 2 gets 0x3C.
    for (std::size_t i = 0; i < page->RowBytes() * 3508; ++i)
        page->Pixels()[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    for (auto _ : state) {
        // The result is destroyed at the end of each pass, so its allocation and release are timed
        // too.
        correction::GreyPage grey = correction::MakeGreyPage(*page);
        benchmark::DoNotOptimize(grey.pixels.data());
    }
    BitmapBuffer::Destroy(page);
}

void BM_SkewSearchLeptonica(benchmark::State &state)
{
    // Fetched before the loop, so reading and thresholding the file stay out of the timing.
    Pix *ink = SampleInk(false);
    if (ink == nullptr) return state.SkipWithError("no sample page");
    for (auto _ : state) {
        l_float32 angle = 0, confidence = 0, score = 0;
        // Sweeps 2 ± 2 degrees in steps of 0.25, that is 17 angles from 0 to 4, on ink reduced 4
        // times, then searches at full size down to steps of 0.01.
        pixFindSkewSweepAndSearchScorePivot(ink, &angle, &confidence, &score, 4, 1, 2.0f, 2.0f, 0.25f, 0.01f,
                                            L_SHEAR_ABOUT_CORNER);
        benchmark::DoNotOptimize(angle);
    }
}

void BM_SkewSearchModule(benchmark::State &state)
{
    Pix *ink = SampleInk(false);
    if (ink == nullptr) return state.SkipWithError("no sample page");
    refine::SweepParameters p;
    // Must match the sweep centre passed to Leptonica; the other settings are SweepParameters'
    // defaults, so changing those shifts this side of the comparison alone.
    p.centre = 2.0f;
    for (auto _ : state) {
        refine::SkewFound found;
        refine::SweepAndSearch(ink, p, &found);
        benchmark::DoNotOptimize(found.angle);
    }
}

void BM_InkTurnLeptonica(benchmark::State &state)
{
    Pix *ink = SampleInk(true);
    if (ink == nullptr) return state.SkipWithError("no sample page");
    for (auto _ : state) {
        // Width and height of 0 keep the page's size, so turned corners are cut off rather than
        // the image enlarged.
        Pix *turned = pixRotate(ink, 0.2f, L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
        benchmark::DoNotOptimize(turned);
        pixDestroy(&turned);
    }
}

void BM_InkTurnModule(benchmark::State &state)
{
    Pix *ink = SampleInk(true);
    if (ink == nullptr) return state.SkipWithError("no sample page");
    for (auto _ : state) {
        Pix *turned = refine::TurnInk(ink, 0.2f);
        benchmark::DoNotOptimize(turned);
        // Freed inside the loop, as in the Leptonica case, so both timings carry the same cleanup.
        pixDestroy(&turned);
    }
}

void BM_OrientTestLeptonica(benchmark::State &state)
{
    Pix *ink = SampleInk(true);
    if (ink == nullptr) return state.SkipWithError("no sample page");
    for (auto _ : state) {
        l_float32 up = 0, left = 0;
        // A minimum count of 0 selects Leptonica's default.
        pixOrientDetect(ink, &up, &left, 0, 0);
        benchmark::DoNotOptimize(up);
    }
}

void BM_OrientTestModule(benchmark::State &state)
{
    Pix *ink = SampleInk(true);
    if (ink == nullptr) return state.SkipWithError("no sample page");
    for (auto _ : state) {
        float up = 0, left = 0;
        refine::OrientConfidences(ink, &up, &left);
        benchmark::DoNotOptimize(up);
    }
}

}  // namespace

BENCHMARK(BM_GreyPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkewSearchLeptonica)->Unit(benchmark::kMillisecond);
// Wall-clock time, because the main thread's CPU time would miss work done on the search's other
// threads.
BENCHMARK(BM_SkewSearchModule)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InkTurnLeptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkTurnModule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrientTestLeptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrientTestModule)->Unit(benchmark::kMillisecond);
