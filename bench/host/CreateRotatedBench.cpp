// CreateRotatedBench.cpp - turning an A4 page scanned at 300 dpi in RGB
// (2480 x 3508): quarter and half turns, and a small skew (alone, after half
// a turn and after a quarter turn), with and without a progress record
// (which adds the cancellation polls); the same page grey (one byte a
// pixel, the tool's output of a page without colour) by the same skews.
// Single thread.
#include "host/bitmap/BitmapBuffer.h"
#include "host/bitmap/GreyTurn.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace {

const int32_t PageWidth = 2480, PageHeight = 3508;  // A4 at 300 dpi

BitmapBuffer *SamplePage()
{
    static BitmapBuffer *page = [] {
        BitmapBuffer *bitmap = BitmapBuffer::Create(PageWidth, PageHeight, 300);
        for (std::size_t i = 0; i < bitmap->RowBytes() * PageHeight; ++i)
            bitmap->Pixels()[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
        return bitmap;
    }();
    return page;
}

void TurnPage(benchmark::State &state, double angle, bool withRecord)
{
    BitmapBuffer *page = SamplePage();
    progress_callback record{};
    record.functionName = "Deskew";
    record.percentTo = 100;
    for (auto _ : state) {
        record.proceed = 1;
        BitmapBuffer *turned = bbTransformations::CreateRotated(page, angle, withRecord ? &record : nullptr);
        benchmark::DoNotOptimize(turned);
        BitmapBuffer::Destroy(turned);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PageWidth * PageHeight * 3);
}

void BM_QuarterTurn(benchmark::State &state) { TurnPage(state, 90, state.range(0) != 0); }
void BM_QuarterTurnBack(benchmark::State &state) { TurnPage(state, -90, state.range(0) != 0); }
void BM_HalfTurn(benchmark::State &state) { TurnPage(state, 180, state.range(0) != 0); }
void BM_Copy(benchmark::State &state) { TurnPage(state, 0, state.range(0) != 0); }
void BM_Skew1_3(benchmark::State &state) { TurnPage(state, 1.3, state.range(0) != 0); }
void BM_Skew10_3(benchmark::State &state) { TurnPage(state, 10.3, false); }  // rows of the source crossed often
// a page found turned as well: half a turn back, or a quarter, and the skew
void BM_Skew181_3(benchmark::State &state) { TurnPage(state, 181.3, state.range(0) != 0); }
void BM_Skew91_3(benchmark::State &state) { TurnPage(state, 91.3, state.range(0) != 0); }

void TurnGreyPage(benchmark::State &state, double angle)
{
    static const std::vector<unsigned char> grey = [] {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(PageWidth) * PageHeight);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
        return pixels;
    }();
    for (auto _ : state) {
        bbTransformations::GreyTurn turned;
        benchmark::DoNotOptimize(bbTransformations::CreateRotatedGrey(grey.data(), PageWidth, PageHeight, angle,
                                                                      nullptr, &turned));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PageWidth * PageHeight);
}

void BM_GreySkew1_3(benchmark::State &state) { TurnGreyPage(state, 1.3); }
void BM_GreySkew10_3(benchmark::State &state) { TurnGreyPage(state, 10.3); }  // a steep page: wide white corners
void BM_GreySkew181_3(benchmark::State &state) { TurnGreyPage(state, 181.3); }
void BM_GreySkew91_3(benchmark::State &state) { TurnGreyPage(state, 91.3); }

BENCHMARK(BM_QuarterTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterTurnBack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skew1_3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skew10_3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skew181_3)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skew91_3)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreySkew1_3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreySkew10_3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreySkew181_3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreySkew91_3)->Unit(benchmark::kMillisecond);

}  // namespace
