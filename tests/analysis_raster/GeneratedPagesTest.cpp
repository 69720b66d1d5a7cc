// The fast work raster and projection search against the plain reference
// on generated prose pages at five resolutions, and the search on random
// rasters, where the winning angle hangs on every single vote. Each page's
// raster also has a fixed fingerprint, worked out once with the reference,
// so a change that moved both implementations alike is caught too.
// The fingerprints and angles in the table come from the reference alone
// (reference::WorkRaster, reference::ProjectionSearch on the same pages);
// to regenerate them, print Fingerprint(want) and the reference search's
// angle in the loop. On these prose pages every degree is marked and the
// search's peak count settles on no decision (0.0): the random rasters below
// are where the search's votes are checked one by one.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/ProjectionSkewSearch.h"
#include "analysis/WorkRaster.h"
#include "tests/analysis_raster/RasterReference.h"
#include "tests/support/PageGenerator.h"

using namespace analysis;

namespace {

// FNV-1a over the raster bytes.
uint64_t Fingerprint(const std::vector<unsigned char> &bytes)
{
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ULL;
    return hash;
}

struct GeneratedCase {
    int32_t dpi;
    double skewDegrees;
    uint64_t fingerprint;  // of the reference raster
    double angle;          // reference::ProjectionSearch on it
};

// A 3 x 4 inch prose page: a work raster of 450 x 600 at every resolution.
pagegen::GeneratedPage ProsePage(const GeneratedCase &c)
{
    pagegen::PageSpec pageSpec;
    pageSpec.dpi = c.dpi;
    pageSpec.widthPx = 3 * c.dpi;
    pageSpec.heightPx = 4 * c.dpi;
    pageSpec.skewDegrees = c.skewDegrees;
    pageSpec.noise = 0.5;
    pageSpec.seed = 5;
    pageSpec.fontPoints = 9.0;
    return pagegen::GeneratePage(pageSpec);
}

}  // namespace

TEST(GeneratedPages, RastersAndSearchMatchThePlainReference)
{
    const GeneratedCase cases[] = {
        {150, 1.5, 0xc8d1946431fe693bULL, 0.0},
        {200, -3.2, 0xbe9da4fa80c60e63ULL, 0.0},
        {300, 2.5, 0x53056906dc8e7d8bULL, 0.0},
        {450, 0.7, 0x1da7ff5464aac2dbULL, 0.0},
        {600, -6.0, 0x18b329d6e276a333ULL, 0.0},
    };
    for (const GeneratedCase &c : cases) {
        const pagegen::GeneratedPage page = ProsePage(c);
        int32_t ww = 0, wh = 0;
        const std::vector<unsigned char> resampled =
            reference::Resample(page.rgb.data(), page.width, page.height, page.dpi, &ww, &wh);
        const std::vector<unsigned char> want = reference::WorkRaster(resampled, ww, wh);

        std::vector<unsigned char> mine(resampled.size(), 1), got(want.size(), 1);
        ResamplePage(page.rgb.data(), page.width, page.height, page.dpi, mine.data());
        ASSERT_EQ(resampled, mine) << c.dpi << " dpi";
        BuildWorkRaster(mine.data(), ww, wh, got.data());
        ASSERT_EQ(want, got) << c.dpi << " dpi";
        EXPECT_EQ(c.fingerprint, Fingerprint(want)) << c.dpi << " dpi";

        const double angle = ProjectionSkewSearch(got.data(), ww, wh);
        EXPECT_EQ(c.angle, angle) << c.dpi << " dpi";
    }
}

TEST(GeneratedPages, PeakScoresMatchTheReferenceOnRandomRasters)
{
    // Noise gives many near-equal peaks, so one vote more or less in a cell
    // changes some angle's score; all 900 are compared. Sizes cover rasters whose every pixel
    // needs no bounds test and tall or wide ones where the far pixels do.
    struct Case { int32_t width, height; double density; unsigned seed; };
    const Case cases[] = {
        {64, 48, 0.05, 1},  {200, 150, 0.02, 2}, {150, 200, 0.10, 3}, {301, 97, 0.03, 4},
        {37, 400, 0.08, 5}, {400, 23, 0.08, 6},  {256, 256, 0.30, 7}, {123, 321, 0.01, 8},
    };
    for (const Case &c : cases) {
        std::mt19937 random(c.seed);
        std::bernoulli_distribution ink(c.density);
        std::vector<unsigned char> raster(static_cast<std::size_t>(c.width) * c.height);
        for (unsigned char &v : raster) v = ink(random) ? InkValue : (random() % 4 == 0 ? 199 : 0);
        const std::vector<int32_t> want = reference::ProjectionScores(raster.data(), c.width, c.height);
        std::vector<int32_t> scores(900, -1);
        ProjectionSkewScores(raster.data(), c.width, c.height, scores.data());
        EXPECT_EQ(want, scores) << c.width << "x" << c.height << " seed " << c.seed;
        for (unsigned threads : {1u, 3u}) {
            std::fill(scores.begin(), scores.end(), -1);
            ProjectionSkewScoresOnThreads(raster.data(), c.width, c.height, threads, scores.data());
            EXPECT_EQ(want, scores) << c.width << "x" << c.height << " seed " << c.seed << ", " << threads << " threads";
        }
    }
}
