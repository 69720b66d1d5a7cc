// Orientation decision and line-based skew: the pair filter, the decision
// rules, the lrHint swap and the skew measurement, on hand-made line lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/LineAnalysis.h"
#include "analysis/TextDirection.h"
#include "analysis/WorkRaster.h"

using namespace analysis;

namespace {

struct Line { int32_t sx, sy, ex, ey; };

struct ListFixture {
    std::vector<TextLine> records;
    TextLineList list;
    explicit ListFixture(const std::vector<Line> &lines)
    {
        for (const Line &l : lines) records.push_back(TextLine{l.sx, l.sy, l.ex, l.ey, 0});
        list.records = records.data();
        list.count = static_cast<int32_t>(records.size());
    }
};

// The same lines with rows and columns exchanged: an upright page's lines
// as they appear on a page whose text runs down it.
std::vector<Line> Transposed(const std::vector<Line> &lines)
{
    std::vector<Line> out;
    for (const Line &l : lines) out.push_back(Line{l.sy, l.sx, l.ey, l.ex});
    return out;
}

const std::vector<Line> FiveLinePage = {
    {100, 200, 800, 200}, {100, 240, 700, 240}, {100, 280, 760, 280},
    {100, 320, 620, 320}, {100, 360, 900, 360}};

// The five-line page turned by a half turn in a 1000 x 1000 raster.
const std::vector<Line> HalfTurnedPage = {
    {100, 640, 900, 640}, {380, 680, 900, 680}, {240, 720, 900, 720},
    {300, 760, 900, 760}, {200, 800, 900, 800}};

double Orientation(const std::vector<Line> &lines, int32_t direction, int32_t lrHint)
{
    ListFixture f(lines);
    return AnalyseLineList(&f.list, nullptr, 1000, 1000, direction, 0, lrHint, 1);
}

}  // namespace

TEST(PairFilter, FiveLinePageTallies)
{
    ListFixture f(FiveLinePage);
    const PairTallies t = FilterLinePairs(&f.list, Across, 1000, 1000);
    EXPECT_EQ(4, t.pairCount);
    EXPECT_EQ(4, t.startAligned);
    EXPECT_EQ(0, t.endAligned);
    EXPECT_EQ(0, t.startShiftSum);
    EXPECT_EQ(580, t.endShiftSum);
    EXPECT_EQ(0, f.records[0].pairMark);  // the first record is never marked
    for (int i = 1; i < 5; ++i) EXPECT_EQ(255, f.records[i].pairMark);

    ListFixture h(HalfTurnedPage);
    const PairTallies th = FilterLinePairs(&h.list, Across, 1000, 1000);
    EXPECT_EQ(0, th.startAligned);
    EXPECT_EQ(4, th.endAligned);
    EXPECT_EQ(580, th.startShiftSum);
    EXPECT_EQ(0, th.endShiftSum);
}

TEST(PairFilter, OrientationOfTheFiveLinePage)
{
    struct Case { const char *name; const std::vector<Line> *lines; bool down; int32_t lrHint; double want; };
    const Case cases[] = {
        {"upright", &FiveLinePage, false, 0, 0.0},
        {"upright, sides swapped", &FiveLinePage, false, 1, 180.0},
        {"half turn", &HalfTurnedPage, false, 0, 180.0},
        {"half turn, sides swapped", &HalfTurnedPage, false, 1, 0.0},
        {"down", &FiveLinePage, true, 0, -90.0},
        {"down, half turn", &HalfTurnedPage, true, 0, 90.0},
        {"lrHint 257 swaps too", &FiveLinePage, false, 257, 180.0},
        {"lrHint 2 does not", &FiveLinePage, false, 2, 0.0},
    };
    for (const Case &c : cases) {
        const std::vector<Line> lines = c.down ? Transposed(*c.lines) : *c.lines;
        EXPECT_EQ(c.want, Orientation(lines, c.down ? Down : Across, c.lrHint)) << c.name;
    }
}

TEST(PairFilter, MiddleTestIsStrict)
{
    ListFixture inside({{100, 60, 700, 60}, {100, 101, 700, 100}});  // s = 201
    EXPECT_EQ(1, FilterLinePairs(&inside.list, Across, 1000, 1000).pairCount);
    EXPECT_EQ(255, inside.records[1].pairMark);

    ListFixture edge({{100, 60, 700, 60}, {100, 100, 700, 100}});  // s = 200
    EXPECT_EQ(0, FilterLinePairs(&edge.list, Across, 1000, 1000).pairCount);
    EXPECT_EQ(0, edge.records[1].pairMark);
}

TEST(PairFilter, RejectsLinesThatAreNotSuccessiveNeighbours)
{
    struct Case { const char *name; Line prev, cur; int want; };
    const Case cases[] = {
        {"ends move across by 10 more than starts", {100, 300, 700, 300}, {100, 340, 700, 350}, 0},
        {"ends move across by 9 more", {100, 300, 700, 300}, {100, 340, 700, 349}, 1},
        {"later line above the earlier", {100, 340, 700, 340}, {100, 300, 700, 300}, 0},
        {"neither ends near (90 apart)", {100, 300, 700, 300}, {190, 390, 790, 390}, 0},
        {"only the ends near", {100, 300, 700, 300}, {300, 340, 750, 340}, 1},
    };
    for (const Case &c : cases) {
        ListFixture f({c.prev, c.cur});
        EXPECT_EQ(c.want, FilterLinePairs(&f.list, Across, 1000, 1000).pairCount) << c.name;
    }
}

TEST(Decision, RulesInTheirOrder)
{
    struct Case { int32_t sa, ea, ss, es, want; };
    const Case cases[] = {
        {3, 1, 0, 0, 0},   {2, 1, 0, 99, 0},  {2, 1, 0, 100, 0}, {1, 3, 0, 0, 1},
        {1, 1, 100, 0, 1}, {1, 1, 99, 0, 0},  {3, 1, 500, 0, 0}, {1, 3, 0, 500, 0},
        {0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PairTallies t;
        t.startAligned = c.sa;
        t.endAligned = c.ea;
        t.startShiftSum = c.ss;
        t.endShiftSum = c.es;
        EXPECT_EQ(c.want, DecideReversed(t)) << c.sa << " " << c.ea << " " << c.ss << " " << c.es;
    }
}

TEST(LineSkew, ClosestLineInTheLeastSquaresSense)
{
    const std::vector<Line> lines = {
        {100, 160, 700, 150}, {100, 200, 700, 190}, {100, 240, 700, 228}, {100, 280, 700, 260}};
    ListFixture f(lines);
    EXPECT_EQ(1.1457628011703491, AnalyseLineList(&f.list, nullptr, 1000, 1000, Across, 1, 0, 1));
    EXPECT_EQ(3, FilterLinePairs(&f.list, Across, 1000, 1000).pairCount);

    // Sides swapped (the page counts as reversed): the half turn is added
    // only when the orientation is wanted too.
    ListFixture g(lines);
    EXPECT_EQ(181.14576280117035, AnalyseLineList(&g.list, nullptr, 1000, 1000, Across, 1, 1, 1));
    ListFixture h(lines);
    EXPECT_EQ(1.1457628011703491, AnalyseLineList(&h.list, nullptr, 1000, 1000, Across, 1, 1, 0));
    // Only the low byte of orientationWanted counts, and it must be exactly 1.
    ListFixture k(lines);
    EXPECT_EQ(1.1457628011703491, AnalyseLineList(&k.list, nullptr, 1000, 1000, Across, 1, 1, 2));
    ListFixture m(lines);
    EXPECT_EQ(181.14576280117035, AnalyseLineList(&m.list, nullptr, 1000, 1000, Across, 1, 1, 257));
}

TEST(LineSkew, EqualAnglesKeepTheFirst)
{
    ListFixture f({{100, 160, 700, 150}, {100, 200, 700, 190}, {100, 240, 700, 232}});
    for (TextLine &r : f.records) r.pairMark = 255;
    EXPECT_EQ(0.9548412561416626, static_cast<double>(MeasureLineSkew(&f.list)));
}

TEST(LineSkew, UnmarkedOrEmptyListGivesZero)
{
    ListFixture none({{100, 160, 700, 150}, {100, 200, 700, 190}});
    EXPECT_EQ(0.0f, MeasureLineSkew(&none.list));
    ListFixture empty({});
    EXPECT_EQ(0.0f, MeasureLineSkew(&empty.list));
}

TEST(LineSkew, DownLinesCarryTheQuarterTurn)
{
    ListFixture one({{300, 100, 310, 700}});
    one.records[0].pairMark = 255;
    EXPECT_EQ(-89.04515838623047, static_cast<double>(MeasureLineSkew(&one.list)));

    // Four such lines side by side: three pairs; reversed by lrHint, with the
    // orientation wanted, the half turn is added.
    const std::vector<Line> lines = {
        {300, 100, 310, 700}, {340, 100, 350, 700}, {380, 100, 390, 700}, {420, 100, 430, 700}};
    ListFixture f(lines);
    EXPECT_EQ(-89.04515838623047, AnalyseLineList(&f.list, nullptr, 1000, 1000, Down, 1, 0, 1));
    ListFixture g(lines);
    EXPECT_EQ(90.95484161376953, AnalyseLineList(&g.list, nullptr, 1000, 1000, Down, 1, 1, 1));
}

// Lines climbing one row per 20 columns on a 400 x 300 raster: the projection
// search measures 3.0 degrees there.
std::vector<unsigned char> ClimbingLinesRaster()
{
    std::vector<unsigned char> raster(400 * 300, 0);
    for (int y0 = 40; y0 <= 280; y0 += 40)
        for (int x = 10; x <= 389; ++x) raster[(y0 - x / 20) * 400 + x] = InkValue;
    return raster;
}

TEST(LineSkew, TooFewPairsFallBackToTheProjectionSearch)
{
    const std::vector<unsigned char> raster = ClimbingLinesRaster();
    // Two accepted pairs, and a page that counts as reversed (sides swapped),
    // with the orientation wanted: the search's result comes back unchanged.
    ListFixture f({{100, 100, 300, 100}, {100, 140, 300, 140}, {100, 180, 300, 180}});
    EXPECT_EQ(3.0, AnalyseLineList(&f.list, raster.data(), 400, 300, Across, 1, 1, 1));
    EXPECT_EQ(2, FilterLinePairs(&f.list, Across, 400, 300).pairCount);
}

TEST(AnalyseTextLines, DirectionComparedByItsLowByte)
{
    // A blank raster: no lines, so only the direction and the lrHint swap
    // decide the orientation (180 across, 90 down, 0 when undecided).
    const std::vector<unsigned char> blank(64 * 48, 0);
    struct Case { int32_t direction; double want; };
    const Case cases[] = {{100, 180.0}, {356, 180.0}, {200, 90.0}, {-56, 90.0}, {456, 90.0},
                          {0, 0.0},     {1, 0.0},     {300, 0.0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.want, AnalyseTextLines(blank.data(), 64, 48, c.direction, 0, 1, 1)) << c.direction;

    // Without lines, skew falls back to the search, which finds nothing: 0.0.
    EXPECT_EQ(0.0, AnalyseTextLines(blank.data(), 64, 48, Across, 1, 0, 1));
    // Undecided returns at once, even for an empty raster pointer.
    EXPECT_EQ(0.0, AnalyseTextLines(nullptr, 64, 48, Undecided, 1, 0, 1));
}
