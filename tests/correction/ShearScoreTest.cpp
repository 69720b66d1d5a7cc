// ShearScoreTest.cpp - a vertical shear's score read from the columns of ink is
// Leptonica's score of the sheared page, bit for bit: about the corner and
// the centre, at angles from none through the tiny, the usual and the steep
// to those Leptonica brings back from beyond a right angle; on pages whose
// rows fill whole words or not, with ink against every edge, solid rows,
// stray bits past the width, heights that fill whole words of a column
// (640) or not, and pages too short to leave rows out.
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <cmath>
#include <string>

#include "tools/correction/refine/ShearScore.h"

namespace refine {
namespace {

// Text-like lines of bars, noise, and ink in the first and last columns
// and rows.
Pix *Page(int width, int height, unsigned seed)
{
    Pix *ink = pixCreate(width, height, 1);
    for (int line = 3; line + 8 < height; line += 17)
        for (int x = 0; x < width;) {
            seed = seed * 1103515245u + 12345u;
            const int word = 3 + static_cast<int>((seed >> 16) % 40);
            pixRasterop(ink, x, line + static_cast<int>((seed >> 8) % 3), word, 7, PIX_SET, nullptr, 0, 0);
            x += word + 2 + static_cast<int>((seed >> 12) % 9);
        }
    for (int k = 0; k < width * height / 300; ++k) {
        seed = seed * 1103515245u + 12345u;
        pixSetPixel(ink, static_cast<int>((seed >> 8) % width), static_cast<int>((seed >> 4) % height), 1);
    }
    for (int y = 0; y < height; y += 5) {
        pixSetPixel(ink, 0, y, 1);
        pixSetPixel(ink, width - 1, y, 1);
    }
    pixRasterop(ink, 0, 0, width, 1, PIX_SET, nullptr, 0, 0);
    pixRasterop(ink, 0, height - 1, width / 2, 1, PIX_SET, nullptr, 0, 0);
    return ink;
}

// Sets the bits of each row's last word that lie past the page's width:
// they are no part of the page.
void DirtyPadding(Pix *ink)
{
    const int width = pixGetWidth(ink), wpl = pixGetWpl(ink);
    if (width % 32 == 0) return;
    l_uint32 *data = pixGetData(ink);
    for (int y = 0; y < pixGetHeight(ink); ++y) data[y * wpl + wpl - 1] |= 0xffffffffu >> (width % 32);
}

float LeptonicasScore(Pix *ink, float radians, bool aboutCentre)
{
    Pix *sheared = aboutCentre ? pixVShearCenter(nullptr, ink, radians, L_BRING_IN_WHITE)
                               : pixVShearCorner(nullptr, ink, radians, L_BRING_IN_WHITE);
    l_float32 sum = -1.0f;
    pixFindDifferentialSquareSum(sheared, &sum);
    pixDestroy(&sheared);
    return sum;
}

TEST(ShearScore, IsLeptonicasScoreOfTheShearedPage)
{
    setMsgSeverity(L_SEVERITY_ERROR);  // not its warnings of angles near a right angle
    struct Shape {
        int width, height;
        bool dirty;
    };
    const Shape shapes[] = {{1203, 871, false}, {1024, 640, true}, {333, 1201, true}, {97, 7, false}, {40, 3, true}};
    const float angles[] = {0.0f,    1e-9f,  -3e-7f, 0.0007f, -0.0031f, 0.0175f, -0.0436f, 0.11f,    -0.2094f,
                            0.3491f, -0.61f, 0.7854f, -0.95f,  1.2f,     1.55f,   -1.569f,  2.1f,     -3.0f};
    unsigned seed = 11;
    for (const Shape &shape : shapes) {
        Pix *ink = Page(shape.width, shape.height, seed++);
        if (shape.dirty) DirtyPadding(ink);
        ShearScorer scorer(ink);
        ASSERT_TRUE(scorer.Ready());
        ShearScratch scratch;
        for (float radians : angles)
            for (bool aboutCentre : {false, true}) {
                const std::string where = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " at " +
                                          std::to_string(radians) + (aboutCentre ? " about the centre" : "");
                float ours = -1.0f;
                ASSERT_TRUE(scorer.Score(radians, aboutCentre, scratch, &ours)) << where;
                EXPECT_EQ(LeptonicasScore(ink, radians, aboutCentre), ours) << where;
            }
        pixDestroy(&ink);
    }
}

TEST(ShearScore, SolidAndEmptyPages)
{
    Pix *solid = pixCreate(250, 180, 1);
    pixSetAll(solid);
    Pix *empty = pixCreate(250, 180, 1);
    for (Pix *page : {solid, empty}) {
        ShearScorer scorer(page);
        ShearScratch scratch;
        for (float radians : {0.0f, 0.02f, -0.3f}) {
            float ours = -1.0f;
            ASSERT_TRUE(scorer.Score(radians, false, scratch, &ours));
            EXPECT_EQ(LeptonicasScore(page, radians, false), ours) << radians;
        }
        pixDestroy(&page);
    }
}

TEST(ShearScore, LeavesAnglesTooSmallForLeptonicasSumsToTheShear)
{
    Pix *ink = Page(300, 200, 5);
    ShearScorer scorer(ink);
    ShearScratch scratch;
    float score = -1.0f;
    EXPECT_FALSE(scorer.Score(1e-12f, false, scratch, &score));
    EXPECT_FALSE(scorer.Score(-1e-11f, true, scratch, &score));
    pixDestroy(&ink);
}

}  // namespace
}  // namespace refine
