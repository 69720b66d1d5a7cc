// SkewSearchTest.cpp - the correction module's threaded skew search gives
// Leptonica's own answer, bit for bit: narrow and wide searches, about the
// corner and the centre, at several reductions, on pages of lines, on a
// page whose best angle lies at the sweep's end, and on an empty page; on
// one thread and on several, on pages small and large (the sweeps share
// their angles among threads, the search shares the large pages' shears).
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdlib>

#include "tools/correction/refine/SkewSearch.h"

namespace refine {
namespace {

// Lines of word-like bars climbing by degrees, with a little noise.
Pix *LinedInk(int width, int height, double degrees, unsigned seed)
{
    Pix *ink = pixCreate(width, height, 1);
    const double slope = std::tan(degrees * 3.14159265358979323846 / 180.0);
    for (int line = 60; line + 20 < height; line += 40)
        for (int x = 40; x + 40 < width;) {
            seed = seed * 1103515245u + 12345u;
            const int word = 15 + static_cast<int>((seed >> 16) % 50);
            for (int dx = 0; dx < word && x + dx < width - 40; ++dx)
                for (int dy = 0; dy < 12; ++dy) {
                    const int y = line + dy - static_cast<int>(std::lround((x + dx) * slope));
                    if (y >= 0 && y < height) pixSetPixel(ink, x + dx, y, 1);
                }
            x += word + 10;
        }
    for (int k = 0; k < width * height / 500; ++k) {
        seed = seed * 1103515245u + 12345u;
        pixSetPixel(ink, static_cast<int>((seed >> 8) % width), static_cast<int>((seed >> 4) % height), 1);
    }
    return ink;
}

struct Case {
    double degrees;  // of the page's lines
    SweepParameters p;
    int width = 1203, height = 1571;
};

SweepParameters Parameters(int sweep, int search, float centre, float half, float step, bool aboutCentre)
{
    SweepParameters p;
    p.sweepReduction = sweep;
    p.searchReduction = search;
    p.centre = centre;
    p.halfRange = half;
    p.sweepStep = step;
    p.leastStep = 0.01f;
    p.aboutCentre = aboutCentre;
    return p;
}

TEST(SkewSearch, GivesLeptonicasAnswer)
{
    setMsgSeverity(L_SEVERITY_ERROR);  // not its warning of a best angle at the sweep's end
    const Case cases[] = {
        {-1.7, Parameters(4, 1, -1.5f, 2.0f, 0.25f, false)},  // the residual search
        {0.6, Parameters(4, 1, 0.5f, 0.8f, 0.1f, false)},     // a narrow one
        {-12.3, Parameters(4, 1, -12.0f, 2.0f, 0.25f, true)},  // steep, about the centre
        {21.0, Parameters(8, 2, 0.0f, 47.0f, 1.0f, true)},     // the wide sweep
        {3.0, Parameters(2, 2, 0.0f, 1.0f, 0.25f, false)},     // best at the sweep's end
        {0.0, Parameters(8, 8, 0.3f, 3.0f, 0.5f, false)},      // all at one reduction
        // a search page large enough to be shared among threads
        {0.9, Parameters(4, 1, 1.0f, 2.0f, 0.25f, false), 2480, 1754},
        {-7.5, Parameters(4, 1, -7.0f, 2.0f, 0.25f, true), 1754, 2480},
    };
    const char *threads[] = {"1", "8"};
    for (const Case &c : cases) {
        Pix *ink = LinedInk(c.width, c.height, c.degrees, static_cast<unsigned>(c.degrees * 100 + 7));
        l_float32 angle = 0, confidence = 0, score = 0;
        const l_ok theirs = pixFindSkewSweepAndSearchScorePivot(
            ink, &angle, &confidence, &score, c.p.sweepReduction, c.p.searchReduction, c.p.centre, c.p.halfRange,
            c.p.sweepStep, c.p.leastStep, c.p.aboutCentre ? L_SHEAR_ABOUT_CENTER : L_SHEAR_ABOUT_CORNER);
        for (const char *t : threads) {
            setenv("KEL_THREADS", t, 1);
            SkewFound found;
            EXPECT_EQ(theirs, SweepAndSearch(ink, c.p, &found)) << c.degrees;
            EXPECT_EQ(angle, found.angle) << c.degrees << " on " << t;
            EXPECT_EQ(confidence, found.confidence) << c.degrees << " on " << t;
            EXPECT_EQ(score, found.score) << c.degrees << " on " << t;
        }
        unsetenv("KEL_THREADS");
        if (c.p.halfRange == 2.0f && !c.p.aboutCentre) {
            EXPECT_NEAR(c.degrees, angle, 0.05) << "the search finds the lines";
        }
        pixDestroy(&ink);
    }
    Pix *empty = pixCreate(300, 200, 1);
    SkewFound found;
    EXPECT_EQ(1, SweepAndSearch(empty, Parameters(4, 1, 0.0f, 2.0f, 0.25f, false), &found));
    pixDestroy(&empty);
}

}  // namespace
}  // namespace refine
