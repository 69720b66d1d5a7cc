// The line extraction: solid bars with known ends, strip boundaries, the
// climbing line that registers three times, the Across/Down symmetry, and a
// golden comparison with a plain reference on random-ish rasters.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ReferenceLines.h"
#include "analysis/TextDirection.h"
#include "analysis/TextLines.h"
#include "analysis/WorkRaster.h"

using namespace analysis;

namespace {

struct Rect { int x0, x1, y0, y1; };  // inclusive columns and rows

struct Raster {
    int width, height;
    std::vector<unsigned char> px;
    Raster(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h, 0) {}
    void Fill(const Rect &r)
    {
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) px[static_cast<size_t>(y) * width + x] = InkValue;
    }
    Raster Transposed() const
    {
        Raster t(height, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                t.px[static_cast<size_t>(x) * height + y] = px[static_cast<size_t>(y) * width + x];
        return t;
    }
};

}  // namespace

// Found by argument lookup, so they live beside TextLine.
namespace analysis {

bool operator==(const TextLine &a, const TextLine &b)
{
    return a.startX == b.startX && a.startY == b.startY && a.endX == b.endX && a.endY == b.endY &&
           a.pairMark == b.pairMark;
}

std::ostream &operator<<(std::ostream &os, const TextLine &l)
{
    return os << "(" << l.startX << "," << l.startY << ")-(" << l.endX << "," << l.endY << ")#"
              << l.pairMark;
}

}  // namespace analysis

namespace {

// Runs the extraction with a list of the capacity the caller gives it,
// pre-filled with garbage so that every field written is checked.
std::vector<TextLine> Extract(const Raster &r, int32_t direction)
{
    const int capacity = (direction & 0xFF) == Down ? r.width : r.height;
    std::vector<TextLine> records(static_cast<size_t>(capacity) + 1, TextLine{-1, -1, -1, -1, 77});
    TextLineList list{records.data(), 5};
    ExtractTextLines(r.px.data(), r.width, r.height, direction, &list);
    EXPECT_GE(list.count, 0);
    EXPECT_LE(list.count, capacity);
    EXPECT_EQ(77, records[capacity].pairMark) << "wrote past the capacity";
    return std::vector<TextLine>(records.begin(), records.begin() + list.count);
}

Raster ClimbingLine()
{
    Raster r(1000, 400);
    for (int x = 100; x <= 699; ++x) {
        const int centre = 250 - (x - 100) / 20;
        r.Fill({x, x, centre - 6, centre + 6});
    }
    return r;
}

// Text-like bars: words of ink on lines that may climb or fall, with specks.
Raster RandomPage(int width, int height, unsigned seed, int margin = 0)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    Raster r(width, height);
    for (int y = 0; y + 40 < height; y += pick(20, 45)) {
        const int thick = pick(8, 15);
        const int climbEvery = pick(0, 1) ? pick(15, 80) : 0;
        const int climb = pick(0, 1) ? 1 : -1;
        int x = pick(5, width / 3);
        const int end = std::min(width - 1, x + pick(40, width));
        for (int row = y; x < end;) {
            const int word = pick(10, 60);
            for (int i = 0; i < word && x < end; ++i, ++x) {
                if (climbEvery != 0 && x % climbEvery == 0) row += climb;
                const int top = std::max(0, row), bottom = std::min(height - 1, row + thick);
                const int stripTop = (y / 512) * 512 + margin;
                const int stripBottom = std::min(height, (y / 512) * 512 + 512) - 1 - margin;
                if (top < stripTop || bottom > stripBottom) continue;
                r.Fill({x, x, top, bottom});
            }
            x += pick(3, 9);
        }
    }
    for (int i = 0; i < width * height / 400; ++i)
        r.px[static_cast<size_t>(pick(0, height - 1)) * width + pick(0, width - 1)] = InkValue;
    return r;
}

std::vector<TextLine> Transposed(const std::vector<TextLine> &lines)
{
    std::vector<TextLine> out;
    for (const TextLine &l : lines) out.push_back(TextLine{l.startY, l.startX, l.endY, l.endX, l.pairMark});
    return out;
}

}  // namespace

TEST(ExtractTextLines, Bars)
{
    struct Case {
        const char *name;
        int width, height;
        int32_t direction;
        std::vector<Rect> ink;
        std::vector<TextLine> want;
    };
    const Case cases[] = {
        {"all zero", 1000, 400, Across, {}, {}},
        {"13-row bar", 1000, 400, Across, {{100, 699, 194, 206}}, {{90, 200, 710, 200, 0}}},
        {"107 columns is too short", 1000, 400, Across, {{100, 206, 194, 206}}, {}},
        {"108 columns survives", 1000, 400, Across, {{100, 207, 194, 206}}, {{90, 200, 218, 200, 0}}},
        {"9 rows shows no band", 1000, 400, Across, {{100, 699, 194, 202}}, {}},
        {"10 rows", 1000, 400, Across, {{100, 699, 194, 203}}, {{90, 198, 710, 198, 0}}},
        {"13-row bar transposed", 400, 1000, Down, {{194, 206, 100, 699}}, {{200, 90, 200, 710, 0}}},
        {"Down is compared by its low 8 bits", 400, 1000, Down + 256, {{194, 206, 100, 699}},
         {{200, 90, 200, 710, 0}}},
        {"bar across the strip boundary", 1000, 1100, Across, {{100, 699, 505, 517}}, {}},
        {"bar just above the boundary", 1000, 1100, Across, {{100, 699, 490, 502}},
         {{90, 496, 710, 496, 0}}},
        {"bar in the second strip", 1000, 1100, Across, {{100, 699, 594, 606}},
         {{90, 600, 710, 600, 0}}},
        {"two bars in page order", 1000, 400, Across, {{300, 899, 294, 306}, {100, 699, 94, 106}},
         {{90, 100, 710, 100, 0}, {290, 300, 910, 300, 0}}},
        {"a strip of 16 rows", 1000, 16, Across, {{100, 699, 5, 14}}, {}},
        {"a last strip of 16 rows", 1000, 528, Across, {{100, 699, 517, 526}}, {}},
        {"unknown direction", 1000, 400, Undecided, {{100, 699, 194, 206}}, {}},
        // The trace leaves the range at column 989 while it swings between rows 200 and 201.
        {"bar ending at the far edge", 1000, 400, Across, {{100, 999, 194, 206}}, {{90, 200, 989, 201, 0}}},
    };
    for (const Case &c : cases) {
        Raster r(c.width, c.height);
        for (const Rect &rect : c.ink) r.Fill(rect);
        const std::vector<TextLine> got = Extract(r, c.direction);
        EXPECT_EQ(c.want, got) << c.name;
        if ((c.direction & 0xFF) == Across || (c.direction & 0xFF) == Down) {
            EXPECT_EQ(ReferenceExtractLines(r.px, r.width, r.height, (c.direction & 0xFF) == Down), got)
                << c.name;
        }
    }
}

TEST(ExtractTextLines, ClimbingLineRegistersThreeTimes)
{
    const std::vector<TextLine> want = {{90, 250, 710, 221, 0}, {90, 250, 710, 221, 0}};
    EXPECT_EQ(want, Extract(ClimbingLine(), Across));
    EXPECT_EQ(Transposed(want), Extract(ClimbingLine().Transposed(), Down));
}

// A Down strip leaves out 10 positions at each side, an Across strip 7: a
// band whose middle falls 9 from the strip's far side is kept only Across.
TEST(ExtractTextLines, DownCollectsFewerStripPositions)
{
    Raster r(1000, 512);
    r.Fill({100, 699, 498, 507});  // band middle at strip position 503
    const std::vector<TextLine> across = Extract(r, Across);
    ASSERT_EQ(1u, across.size());
    EXPECT_EQ(90, across[0].startX);
    EXPECT_EQ(710, across[0].endX);
    EXPECT_TRUE(Extract(r.Transposed(), Down).empty());
}

TEST(ExtractTextLines, EmptyInputs)
{
    TextLine record{1, 2, 3, 4, 5};
    TextLineList list{&record, 9};
    ExtractTextLines(nullptr, 0, 0, Across, &list);
    EXPECT_EQ(0, list.count);
    const unsigned char one = InkValue;
    list.count = 3;
    ExtractTextLines(&one, 1, 1, Down, &list);
    EXPECT_EQ(0, list.count);
    list.count = 3;
    ExtractTextLines(&one, -1, 1, Across, &list);
    EXPECT_EQ(0, list.count);
}

// Transposing the raster and swapping Across for Down transposes the lines,
// as long as no band lies where the two collect different strip positions.
TEST(ExtractTextLines, TransposeGivesTransposedLines)
{
    struct Size { int width, height; };
    const Size sizes[] = {{1000, 700}, {1240, 1100}, {700, 1300}};
    unsigned seed = 11;
    for (const Size &s : sizes) {
        const Raster page = RandomPage(s.width, s.height, seed++, 24);
        const std::vector<TextLine> across = Extract(page, Across);
        EXPECT_FALSE(across.empty()) << s.width << "x" << s.height;
        EXPECT_EQ(Transposed(across), Extract(page.Transposed(), Down)) << s.width << "x" << s.height;
    }
}

// The fast extraction against the plain transcription, both directions,
// sizes that leave partial strips and blocks, bands up to the strip edges.
TEST(ExtractTextLines, MatchesPlainReference)
{
    struct Size { int width, height; };
    const Size sizes[] = {{1000, 400}, {1240, 1100}, {268, 600}, {600, 268}, {777, 1030}, {140, 19}};
    unsigned seed = 101;
    size_t total = 0;
    for (const Size &s : sizes) {
        const Raster page = RandomPage(s.width, s.height, seed++);
        for (int32_t direction : {Across, Down}) {
            const std::vector<TextLine> got = Extract(page, direction);
            total += got.size();
            EXPECT_EQ(ReferenceExtractLines(page.px, page.width, page.height, direction == Down), got)
                << s.width << "x" << s.height << (direction == Down ? " Down" : " Across");
        }
    }
    EXPECT_GT(total, 20u);  // the pages do hold lines
}
