// The direction vote on small rasters: striped blocks, their transposes, a
// grid, a tie, edge blocks too small to vote, the contrast doubling.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "analysis/BandDetector.h"
#include "analysis/TextDirection.h"
#include "analysis/WorkRaster.h"

using namespace analysis;

namespace {

// Rows 6-17, 30-41, 54-65, 78-89 and 102-113 of a 128 block: five lines.
bool InStripe(int i)
{
    // Without the limit of 114, rows 126 and 127 would start a sixth stripe, since 126 % 24 is 6.
    const int within = i % 24;
    return i < 114 && within >= 6 && within <= 17;
}

// A raster described by a function of its pixel coordinates; Estimate calls ink once per pixel and
// draws InkValue where it returns true.
struct Picture {
    int width, height;
    std::function<bool(int x, int y)> ink;
};

int32_t Estimate(const Picture &p)
{
    std::vector<unsigned char> raster(static_cast<size_t>(p.width) * p.height + 1, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.ink(x, y)) raster[static_cast<size_t>(y) * p.width + x] = InkValue;
    return EstimateTextDirection(raster.data(), p.width, p.height);
}

}  // namespace

TEST(EstimateTextDirection, Votes)
{
    struct Case { const char *name; Picture picture; int32_t want; };
    // In the last case ten rows hold 30 ink pixels each and thirty columns hold 10. Both profiles
    // have mean 2, so the row contrast of 28 doubles its count to 2 while the column contrast of 8
    // leaves 1, and the block votes Across. In the tie case the left block votes Across and the
    // right one Down, which cancel out.
    const Case cases[] = {
        {"all zero", {300, 200, [](int, int) { return false; }}, Undecided},
        {"striped block", {128, 128, [](int, int y) { return InStripe(y); }}, Across},
        {"its transpose", {128, 128, [](int x, int) { return InStripe(x); }}, Down},
        {"grid: equal bands vote Down", {128, 128, [](int x, int y) { return InStripe(x) && InStripe(y); }},
         Down},
        {"striped beside transposed: tie",
         {256, 128, [](int x, int y) { return x < 128 ? InStripe(y) : InStripe(x - 128); }}, Undecided},
        {"edge blocks of 4 columns or rows never vote",
         {132, 260, [](int x, int y) { return x >= 128 || y >= 256 || (y < 128 && InStripe(y)); }},
         Across},
        {"edge blocks of 20 rows can vote",
         {128, 148, [](int x, int y) { return y >= 128 ? InStripe(x) : false; }}, Down},
        {"a strong row band outweighs a weak column band",
         {128, 128, [](int x, int y) { return x >= 20 && x < 50 && y >= 20 && y < 30; }}, Across},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, Estimate(c.picture)) << c.name;
}

TEST(EstimateTextDirection, EmptyAndNonInkRasters)
{
    // A null raster is passed only with a 0 x 0 size, where there is no pixel to read.
    EXPECT_EQ(Undecided, EstimateTextDirection(nullptr, 0, 0));
    const unsigned char one = InkValue;
    EXPECT_EQ(Undecided, EstimateTextDirection(&one, 1, 0));
    EXPECT_EQ(Undecided, EstimateTextDirection(&one, 0, 1));
    // A negative width must count as empty, just like 0.
    EXPECT_EQ(Undecided, EstimateTextDirection(&one, -5, 3));

    // Only InkValue is ink: the striped block drawn in 255 shows nothing.
    std::vector<unsigned char> raster(128 * 128, 0);
    for (int y = 0; y < 128; ++y)
        if (InStripe(y)) std::fill_n(raster.begin() + y * 128, 128, 255);
    EXPECT_EQ(Undecided, EstimateTextDirection(raster.data(), 128, 128));
}

namespace {

// The vote written the obvious way, one pixel at a time.
int32_t PlainEstimate(const std::vector<unsigned char> &raster, int width, int height)
{
    int across = 0, down = 0;
    for (int top = 0; top < height; top += 128) {
        for (int left = 0; left < width; left += 128) {
            const int bh = std::min(128, height - top), bw = std::min(128, width - left);
            // A count reaches at most 128, the block side, so it fits an unsigned char. The marks
            // are scratch space, since the vote uses only the returned counts.
            unsigned char rows[128] = {}, columns[128] = {}, marks[128];
            for (int i = 0; i < bh; ++i)
                for (int j = 0; j < bw; ++j)
                    if (raster[static_cast<size_t>(top + i) * width + left + j] == InkValue) ++rows[i], ++columns[j];
            // Equal nonzero counts vote Down, as in the grid case, while a block with no band
            // either way does not vote at all.
            const int r = DetectBands(rows, marks, bh), c = DetectBands(columns, marks, bw);
            if (r > c) ++across;
            else if (r + c != 0) ++down;
        }
    }
    // A tie between blocks, unlike a tie within one block, leaves the page Undecided.
    return down > across ? Down : (across > down ? Across : Undecided);
}

}  // namespace

// Striped, turned or gridded blocks of random sizes and periods, with
// specks of values next to InkValue: the fast vote must agree with the plain one.
TEST(EstimateTextDirection, MatchesPlainVote)
{
    // The fixed seed and the plain modulo in pick give the same rasters with every standard
    // library, which the standard distributions would not promise. Both ends of pick's range are
    // included, and hi must not be below lo.
    std::mt19937 rng(5);
    auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    int votes[3] = {};
    for (int n = 0; n < 300; ++n) {
        const int width = pick(1, 300), height = pick(1, 300);
        // The stripe is always at least 3 short of the period, which leaves a gap between bands.
        // Thicknesses of 8 and 9 are too thin for the ten highs a band needs, so some rasters show
        // none.
        const int period = pick(14, 40), thick = pick(8, period - 3), kind = pick(0, 2);
        std::vector<unsigned char> raster(static_cast<size_t>(width) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool row = y % period < thick, column = x % period < thick;
                const bool ink = kind == 0 ? row : (kind == 1 ? column : row && column);
                unsigned char &v = raster[static_cast<size_t>(y) * width + x];
                // One ink pixel in ten is left out. Those holes and the background then have a
                // chance of 1 in 31 to become a speck, which neither vote may count as ink.
                if (ink && pick(0, 9) != 0) v = InkValue;
                else if (pick(0, 30) == 0) v = static_cast<unsigned char>(pick(0, 1) ? 199 : 201);
            }
        const int32_t want = PlainEstimate(raster, width, height);
        EXPECT_EQ(want, EstimateTextDirection(raster.data(), width, height)) << width << "x" << height;
        // Slot 0 counts Across, slot 1 Down and slot 2 Undecided.
        ++votes[want == Across ? 0 : (want == Down ? 1 : 2)];
    }
    for (int v : votes) EXPECT_GT(v, 10);  // every outcome is exercised
}
