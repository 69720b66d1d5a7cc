// GeneratedPagesTest.cpp - the whole chain on generated pages: a page made by
// the page generator (real font, 300 dpi, mild noise) is saved as PNG, loaded
// by a Lua script through kelhost.load and corrected by the plug-in's script
// functions in a real Lua 5.1 state.
//   AutoRotate: the turn of each of the four orientations, and an upright copy.
//   Deskew: the skew of prose pages from -10 to +10 degrees, and a level copy.
//   Sparse pages, which fall back to the projection search: within 1 degree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace {

using pagegen::Layout;

// A5 at 300 dpi keeps a page's generation and correction well under a second
// while holding as many lines as the analysis needs; the benchmark takes A4.
constexpr int PageWidth = 1748;   // pixels
constexpr int PageHeight = 2480;  // pixels
constexpr int PageDpi = 300;
constexpr double MildNoise = 0.5;  // half the generator's strongest scanner noise

pagegen::PageSpec MakeSpec(Layout layout, double skewDegrees, int quarterTurns, unsigned seed)
{
    pagegen::PageSpec spec;
    spec.layout = layout;
    spec.widthPx = PageWidth;
    spec.heightPx = PageHeight;
    spec.dpi = PageDpi;
    spec.skewDegrees = skewDegrees;
    spec.quarterTurns = quarterTurns;
    spec.noise = MildNoise;
    spec.seed = seed;
    return spec;
}

const char *LayoutName(Layout layout)
{
    switch (layout) {
    case Layout::Prose: return "Prose";
    case Layout::TwoColumns: return "TwoColumns";
    case Layout::Table: return "Table";
    case Layout::Sparse: return "Sparse";
    }
    return "?";
}

// One process-wide host: the plug-in's report states are process-wide too.
e2e::ScriptHost &Host()
{
    static e2e::ScriptHost host;
    return host;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Host().Ready()) GTEST_FAIL() << Host().Problem();
    }
};

// ---- AutoRotate: the four turns ------------------------------------------

struct TurnCase {
    Layout layout;
    int quarterTurns;  // clockwise turns applied to the upright page
    double want;       // AutoRotate's answer
};

std::string TurnCaseName(const testing::TestParamInfo<TurnCase> &info)
{
    static const char *turns[] = {"upright", "clockwise", "halfTurn", "counterClockwise"};
    return std::string(LayoutName(info.param.layout)) + "_" + turns[info.param.quarterTurns & 3];
}

class AutoRotateTurns : public EndToEnd, public testing::WithParamInterface<TurnCase> {};

TEST_P(AutoRotateTurns, AnswersTheTurnAndGivesAnUprightCopy)
{
    const TurnCase &c = GetParam();
    const unsigned seed = 11 + static_cast<unsigned>(c.layout);
    pagegen::GeneratedPage upright = pagegen::GeneratePage(MakeSpec(c.layout, 0.0, 0, seed));
    std::string path = e2e::SaveGeneratedPage(MakeSpec(c.layout, 0.0, c.quarterTurns, seed), TurnCaseName({GetParam(), 0}));

    e2e::Correction r = Host().Correct("AutoRotate", path);
    ASSERT_TRUE(r.ok) << "AutoRotate gave no result";
    EXPECT_EQ(c.want, r.angle);
    ASSERT_FALSE(r.callBacks.empty());
    EXPECT_EQ("AutoRotate:OK", r.callBacks.back());

    e2e::Rgb want = e2e::ToRgb(upright);
    ASSERT_EQ(want.width, r.copy.width);
    ASSERT_EQ(want.height, r.copy.height);
    // the noise falls differently on a turned page; the text itself must meet
    EXPECT_LT(e2e::InkDifference(r.copy, want), 0.25) << "the copy is not the upright page";
}

const TurnCase TurnCases[] = {
    {Layout::Prose, 0, 0.0},       {Layout::Prose, 1, -90.0},
    {Layout::Prose, 2, 180.0},     {Layout::Prose, 3, 90.0},
    {Layout::TwoColumns, 0, 0.0},  {Layout::TwoColumns, 1, -90.0},
    {Layout::TwoColumns, 2, 180.0}, {Layout::TwoColumns, 3, 90.0},
#ifndef KEL_E2E_FEW_PAGES
    {Layout::Sparse, 0, 0.0},      {Layout::Sparse, 1, -90.0},
    {Layout::Sparse, 2, 180.0},    {Layout::Sparse, 3, 90.0},
#endif
};
INSTANTIATE_TEST_SUITE_P(Layouts, AutoRotateTurns, testing::ValuesIn(TurnCases), TurnCaseName);

// ---- Deskew: prose pages from -10 to +10 degrees -------------------------

struct SkewCase {
    Layout layout;
    double skewDegrees;  // content turned counter-clockwise: lines climb to the right
};

std::string SkewCaseName(const testing::TestParamInfo<SkewCase> &info)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s_%s%04d", LayoutName(info.param.layout),
                  info.param.skewDegrees < 0 ? "minus" : "plus",
                  static_cast<int>(std::lround(std::fabs(info.param.skewDegrees) * 100)));
    return text;
}

class DeskewProse : public EndToEnd, public testing::WithParamInterface<SkewCase> {};

TEST_P(DeskewProse, MeasuresTheSkewAndGivesALevelCopy)
{
    const SkewCase &c = GetParam();
    std::string path = e2e::SaveGeneratedPage(MakeSpec(c.layout, c.skewDegrees, 0, 23), SkewCaseName({c, 0}));

    e2e::Correction r = Host().Correct("Deskew", path, "Deskew", false);
    ASSERT_TRUE(r.ok) << "Deskew gave no result";
    EXPECT_NEAR(c.skewDegrees, r.angle, 0.15);
    ASSERT_TRUE(r.againOk) << "Deskew of the copy gave no result";
    EXPECT_LT(std::fabs(r.againAngle), 0.1) << "the copy is not level";
}

#ifndef KEL_E2E_FEW_PAGES
const double SkewValues[] = {-10.0, -7.0, -4.0, -1.5, -0.5, 0.0, 0.5, 1.5, 4.0, 7.0, 10.0};
#else
const double SkewValues[] = {-10.0, -0.5, 0.0, 4.0, 10.0};
#endif
std::vector<SkewCase> SkewCases(Layout layout)
{
    std::vector<SkewCase> cases;
    for (double s : SkewValues) cases.push_back({layout, s});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Prose, DeskewProse, testing::ValuesIn(SkewCases(Layout::Prose)), SkewCaseName);
INSTANTIATE_TEST_SUITE_P(TwoColumns, DeskewProse, testing::ValuesIn(SkewCases(Layout::TwoColumns)), SkewCaseName);

// ---- Sparse pages: the projection search ---------------------------------
// A few lines give the line analysis fewer than three pairs; the skew then
// comes from the projection search, in steps of a tenth of a degree.

class DeskewSparse : public EndToEnd, public testing::WithParamInterface<SkewCase> {};

TEST_P(DeskewSparse, ComesOutWithinOneDegree)
{
    const SkewCase &c = GetParam();
    std::string path = e2e::SaveGeneratedPage(MakeSpec(c.layout, c.skewDegrees, 0, 31), SkewCaseName({c, 0}));

    e2e::Correction r = Host().Correct("Deskew", path, "Deskew", false);
    ASSERT_TRUE(r.ok) << "Deskew gave no result";
    EXPECT_NEAR(c.skewDegrees, r.angle, 1.0);
    ASSERT_TRUE(r.againOk);
    EXPECT_LT(std::fabs(r.againAngle), 1.0) << "the copy is not level";
}

#ifndef KEL_E2E_FEW_PAGES
const double SparseSkewValues[] = {-8.0, -2.5, 0.0, 1.0, 6.0};
#else
const double SparseSkewValues[] = {-2.5, 6.0};
#endif
std::vector<SkewCase> SparseCases()
{
    std::vector<SkewCase> cases;
    for (double s : SparseSkewValues) cases.push_back({Layout::Sparse, s});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Sparse, DeskewSparse, testing::ValuesIn(SparseCases()), SkewCaseName);

}  // namespace
