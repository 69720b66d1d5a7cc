// Tests of the page generator: the pixels must agree with the truth it
// reports, through skew, quarter turns and noise, and stay deterministic.
// Pages are made at 150 dpi (half of A4 at 300 dpi) to keep the tests fast.
#include "tests/support/PageGenerator.h"
#include "tests/support/PageText.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using pagegen::GeneratedPage;
using pagegen::Layout;
using pagegen::LineTruth;
using pagegen::PageSpec;

const double Pi = 3.14159265358979323846;

// Fields not set here keep their defaults: no skew, no turn, no noise and seed 1. Two specs of the
// same layout therefore give the same page, and a test that changes one field sees the effect of
// that field alone.
PageSpec SmallSpec(Layout layout = Layout::Prose)
{
    PageSpec pageSpec;
    pageSpec.layout = layout;
    pageSpec.widthPx = 1240;
    pageSpec.heightPx = 1754;
    pageSpec.dpi = 150;
    return pageSpec;
}

// A point is 1/72 inch, so the default 10 points at 150 dpi give 10 * 150 / 72 = 20.8 pixels. The
// tolerances in TruthLiesOnInk are shares of this.
double EmPixels(const PageSpec &pageSpec) { return pageSpec.fontPoints * pageSpec.dpi / 72.0; }

int GreyAt(const GeneratedPage &page, int x, int y)
{
    // Outside the page counts as paper, so callers may probe past the edges, and a page of the
    // wrong size shows up as a mismatch instead of a read out of bounds.
    if (x < 0 || y < 0 || x >= page.width || y >= page.height) return 255;
    // Reads the first of the three channels and takes it as the grey value. The cast comes before
    // the multiplication so that the index is computed in size_t.
    return page.rgb[(static_cast<size_t>(y) * page.width + x) * 3];
}

// True if a pixel darker than mid grey lies within radius of (x, y).
bool InkNear(const GeneratedPage &page, double x, double y, double radius)
{
    // The loops cover the square around the disc, rounded outwards so that fractional centres lose
    // no pixel; the distance test then cuts it down to the disc.
    for (int py = static_cast<int>(std::floor(y - radius)); py <= static_cast<int>(std::ceil(y + radius)); ++py)
        for (int px = static_cast<int>(std::floor(x - radius)); px <= static_cast<int>(std::ceil(x + radius)); ++px)
            if ((px - x) * (px - x) + (py - y) * (py - y) <= radius * radius && GreyAt(page, px, py) < 128) return true;
    return false;
}

// Share of points every half radius along the line that have ink near them.
double InkAlong(const GeneratedPage &page, const LineTruth &line, double radius)
{
    const double length = std::hypot(line.endX - line.startX, line.endY - line.startY);
    // With a radius of 7.3 pixels the points lie about 3.6 apart, so a line of 1000 pixels gets
    // 274 steps. At least one step is kept, because t divides by steps and a very short line would
    // give 0.
    const int steps = std::max(1, static_cast<int>(length / (radius / 2)));
    int inked = 0;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        inked += InkNear(page, line.startX + t * (line.endX - line.startX), line.startY + t * (line.endY - line.startY), radius);
    }
    // The loop includes both ends and so visits steps + 1 points; dividing by steps could give a
    // share above 1.
    return static_cast<double>(inked) / (steps + 1);
}

double LineAngleDegrees(const LineTruth &line)
{
    // Rows grow downwards, so the rise is start minus end. A line from (0, 100) to (100, 0) gives
    // atan2(100, 100), or 45 degrees; a line read from right to left gives about 180 or -180.
    return std::atan2(line.startY - line.endY, line.endX - line.startX) * 180.0 / Pi;
}

TEST(PageGenerator, SameSeedSameBytesOtherSeedOtherText)
{
    PageSpec pageSpec = SmallSpec();
    pageSpec.noise = 0.5;
    pageSpec.skewDegrees = 1.5;
    const GeneratedPage first = pagegen::GeneratePage(pageSpec);
    const GeneratedPage again = pagegen::GeneratePage(pageSpec);
    EXPECT_EQ(first.rgb, again.rgb);
    // Asserted rather than expected, because the loop below indexes both lists with the size of
    // the first. The ends are compared exactly: equal input must repeat the same arithmetic, not
    // merely come close.
    ASSERT_EQ(first.lines.size(), again.lines.size());
    for (size_t i = 0; i < first.lines.size(); ++i) EXPECT_EQ(first.lines[i].endX, again.lines[i].endX);
    pageSpec.seed = 2;
    EXPECT_NE(first.rgb, pagegen::GeneratePage(pageSpec).rgb);
}

struct GeometryCase { const char *name; int width, height, dpi, turns; int wantWidth, wantHeight; };

TEST(PageGenerator, SizeResolutionAndQuarterTurns)
{
    const GeometryCase cases[] = {
        {"upright", 1240, 1754, 150, 0, 1240, 1754},
        {"quarter turn", 1240, 1754, 150, 1, 1754, 1240},
        {"half turn", 1240, 1754, 150, 2, 1240, 1754},
        {"three quarters", 1240, 1754, 150, 3, 1754, 1240},
        {"letter at 100 dpi", 850, 1100, 100, 1, 1100, 850},
    };
    for (const GeometryCase &c : cases) {
        PageSpec pageSpec = SmallSpec();
        pageSpec.widthPx = c.width;
        pageSpec.heightPx = c.height;
        pageSpec.dpi = c.dpi;
        pageSpec.quarterTurns = c.turns;
        const GeneratedPage page = pagegen::GeneratePage(pageSpec);
        EXPECT_EQ(c.wantWidth, page.width) << c.name;
        EXPECT_EQ(c.wantHeight, page.height) << c.name;
        EXPECT_EQ(c.dpi, page.dpi) << c.name;
        // The buffer must be packed, three bytes per pixel with no padding at the row ends; GreyAt
        // computes its index on that basis.
        EXPECT_EQ(static_cast<size_t>(page.width) * page.height * 3, page.rgb.size()) << c.name;
    }
}

// A turned page is the upright page with every pixel moved by the turn, and
// its truth moved the same way.
TEST(PageGenerator, TurnMovesPixelsAndTruthAlike)
{
    PageSpec pageSpec = SmallSpec();
    pageSpec.skewDegrees = -2.0;
    const GeneratedPage upright = pagegen::GeneratePage(pageSpec);
    for (int turns = 1; turns <= 3; ++turns) {
        pageSpec.quarterTurns = turns;
        const GeneratedPage turned = pagegen::GeneratePage(pageSpec);
        const int w = upright.width, h = upright.height;
        // Maps an upright position to its place after the turn, written out separately from the
        // generator's own code. On a 1240 x 1754 page the corner (0, 0) goes to (1753, 0) after
        // one turn, (1239, 1753) after two and (0, 1239) after three.
        auto moved = [&](double x, double y, double *tx, double *ty) {
            if (turns == 1) { *tx = h - 1 - y; *ty = x; }
            if (turns == 2) { *tx = w - 1 - x; *ty = h - 1 - y; }
            if (turns == 3) { *tx = y; *ty = w - 1 - x; }
        };
        int mismatches = 0;
        // Every third row and column is enough to catch a shift or a mirrored page, and keeps the
        // work to about a ninth. Mismatches are counted so that a wrong turn gives one message
        // instead of thousands.
        for (int y = 0; y < h; y += 3) {
            for (int x = 0; x < w; x += 3) {
                double tx = 0, ty = 0;
                moved(x, y, &tx, &ty);
                // x and y are whole here, so the mapped position is whole too and the casts lose
                // nothing. The grey values must be equal, which holds because a quarter turn moves
                // pixels without resampling them.
                mismatches += GreyAt(upright, x, y) != GreyAt(turned, static_cast<int>(tx), static_cast<int>(ty));
            }
        }
        EXPECT_EQ(0, mismatches) << turns << " quarter turns";
        ASSERT_EQ(upright.lines.size(), turned.lines.size());
        for (size_t i = 0; i < upright.lines.size(); ++i) {
            double tx = 0, ty = 0;
            moved(upright.lines[i].startX, upright.lines[i].startY, &tx, &ty);
            EXPECT_NEAR(tx, turned.lines[i].startX, 1e-9);
            EXPECT_NEAR(ty, turned.lines[i].startY, 1e-9);
        }
    }
}

// Content turned counter-clockwise: every line climbs to the right at the
// asked angle, and a quarter turn clockwise adds -90 degrees.
TEST(PageGenerator, SkewSignAndAngleOfTheTruth)
{
    // Each clockwise quarter turn takes 90 from the skew, modulo 360: 2 with one turn gives -88,
    // and 2 with three turns gives -268, which is 92 in the range of atan2.
    const struct { double skew; int turns; double want; } cases[] = {
        {3.0, 0, 3.0}, {-2.5, 0, -2.5}, {2.0, 1, -88.0}, {2.0, 3, 92.0}, {0.0, 2, 180.0},
    };
    for (const auto &c : cases) {
        PageSpec pageSpec = SmallSpec(Layout::Sparse);
        pageSpec.skewDegrees = c.skew;
        pageSpec.quarterTurns = c.turns;
        const GeneratedPage page = pagegen::GeneratePage(pageSpec);
        ASSERT_FALSE(page.lines.empty());
        for (const LineTruth &line : page.lines) {
            double angle = LineAngleDegrees(line);
            // An upside-down level line sits where atan2 jumps from 180 to -180, so a tiny
            // rounding error could flip the sign. Adding 360 brings both results together near
            // 180.
            if (c.want == 180.0 && angle < 0) angle += 360.0;
            EXPECT_NEAR(c.want, angle, 1e-9) << "skew " << c.skew << ", turns " << c.turns;
            // Checks the direction on the raw rows as well, so a sign error in LineAngleDegrees
            // could not cancel one in the generator.
            if (c.turns == 0 && c.skew > 0) {
                EXPECT_LT(line.endY, line.startY);
            }
        }
    }
}

// Direction of the main axis of the page's ink, weighted by darkness, in
// degrees counter-clockwise (row 0 at the top).
double InkAxisDegrees(const GeneratedPage &page)
{
    double sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const double ink = 255 - GreyAt(page, x, y);
            sum += ink; sx += ink * x; sy += ink * y;
            sxx += ink * x * x; syy += ink * y * y; sxy += ink * x * y;
        }
    }
    const double mx = sx / sum, my = sy / sum;
    const double vx = sxx / sum - mx * mx, vy = syy / sum - my * my, cxy = sxy / sum - mx * my;
    // Half of atan2(2 * cxy, vx - vy) is the angle of the principal axis with y pointing down; the
    // minus sign turns it counter-clockwise. Equal ink at (0, 2), (1, 1) and (2, 0) has vx = vy =
    // 2/3 and cxy = -2/3, hence -0.5 * -90 = 45 degrees.
    return -0.5 * std::atan2(2 * cxy, vx - vy) * 180.0 / Pi;
}

// The ink itself climbs: the content's main axis turns counter-clockwise by
// the skew, whatever the truth says.
TEST(PageGenerator, SkewedInkClimbsToTheRight)
{
    PageSpec pageSpec = SmallSpec(Layout::Sparse);
    // Even unskewed text has a main axis that need not be level, since line lengths and the shape
    // of the block pull on it. Subtracting this baseline leaves the turn alone; it works because
    // the text stays the same for the same seed.
    const double level = InkAxisDegrees(pagegen::GeneratePage(pageSpec));
    for (double skew : {3.0, -4.0}) {
        pageSpec.skewDegrees = skew;
        EXPECT_NEAR(skew, InkAxisDegrees(pagegen::GeneratePage(pageSpec)) - level, 0.05) << skew;
    }
}

// checkBeyondEnds is off for the table, where a probe just past a cell's text can meet a grid
// line, which is ink but no error in the truth.
struct InkCase { const char *name; Layout layout; double skew; int turns; bool justified; bool checkBeyondEnds; };

// Each truth end lies on ink (within a third of an em), so does most of the
// way between them, and just beyond either end there is paper.
TEST(PageGenerator, TruthLiesOnInk)
{
    const InkCase cases[] = {
        {"prose", Layout::Prose, 0.0, 0, false, true},
        {"prose skewed and turned", Layout::Prose, 3.0, 1, false, true},
        {"two justified columns", Layout::TwoColumns, -2.0, 3, true, true},
        {"table upside down", Layout::Table, 1.0, 2, false, false},
        {"sparse", Layout::Sparse, 0.5, 0, false, true},
    };
    for (const InkCase &c : cases) {
        PageSpec pageSpec = SmallSpec(c.layout);
        pageSpec.skewDegrees = c.skew;
        pageSpec.quarterTurns = c.turns;
        pageSpec.justified = c.justified;
        const GeneratedPage page = pagegen::GeneratePage(pageSpec);
        const double em = EmPixels(pageSpec);
        ASSERT_FALSE(page.lines.empty()) << c.name;
        int misses = 0, spills = 0;
        for (const LineTruth &line : page.lines) {
            misses += !InkNear(page, line.startX, line.startY, 0.35 * em);
            misses += !InkNear(page, line.endX, line.endY, 0.35 * em);
            // Gaps between words leave some sample points without ink, more so in justified lines,
            // so 70 % is asked for and not all.
            misses += InkAlong(page, line, 0.35 * em) < 0.7;
            if (!c.checkBeyondEnds) continue;
            const double length = std::hypot(line.endX - line.startX, line.endY - line.startY);
            // Unit vector in reading direction, so the probes go outwards along the line under
            // every skew and turn. With an em of 20.8 pixels the probe centre lies 16.7 beyond the
            // end with a radius of 5.2, so it covers about 11 to 22 pixels past the text.
            const double ux = (line.endX - line.startX) / length, uy = (line.endY - line.startY) / length;
            spills += InkNear(page, line.endX + 0.8 * em * ux, line.endY + 0.8 * em * uy, 0.25 * em);
            spills += InkNear(page, line.startX - 0.8 * em * ux, line.startY - 0.8 * em * uy, 0.25 * em);
        }
        EXPECT_EQ(0, misses) << c.name;
        EXPECT_EQ(0, spills) << c.name;
    }
}

TEST(PageGenerator, JustifiedLinesMeetTheRightMargin)
{
    PageSpec pageSpec = SmallSpec();
    pageSpec.justified = true;
    const GeneratedPage page = pagegen::GeneratePage(pageSpec);
    // The last text column with a margin of one inch, which is dpi pixels: 1240 - 1 - 150 = 1089.
    const int rightMargin = pageSpec.widthPx - 1 - pageSpec.dpi;
    int flush = 0;
    for (const LineTruth &line : page.lines) flush += std::fabs(line.endX - rightMargin) <= 2.0;
    // all but the last line of each paragraph (4 to 9 lines) end at the margin
    EXPECT_GE(flush, static_cast<int>(page.lines.size() * 0.6)) << page.lines.size() << " lines";
    // The control: the same text set ragged may reach the margin by chance only now and then.
    // Without it, the check above could pass on a page whose lines end there anyway.
    PageSpec ragged = SmallSpec();
    int raggedFlush = 0;
    for (const LineTruth &line : pagegen::GeneratePage(ragged).lines) raggedFlush += std::fabs(line.endX - rightMargin) <= 2.0;
    EXPECT_LT(raggedFlush, flush / 3);
}

double InkFraction(const GeneratedPage &page)
{
    size_t dark = 0;
    for (size_t i = 0; i < page.rgb.size(); i += 3) dark += page.rgb[i] < 128;
    return static_cast<double>(dark) / (page.rgb.size() / 3);
}

TEST(PageGenerator, LayoutsDifferInLinesAndInk)
{
    const GeneratedPage prose = pagegen::GeneratePage(SmallSpec(Layout::Prose));
    const GeneratedPage columns = pagegen::GeneratePage(SmallSpec(Layout::TwoColumns));
    const GeneratedPage sparse = pagegen::GeneratePage(SmallSpec(Layout::Sparse));
    EXPECT_GE(prose.lines.size(), 35u);
    // Two columns should hold nearly twice the lines of prose; 80 % of that is required.
    // Multiplying before dividing keeps the integer arithmetic close: 40 prose lines ask for 64.
    EXPECT_GE(columns.lines.size(), 2 * prose.lines.size() * 8 / 10);
    EXPECT_GE(sparse.lines.size(), 4u);  // a title and 3 to 6 lines
    EXPECT_LE(sparse.lines.size(), 7u);
    EXPECT_LT(InkFraction(sparse), InkFraction(prose) / 5);
    // the two columns: every line lies in one half of the page
    for (const LineTruth &line : columns.lines)
        EXPECT_TRUE(line.endX < columns.width / 2 || line.startX > columns.width / 2);
}

// Rows (or columns) that are dark over at least 60 % of the page's width.
int CountRules(const GeneratedPage &page, bool horizontal)
{
    const int length = horizontal ? page.width : page.height, across = horizontal ? page.height : page.width;
    int rules = 0;
    // Remembers whether the previous row or column was dark, so a rule several pixels thick counts
    // once.
    bool inRule = false;
    for (int i = 0; i < across; ++i) {
        int dark = 0;
        for (int j = 0; j < length; ++j) dark += (horizontal ? GreyAt(page, j, i) : GreyAt(page, i, j)) < 128;
        // Upright rules need just a quarter of the page height, 438 of 1754 pixels, so a table
        // that fills part of the page still counts. Level rules need 60 % of the width, 744 of
        // 1240 pixels. Dark pixels are counted in total and need not be connected.
        const bool rule = dark >= length * 6 / 10 || (!horizontal && dark >= page.height / 4);
        rules += rule && !inRule;
        inRule = rule;
    }
    return rules;
}

TEST(PageGenerator, TableHasGridLinesAndCells)
{
    const GeneratedPage table = pagegen::GeneratePage(SmallSpec(Layout::Table));
    EXPECT_GE(CountRules(table, true), 12);  // a rule above and below every row
    // Six columns need five rules between them and one at either side.
    EXPECT_EQ(7, CountRules(table, false));  // six columns
    EXPECT_GE(table.lines.size(), 2u + 6u * 11u);
    // The control: rows of ordinary text must not reach the 60 % limit, otherwise the count for
    // the table could come from its text.
    EXPECT_EQ(0, CountRules(pagegen::GeneratePage(SmallSpec(Layout::Prose)), true));
}

TEST(PageGenerator, NoiseIsMildAndSeeded)
{
    PageSpec pageSpec = SmallSpec(Layout::Sparse);
    const GeneratedPage clean = pagegen::GeneratePage(pageSpec);
    pageSpec.noise = 1.0;
    const GeneratedPage noisy = pagegen::GeneratePage(pageSpec);
    ASSERT_EQ(clean.rgb.size(), noisy.rgb.size());
    int changed = 0, largest = 0;
    for (size_t i = 0; i < clean.rgb.size(); i += 3) {
        const int step = std::abs(clean.rgb[i] - noisy.rgb[i]);
        changed += step != 0;
        // Grain shifts a pixel by at most 8 levels at full strength, so a larger step on pure
        // paper must come from a speckle. i / 3 is the pixel number: i = 3723 gives 1241, which is
        // column 1 of row 1 at a width of 1240.
        if (GreyAt(clean, static_cast<int>(i / 3 % clean.width), static_cast<int>(i / 3 / clean.width)) == 255 && step > 8)
            largest = std::max(largest, step);  // speckles
    }
    // On white paper upward grain is clamped away at 255, so a little under half of the pixels
    // change there; a quarter leaves room.
    EXPECT_GT(changed, static_cast<int>(clean.rgb.size() / 3 / 4));
    // Speckles are drawn with values up to 110, which on white is a step of at least 145 before
    // grain.
    EXPECT_GT(largest, 100);  // some speckles are dark
    // The page has 96.7 square inches, hence 386 speckles. With radii up to 0.75 pixel each covers
    // at most 4 pixels, about 1500 in all, while 0.002 of the page is about 4350.
    EXPECT_LT(InkFraction(noisy), InkFraction(clean) + 0.002);
    // the text does not depend on the noise
    ASSERT_EQ(clean.lines.size(), noisy.lines.size());
    for (size_t i = 0; i < clean.lines.size(); ++i) EXPECT_EQ(clean.lines[i].startX, noisy.lines[i].startX);
}

// The font must be the real one: a box fallback gives every glyph one width,
// and a missing family falls back to the same face as another.
TEST(PageGenerator, RendersTheRealFont)
{
    const pagegen::TextRenderer serif("DejaVu Serif", 10.0, 300);
    const pagegen::TextRenderer sans("DejaVu Sans", 10.0, 300);
    // If every glyph were the same box, both strings would be equally wide and the doubled width
    // could not be the smaller one.
    EXPECT_LT(serif.Render("iiiiii").InkWidth() * 2, serif.Render("mmmmmm").InkWidth());
    const pagegen::RenderedLine a = serif.Render("Quiet evening"), b = sans.Render("Quiet evening");
    EXPECT_TRUE(a.width != b.width || a.mask != b.mask);
    // x-height of DejaVu Serif: 0.519 em, 21.6 pixels for 10 pt at 300 dpi
    EXPECT_NEAR(21.6, a.xBottom - a.xTop + 1, 1.5);
}

TEST(PageGenerator, RejectsBadSpecs)
{
    // Each case spoils an otherwise valid spec, so nothing else can cause the throw. NaN compares
    // false with every number, so a range check has to be written to catch it. The huge height
    // must be refused before the pixels are allocated: std::bad_alloc is not a std::runtime_error
    // and would fail the test.
    const struct { const char *name; void (*spoil)(PageSpec &); } cases[] = {
        {"zero width", [](PageSpec &s) { s.widthPx = 0; }},
        {"huge height", [](PageSpec &s) { s.heightPx = 1 << 30; }},
        {"low dpi", [](PageSpec &s) { s.dpi = 10; }},
        {"skew not a number", [](PageSpec &s) { s.skewDegrees = std::nan(""); }},
        {"skew too large", [](PageSpec &s) { s.skewDegrees = 60.0; }},
        {"four quarter turns", [](PageSpec &s) { s.quarterTurns = 4; }},
        {"negative turn", [](PageSpec &s) { s.quarterTurns = -1; }},
        {"noise above one", [](PageSpec &s) { s.noise = 1.5; }},
        {"tiny font", [](PageSpec &s) { s.fontPoints = 0.5; }},
        {"markup in font", [](PageSpec &s) { s.font = "Serif <b>"; }},
        {"page too small", [](PageSpec &s) { s.widthPx = 100; s.heightPx = 100; }},
        {"columns too narrow", [](PageSpec &s) { s.layout = Layout::TwoColumns; s.widthPx = 350; }},
    };
    for (const auto &c : cases) {
        PageSpec pageSpec = SmallSpec();
        c.spoil(pageSpec);
        EXPECT_THROW(pagegen::GeneratePage(pageSpec), std::runtime_error) << c.name;
    }
}

std::string TempPath(const std::string &name)
{
    // The process id keeps test programs running at the same time apart. The name goes last so
    // that its extension stays at the end, where SavePage looks for the format.
    return ::testing::TempDir() + "pagegen-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty string, so comparing with expected content fails as
// it should.
std::string ReadAll(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PageGenerator, SavesWithResolutionAndColour)
{
    PageSpec pageSpec = SmallSpec(Layout::Sparse);
    pageSpec.widthPx = 600;
    pageSpec.heightPx = 800;
    const GeneratedPage page = pagegen::GeneratePage(pageSpec);
    const struct { const char *name; pagegen::SaveColour colour; int bands; } cases[] = {
        {"page.png", pagegen::SaveColour::Rgb, 3},
        {"page-grey.tif", pagegen::SaveColour::Grey, 1},
        {"page-bilevel.png", pagegen::SaveColour::Bilevel, 1},
        {"page.jpg", pagegen::SaveColour::Rgb, 3},
    };
    for (const auto &c : cases) {
        const std::string path = TempPath(c.name);
        ASSERT_TRUE(pagegen::SavePage(page, path, c.colour)) << c.name;
        vips::VImage loaded = vips::VImage::new_from_file(path.c_str());
        EXPECT_EQ(page.width, loaded.width()) << c.name;
        EXPECT_EQ(page.height, loaded.height()) << c.name;
        EXPECT_EQ(c.bands, loaded.bands()) << c.name;
        // libvips holds resolution in pixels per millimetre, hence the factor 25.4. The tolerance
        // is for rounding in the file: PNG stores whole pixels per metre, so 150 dpi becomes 5906,
        // which reads back as 150.01.
        EXPECT_NEAR(150.0, loaded.xres() * 25.4, 0.05) << c.name;
        std::remove(path.c_str());
    }
}

TEST(PageGenerator, FailedSaveKeepsTheOldFile)
{
    GeneratedPage page = pagegen::GeneratePage(SmallSpec(Layout::Sparse));
    const std::string path = TempPath("keep.png");
    { std::ofstream(path) << "precious"; }
    EXPECT_FALSE(pagegen::SavePage(page, TempPath("page.bmp")));           // unknown type
    EXPECT_FALSE(pagegen::SavePage(page, TempPath("no-such-dir/x.png")));  // cannot write
    // Width and height still describe the full page, so SavePage must compare them with the buffer
    // before it reads pixels.
    page.rgb.resize(10);
    EXPECT_FALSE(pagegen::SavePage(page, path));                           // malformed page
    EXPECT_EQ("precious", ReadAll(path));
    std::remove(path.c_str());
}

// gen-page is built into the folder of this test program.
std::string GenPagePath()
{
    char self[4096] = {};
    // readlink does not terminate the string, so the returned length sets its end.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    // Keeps the trailing slash: /a/b/test becomes /a/b/. If the link could not be read, npos + 1
    // wraps to 0, the folder is empty and the shell looks for gen-page on its search path.
    folder = folder.substr(0, folder.find_last_of('/') + 1);
    return folder + "gen-page";
}

// Runs gen-page with arguments; returns its exit status.
int RunGenPage(const std::string &arguments)
{
    // The command goes through a shell, which splits it at spaces, so paths in the arguments must
    // contain none. Messages are dropped because many callers provoke errors on purpose.
    const int status = std::system((GenPagePath() + " " + arguments + " 2>/dev/null").c_str());
    // A program ended by a signal gives -1, which matches none of the expected statuses, so a
    // crash cannot pass for a refusal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GenPage, WritesPageAndTruthAndGuardsFiles)
{
    const std::string image = TempPath("cli.png"), lines = TempPath("cli.tsv");
    const std::string common = "--layout sparse --size 620x877 --dpi 75 --skew 2 --turn 1 --noise 0.3 --grey ";
    ASSERT_EQ(0, RunGenPage(common + "--lines " + lines + " -o " + image));
    // The page was made in another process and nothing in this test has started libvips here, so
    // it is started before the image is loaded.
    pagegen::StartVips();
    vips::VImage loaded = vips::VImage::new_from_file(image.c_str());
    EXPECT_EQ(877, loaded.width());
    EXPECT_EQ(1, loaded.bands());
    std::istringstream truth(ReadAll(lines));
    int count = 0;
    // Extraction stops at the first thing that is not a number, so a malformed file ends the loop
    // early and fails the count below. After one clockwise turn the text runs down the page, and a
    // skew of 2 degrees does not change that.
    for (double sx, sy, ex, ey; truth >> sx >> sy >> ex >> ey; ++count) EXPECT_GT(ey, sy);  // reads downward
    EXPECT_GE(count, 4);

    const std::string before = ReadAll(image);
    EXPECT_EQ(1, RunGenPage(common + "-o " + image));  // exists: refused
    EXPECT_EQ(before, ReadAll(image));
    // Another seed gives other text, so the changed bytes prove that --force really replaced the
    // file.
    EXPECT_EQ(0, RunGenPage(common + "--seed 7 --force -o " + image));
    EXPECT_NE(before, ReadAll(image));
    std::remove(image.c_str());
    std::remove(lines.c_str());
}

TEST(GenPage, RejectsBadArguments)
{
    const std::string out = " -o " + TempPath("bad.png");
    // Status 2 stands for a command line that cannot be understood, 1 for a well-formed request
    // that fails later: 3 is a readable noise value, but the page description is refused. In the
    // missing value case the output option comes first, so that --seed is the last word.
    const struct { const char *name; std::string arguments; int want; } cases[] = {
        {"no output", "--skew 1", 2},
        {"unknown option", "--colour red" + out, 2},
        {"bad layout", "--layout poster" + out, 2},
        {"skew not a number", "--skew 2deg" + out, 2},
        {"turn out of range", "--turn 4" + out, 2},
        {"bad size", "--size 100" + out, 2},
        {"missing value", out + " --seed", 2},
        {"noise out of range", "--noise 3" + out, 1},
        {"unknown image type", "-o " + TempPath("bad.gif"), 1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, RunGenPage(c.arguments)) << c.name;
    // The cases share this output path, so one check at the end shows that no refused run left a
    // file there.
    EXPECT_NE(0, access(TempPath("bad.png").c_str(), F_OK));
}

}  // namespace
