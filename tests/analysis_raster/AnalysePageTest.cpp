// The analysis entry: the early exit, refused resolutions, and which text
// direction each hint hands to the line analysis.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "analysis/AnalysePage.h"
#include "analysis/LineAnalysis.h"
#include "analysis/TextDirection.h"
#include "analysis/WorkRaster.h"
#include "tests/analysis_raster/RasterReference.h"

using namespace analysis;

TEST(AnalysePage, NeitherFlagReadsNothing)
{
    // A null page of any size and resolution: nothing may be read.
    for (int32_t dpi : {300, 0, -5})
        EXPECT_EQ(0.0, AnalysePage(nullptr, 2480, 3508, 0, 0, 0, 0, dpi)) << dpi;
}

TEST(AnalysePage, RefusesResolutionsWithNoUsableScale)
{
    // Each flag is tried alone, as either one is enough to get past the early exit. The page is
    // null, so the refusal must come before any pixel is read.
    for (int32_t dpi : {0, -5, 1, 16, 2147483647}) {
        EXPECT_THROW(AnalysePage(nullptr, 2480, 3508, 1, 0, 1, 0, dpi), std::bad_alloc) << dpi;
        EXPECT_THROW(AnalysePage(nullptr, 2480, 3508, 0, 1, 0, 0, dpi), std::bad_alloc) << dpi;
    }
}

TEST(AnalysePage, EmptyWorkSizeIsNoError)
{
    const unsigned char pixel[3] = {0, 0, 0};
    for (unsigned char skew : {0, 1}) {
        EXPECT_NO_THROW(AnalysePage(pixel, 0, 0, skew, 1, 0, 0, 300));
        EXPECT_NO_THROW(AnalysePage(pixel, 1, 1, skew, 1, 0, 0, 300));  // 1 x 1 at half scale is 0 x 0
        EXPECT_NO_THROW(AnalysePage(pixel, 1, 1, skew, 1, 1, 0, 150));
    }
}

TEST(AnalysePage, HintChoosesTheDirectionForTheLineAnalysis)
{
    // At 200 dpi the work raster is 150 / 200 of the page, 675 x 900.
    const int32_t width = 900, height = 1200, dpi = 200;
    const std::vector<unsigned char> page = reference::BarPage(width, height, 1.5, 4);
    WorkScale ws;
    ASSERT_TRUE(ComputeWorkScale(width, height, dpi, &ws));
    std::vector<unsigned char> resampled(3 * static_cast<std::size_t>(ws.workWidth) * ws.workHeight);
    std::vector<unsigned char> raster(static_cast<std::size_t>(ws.workWidth) * ws.workHeight);
    ResamplePage(page.data(), width, height, dpi, resampled.data());
    BuildWorkRaster(resampled.data(), ws.workWidth, ws.workHeight, raster.data());
    const int32_t estimate = EstimateTextDirection(raster.data(), ws.workWidth, ws.workHeight);

    struct Case { unsigned char hint; int32_t direction; };
    // Only hint 0 uses the estimate and only 2 gives Down; the values beyond, 3 and 200, fall back
    // to Across.
    const Case cases[] = {{0, estimate}, {1, Across}, {2, Down}, {3, Across}, {200, Across}};
    for (const Case &c : cases)
        for (unsigned char skew : {0, 1}) {
            // Passing skew and 1 - skew turns on exactly one of the two flags in each round.
            const double want = AnalyseTextLines(raster.data(), ws.workWidth, ws.workHeight, c.direction,
                                                 skew, 0, 1 - skew);
            EXPECT_EQ(want, AnalysePage(page.data(), width, height, skew, 1 - skew, c.hint, 0, dpi))
                << "hint " << int(c.hint) << ", skew " << int(skew);
        }
}
