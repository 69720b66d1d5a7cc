// The direction vote and the line extraction on generated A4 prose pages at
// 300 dpi, turned by 0 to 3 quarter turns, through the real work raster.
// The generator's truth gives each line's ends in page pixels; here they are
// compared in work pixels (page pixels x 150 / dpi).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/TextDirection.h"
#include "analysis/TextLines.h"
#include "analysis/WorkRaster.h"
#include "tests/support/PageGenerator.h"

using namespace analysis;

namespace {

constexpr double EndTolerance = 15.0;  // work pixels
constexpr double FoundShare = 0.8;     // of the true lines

struct WorkPage {
    int width = 0, height = 0;
    std::vector<unsigned char> raster;
    std::vector<pagegen::LineTruth> truth;  // in work pixels
};

WorkPage MakeWorkPage(int quarterTurns)
{
    pagegen::PageSpec pageSpec;  // left-aligned prose, A4 at 300 dpi
    pageSpec.quarterTurns = quarterTurns;
    const pagegen::GeneratedPage g = pagegen::GeneratePage(pageSpec);
    WorkScale scale;
    EXPECT_TRUE(ComputeWorkScale(g.width, g.height, g.dpi, &scale));
    std::vector<unsigned char> resampled(static_cast<size_t>(scale.workWidth) * scale.workHeight * 3);
    ResamplePage(g.rgb.data(), g.width, g.height, g.dpi, resampled.data());
    WorkPage page;
    page.width = scale.workWidth;
    page.height = scale.workHeight;
    page.raster.resize(static_cast<size_t>(page.width) * page.height);
    BuildWorkRaster(resampled.data(), page.width, page.height, page.raster.data());
    const double toWork = 150.0 / g.dpi;
    for (const pagegen::LineTruth &t : g.lines)
        page.truth.push_back({t.startX * toWork, t.startY * toWork, t.endX * toWork, t.endY * toWork});
    return page;
}

double Distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

// A true line is found when some extracted line has both ends near its
// ends; the extraction's start is the end with the smaller along
// coordinate, which on a reversed page is where reading stops.
bool Found(const pagegen::LineTruth &t, const std::vector<TextLine> &lines)
{
    for (const TextLine &l : lines) {
        const bool same = Distance(t.startX, t.startY, l.startX, l.startY) <= EndTolerance &&
                          Distance(t.endX, t.endY, l.endX, l.endY) <= EndTolerance;
        const bool swapped = Distance(t.startX, t.startY, l.endX, l.endY) <= EndTolerance &&
                             Distance(t.endX, t.endY, l.startX, l.startY) <= EndTolerance;
        if (same || swapped) return true;
    }
    return false;
}

}  // namespace

TEST(GeneratedPages, DirectionAndLinesForEveryQuarterTurn)
{
    for (int turns = 0; turns < 4; ++turns) {
        const WorkPage page = MakeWorkPage(turns);
        const int32_t want = turns % 2 == 0 ? Across : Down;
        EXPECT_EQ(want, EstimateTextDirection(page.raster.data(), page.width, page.height)) << turns;

        std::vector<TextLine> records(static_cast<size_t>(want == Down ? page.width : page.height));
        TextLineList list{records.data(), 0};
        ExtractTextLines(page.raster.data(), page.width, page.height, want, &list);
        const std::vector<TextLine> lines(records.begin(), records.begin() + list.count);

        int found = 0;
        for (const pagegen::LineTruth &t : page.truth) found += Found(t, lines);
        ASSERT_FALSE(page.truth.empty());
        EXPECT_GE(found, FoundShare * static_cast<double>(page.truth.size()))
            << turns << " quarter turns: " << found << " of " << page.truth.size() << " lines found, "
            << list.count << " extracted";
    }
}
