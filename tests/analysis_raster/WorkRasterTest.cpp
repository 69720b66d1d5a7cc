// The work raster: scale rule, resampling, grey conversion and ink marks,
// checked on tiny hand-made pages and against the plain reference code.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "analysis/WorkRaster.h"
#include "tests/analysis_raster/RasterReference.h"

using namespace analysis;

namespace {

// A white page of w x h RGB pixels; Paint sets one pixel to a grey level.
struct Page {
    int32_t width, height;
    std::vector<unsigned char> rgb;
    Page(int32_t w, int32_t h, unsigned char paper = 255)
        : width(w), height(h), rgb(3 * static_cast<std::size_t>(w) * h, paper) {}
    // There is no bounds check: x and y must lie inside the page.
    void Paint(int32_t x, int32_t y, unsigned char level)
    {
        for (int k = 0; k < 3; ++k) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k] = level;
    }
};

// Runs the whole chain from RGB page to ink marks. The output starts at 77, neither 0 nor
// InkValue, so a byte the library fails to write shows up in the comparisons.
std::vector<unsigned char> Raster(const Page &page)
{
    std::vector<unsigned char> raster(static_cast<std::size_t>(page.width) * page.height, 77);
    BuildWorkRaster(page.rgb.data(), page.width, page.height, raster.data());
    return raster;
}

// Collects (x, y) pairs, column first, for any nonzero byte, so the mark value itself has to be
// checked separately.
std::set<std::pair<int, int>> MarkedPixels(const std::vector<unsigned char> &raster, int32_t width)
{
    std::set<std::pair<int, int>> marked;
    for (std::size_t n = 0; n < raster.size(); ++n)
        if (raster[n] != 0) marked.insert({static_cast<int>(n % width), static_cast<int>(n / width)});
    return marked;
}

// Keeps the low eight bits of each draw. A fixed seed gives the same bytes on each run, so a
// failure can be repeated.
std::vector<unsigned char> RandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char &b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

}  // namespace

// Sizes are cut, not rounded: at 72 dpi 2480 * 4096 / 1966 is 5166.9 and the width is 5166. The
// scale must equal 4096 / step exactly; the decimal in the table is only a readable check, hence
// its tolerance.
TEST(WorkScale, StepScaleAndWidthFollowTheSinglePrecisionRule)
{
    struct Case { int32_t dpi, step; double scale; int32_t workWidth; };
    const Case cases[] = {
        {72, 1966, 2.0834181, 5166},  {96, 2621, 1.5627623, 3875}, {150, 4096, 1.0, 2480},
        {200, 5461, 0.7500458, 1860}, {300, 8192, 0.5, 1240},      {450, 12287, 0.3333605, 826},
        {600, 16384, 0.25, 620},
    };
    for (const Case &c : cases) {
        WorkScale ws;
        ASSERT_TRUE(ComputeWorkScale(2480, 3508, c.dpi, &ws)) << c.dpi;
        EXPECT_EQ(c.step, ws.step) << c.dpi;
        EXPECT_EQ(4096.0 / c.step, ws.scale) << c.dpi;
        EXPECT_NEAR(c.scale, ws.scale, 1e-7) << c.dpi;
        EXPECT_EQ(c.workWidth, ws.workWidth) << c.dpi;
        EXPECT_EQ(static_cast<int32_t>(3508 * ws.scale), ws.workHeight) << c.dpi;
    }
}

TEST(WorkScale, RefusesResolutionsWithNoUsableScale)
{
    struct Case { const char *name; int32_t width, height, dpi; };
    const Case cases[] = {
        {"zero dpi", 2480, 3508, 0},
        {"negative dpi", 2480, 3508, -5},
        {"1 dpi scales A4 past the 32-bit range", 2480, 3508, 1},
        {"16 dpi, work size just too big", 2480, 3508, 16},
        {"step beyond 32 bits", 2480, 3508, 2147483647},
        {"negative width", -1, 100, 150},
        {"negative height", 100, -1, 150},
        {"work width beyond 32 bits", 2147483647, 1, 149},
    };
    for (const Case &c : cases) {
        // Filled with ones so that the zeros expected below prove the refusal cleared the fields.
        WorkScale ws{1, 1.0, 1, 1};
        EXPECT_FALSE(ComputeWorkScale(c.width, c.height, c.dpi, &ws)) << c.name;
        EXPECT_EQ(0, ws.step) << c.name;
        EXPECT_EQ(0, ws.workWidth) << c.name;
    }
    WorkScale ws;
    EXPECT_TRUE(ComputeWorkScale(2480, 3508, 17, &ws));  // the lowest that fits
    // An empty page is not a refusal: the scale is valid and only the size is zero.
    EXPECT_TRUE(ComputeWorkScale(0, 0, 150, &ws));
    EXPECT_TRUE(ComputeWorkScale(2480, 3508, 100000, &ws));
    // At 100000 dpi the step is 2730666, and 2480 * 4096 / 2730666 = 3.7 is cut to 3.
    EXPECT_EQ(3, ws.workWidth);
}

TEST(Resample, SamplesAdvanceByTheStepAndStopAtTheLastPixel)
{
    // 200 dpi: the fourth column samples 16383 / 4096, just short of column 4.
    SourceSample samples[5];
    // Arguments are the sample count, the step and the source length. Sample 3 is at 3 * 5461 =
    // 16383 = 3 * 4096 + 4095, and sample 4 at 21844 = 5 * 4096 + 1364.
    PlaceSamples(5, 5461, 6, samples);
    EXPECT_EQ(3, samples[3].index);
    EXPECT_EQ(4, samples[3].next);
    EXPECT_EQ(4095, samples[3].frac);
    EXPECT_EQ(5, samples[4].index);  // the last source column: no neighbour
    EXPECT_EQ(5, samples[4].next);
    EXPECT_EQ(1364, samples[4].frac);
    // Upscaling: the samples past the last source pixel repeat it.
    PlaceSamples(4, 2048, 2, samples);
    EXPECT_EQ(1, samples[3].index);
    EXPECT_EQ(1, samples[3].next);
    EXPECT_EQ(2048, samples[3].frac);
    // A source taller than 2^31 / 4096 rows: positions must not wrap.
    SourceSample far[2];
    PlaceSamples(2, 2147483647, 2147483647, far);
    // 2147483647 / 4096 is just under 524288, so the index is cut to 524287.
    EXPECT_EQ(524287, far[1].index);
}

// Both steps, 4096 and 8192, are whole multiples of a pixel, so every fraction is 0 and the output
// must be an exact copy of source pixels. The odd size 37 x 23 halves to 18 x 11, leaving the last
// column and row unsampled.
TEST(Resample, Dpi150IsTheSourceAndDpi300EverySecondPixel)
{
    const Page page{37, 23};
    const std::vector<unsigned char> source = RandomBytes(page.rgb.size(), 5);
    std::vector<unsigned char> out(source.size(), 1);
    ResamplePage(source.data(), 37, 23, 150, out.data());
    EXPECT_EQ(source, out);

    std::vector<unsigned char> half(3 * 18 * 11, 1);
    ResamplePage(source.data(), 37, 23, 300, half.data());
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 18; ++j)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(source[((2 * i) * 37 + 2 * j) * 3 + k], half[(i * 18 + j) * 3 + k]) << j << "," << i;
}

TEST(Resample, RoundsHalfUpDownTheColumns)
{
    // 75 dpi doubles the page: work row 1 lies half way between rows 0 and 1.
    Page page{1, 2};
    page.Paint(0, 0, 0);
    page.Paint(0, 1, 255);
    std::vector<unsigned char> out(3 * 2 * 4, 1);
    ResamplePage(page.rgb.data(), 1, 2, 75, out.data());
    // Row 1 is 127.5 before rounding and must come out as 128. Row 3 lies at 1.5, past the last
    // source row, and repeats it.
    const unsigned char want[4] = {0, 128, 255, 255};  // rows 0, 0.5, 1, 1.5 (clamped)
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(want[i], out[(i * 2 + j) * 3]) << j << "," << i;
}

// The sizes are asserted before the buffer is filled, because got is sized from the reference and
// ResamplePage writes as many pixels as its own scale gives.
TEST(Resample, MatchesThePlainReferenceAtEveryResolution)
{
    const std::vector<unsigned char> source = RandomBytes(3 * 61 * 47, 9);
    for (int32_t dpi : {72, 96, 100, 150, 200, 240, 300, 450, 600, 1200}) {
        int32_t ww = 0, wh = 0;
        const std::vector<unsigned char> want = reference::Resample(source.data(), 61, 47, dpi, &ww, &wh);
        WorkScale ws;
        ASSERT_TRUE(ComputeWorkScale(61, 47, dpi, &ws));
        ASSERT_EQ(ww, ws.workWidth);
        ASSERT_EQ(wh, ws.workHeight);
        std::vector<unsigned char> got(want.size(), 1);
        ResamplePage(source.data(), 61, 47, dpi, got.data());
        EXPECT_EQ(want, got) << dpi;
    }
}

// The null source means that returning early is the only way through. The first call has no scale;
// the second has a valid one but a page of zero width.
TEST(Resample, RefusedResolutionWritesNothing)
{
    unsigned char out[4] = {9, 9, 9, 9};
    ResamplePage(nullptr, 10, 10, 0, out);
    ResamplePage(nullptr, 0, 10, 150, out);
    for (unsigned char b : out) EXPECT_EQ(9, b);
}

// The primaries show the rounding: 0.299 * 255 = 76.245 gives 76, 0.587 * 255 = 149.685 gives 150,
// and 0.114 * 255 = 29.07 gives 29. The colour 1, 2, 3 sums to 1.815 and gives 2.
TEST(Grey, Bt601WeightsRoundedHalfUp)
{
    struct Case { unsigned char r, g, b, grey; };
    const Case cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0},     {255, 0, 0, 76},     {0, 255, 0, 150},
        {0, 0, 255, 29},      {128, 128, 128, 128}, {209, 209, 209, 209}, {1, 2, 3, 2},
    };
    for (const Case &c : cases) {
        const unsigned char rgb[3] = {c.r, c.g, c.b};
        unsigned char grey = 7;
        ConvertToGrey(rgb, 1, 1, &grey);
        EXPECT_EQ(c.grey, grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(Grey, EveryColourMatchesTheFormula)
{
    // All 2^24 colours in one plane of 4096 x 4096.
    std::vector<unsigned char> rgb(3u << 24);
    // The index n is itself the colour, red in the high byte, so the number printed on failure can
    // be split back into its channels.
    for (uint32_t n = 0; n < (1u << 24); ++n) {
        rgb[3 * n] = static_cast<unsigned char>(n >> 16);
        rgb[3 * n + 1] = static_cast<unsigned char>(n >> 8);
        rgb[3 * n + 2] = static_cast<unsigned char>(n);
    }
    std::vector<unsigned char> grey(1u << 24);
    ConvertToGrey(rgb.data(), 4096, 4096, grey.data());
    for (uint32_t n = 0; n < (1u << 24); ++n) {
        const double y = 0.299 * rgb[3 * n] + 0.587 * rgb[3 * n + 1] + 0.114 * rgb[3 * n + 2];
        const int want = y < 0 ? 0 : (y > 255 ? 255 : static_cast<int>(y + 0.5));
        // A plain comparison keeps the gtest macros out of 16 million rounds, and FAIL leaves the
        // test at the first wrong colour.
        if (want != grey[n]) {
            FAIL() << "colour " << n;
        }
    }
}

// Smoothing spreads the pixel into a 3 x 3 block of level 226, a drop of 29. Outside the middle of
// a side r is 3 * 29 - 2 * 29 = 29, and beside it 3 * 29 - 29 = 58, both marked. Diagonally off a
// corner r is -29, so the ring has no corners.
TEST(Marks, SingleDarkPixelGivesARingOfTwelve)
{
    Page page{21, 21};
    page.Paint(10, 10, 0);
    std::set<std::pair<int, int>> want;
    for (int d = -1; d <= 1; ++d) {
        want.insert({10 + d, 8});
        want.insert({10 + d, 12});
        want.insert({8, 10 + d});
        want.insert({12, 10 + d});
    }
    const std::vector<unsigned char> raster = Raster(page);
    EXPECT_EQ(want, MarkedPixels(raster, 21));
    for (const auto &p : want) EXPECT_EQ(InkValue, raster[p.second * 21 + p.first]);
}

// The two greys sit on either side of the threshold of 16. Level 209 smooths to 2157 / 9 = 239, a
// drop of 16 from white, and level 210 to 240, a drop of 15. Two columns out r equals that drop.
// Smoothing widens the line by one column on each side, and the marks lie just beyond.
TEST(Marks, VerticalLinesAreOutlinedTwoColumnsOut)
{
    struct Case { const char *name; int firstColumn, lastColumn; unsigned char level; std::set<int> marked; };
    const Case cases[] = {
        {"1 px black", 15, 15, 0, {13, 17}},
        {"3 px black", 14, 16, 0, {12, 18}},
        {"grey 209 reaches 16", 15, 15, 209, {13, 17}},
        {"grey 210 reaches 15", 15, 15, 210, {}},
    };
    for (const Case &c : cases) {
        Page page{31, 31};
        for (int y = 0; y < 31; ++y)
            for (int x = c.firstColumn; x <= c.lastColumn; ++x) page.Paint(x, y, c.level);
        const std::vector<unsigned char> raster = Raster(page);
        for (int y = 3; y < 28; ++y) {  // away from the ends of the line
            std::set<int> columns;
            for (int x = 0; x < 31; ++x)
                if (raster[y * 31 + x] != 0) columns.insert(x);
            ASSERT_EQ(c.marked, columns) << c.name << ", row " << y;
        }
    }
}

TEST(Marks, LoneMarksAreCleared)
{
    // One mark with no marked neighbour; then one with one direct and three
    // diagonal marked neighbours, where the diagonal sum (600) equals three
    // times the direct sum (200).
    std::vector<unsigned char> marks(7 * 7, 0);
    marks[3 * 7 + 3] = InkValue;
    std::vector<unsigned char> raster(marks.size(), 9);
    ClearLoneMarks(marks.data(), 7, 7, raster.data());
    EXPECT_EQ(std::vector<unsigned char>(marks.size(), 0), raster);

    for (int n : {2 * 7 + 2, 2 * 7 + 4, 4 * 7 + 2, 2 * 7 + 3}) marks[n] = InkValue;
    ClearLoneMarks(marks.data(), 7, 7, raster.data());
    EXPECT_EQ(0, raster[3 * 7 + 3]);
    // The diagonal sum is now 800 against 600, so the equality no longer holds although the mark
    // has more neighbours than before.
    marks[4 * 7 + 4] = InkValue;  // a fourth diagonal: kept
    ClearLoneMarks(marks.data(), 7, 7, raster.data());
    EXPECT_EQ(InkValue, raster[3 * 7 + 3]);
}

// On even paper the mark weights cancel at any level. The small pages hold random bytes but have
// no inner pixel, as one side is at most 2, so nothing may be marked whatever they contain.
TEST(Marks, UniformAndTinyPagesGiveNoMarks)
{
    for (unsigned char level : {0, 17, 128, 255}) {
        const Page page{40, 30, level};
        EXPECT_EQ(std::vector<unsigned char>(40 * 30, 0), Raster(page)) << int(level);
    }
    for (const auto &size : std::vector<std::pair<int, int>>{{1, 1}, {2, 9}, {9, 2}, {2, 2}, {1, 50}}) {
        Page page{size.first, size.second};
        page.rgb = RandomBytes(page.rgb.size(), 3);
        EXPECT_EQ(std::vector<unsigned char>(page.rgb.size() / 3, 0), Raster(page))
            << size.first << "x" << size.second;
    }
    // Null pointers are allowed here because a width of 0 leaves no pixel to read or write.
    BuildWorkRaster(nullptr, 0, 0, nullptr);  // an empty page is no error
    BuildWorkRaster(nullptr, 0, 5, nullptr);
}

// The pixel checks come before the whole comparison so that a stray value or a marked border is
// reported with its position, not as two unequal vectors.
TEST(Marks, RandomPagesKeepTheBorderClearAndOnlyTwoValues)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Page page{53, 41};
        page.rgb = RandomBytes(page.rgb.size(), seed);
        const std::vector<unsigned char> raster = Raster(page);
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 53; ++x) {
                const unsigned char v = raster[y * 53 + x];
                ASSERT_TRUE(v == 0 || v == InkValue) << x << "," << y;
                const bool border = x == 0 || y == 0 || x == 52 || y == 40;
                ASSERT_TRUE(!border || v == 0) << x << "," << y;
            }
        EXPECT_EQ(reference::WorkRaster(page.rgb, 53, 41), raster) << seed;
    }
}

// Runs both stages in a row on each side, so a difference in the resampled page can show here as
// well as one in the marks. The work sizes come from the reference and are handed to
// BuildWorkRaster.
TEST(Marks, BarPageMatchesThePlainReference)
{
    // A page big enough to have real outlines, at two resolutions.
    const std::vector<unsigned char> source = reference::BarPage(620, 877, 2.5, 11);
    for (int32_t dpi : {200, 300}) {
        int32_t ww = 0, wh = 0;
        const std::vector<unsigned char> resampled = reference::Resample(source.data(), 620, 877, dpi, &ww, &wh);
        const std::vector<unsigned char> want = reference::WorkRaster(resampled, ww, wh);
        std::vector<unsigned char> got(want.size(), 1), mine(resampled.size());
        ResamplePage(source.data(), 620, 877, dpi, mine.data());
        BuildWorkRaster(mine.data(), ww, wh, got.data());
        EXPECT_EQ(want, got) << dpi;
        // Guards against an empty success: two blank rasters would compare equal, so more than one
        // pixel in fifty has to be marked.
        std::size_t ink = 0;
        for (unsigned char v : got) ink += v != 0;
        EXPECT_GT(ink, got.size() / 50) << "the page should have outlines";
    }
}
