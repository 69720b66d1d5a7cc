// InkTurnTest.cpp - the correction module's turn of a 1-bit page gives
// Leptonica's own bits: every angle, small (where Leptonica shears) and
// large (where it samples), both ways, on pages whose rows do not fill
// whole words and whose centre is not a whole pixel, noisy all over or
// mostly clean paper (where whole words are found white at once).
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include "tools/correction/refine/InkTurn.h"

namespace refine {
namespace {

// Strokes of ink along the rows and a sprinkle of noise; or, sparse, a
// few blocks of strokes on clean paper (whole words of the turn white).
Pix *RandomInk(int width, int height, unsigned seed, bool sparse)
{
    Pix *ink = pixCreate(width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const bool stroke = (y / 7) % 3 == 0 && (x / 11) % 4 != 0;
            const bool inBlock = (x / 150 + y / 120) % 3 == 0;
            if (sparse ? stroke && inBlock : stroke || (seed >> 16) % 17 == 0) pixSetPixel(ink, x, y, 1);
        }
    return ink;
}

TEST(InkTurn, GivesLeptonicasBitsAtEveryAngle)
{
    setMsgSeverity(L_SEVERITY_WARNING);  // not Leptonica's notes on the way it turns
    const float angles[] = {0.0005f, 0.03f,  0.0599f, 0.06f,  0.0601f, -0.0601f, 0.1f,  -0.17f,
                            0.26f,   -0.5f,  0.7853f, -0.79f, 1.2f,    -1.5708f, 2.5f, -3.1f};
    const int sizes[][3] = {{1001, 733, 0}, {64, 64, 0}, {37, 1000, 0}, {2481, 97, 0}, {1203, 911, 1}};
    for (const auto &size : sizes) {
        Pix *ink = RandomInk(size[0], size[1], static_cast<unsigned>(size[0] * 31 + size[1]), size[2] != 0);
        for (float angle : angles) {
            Pix *expected = pixRotate(ink, angle, L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
            Pix *got = TurnInk(ink, angle);
            ASSERT_NE(nullptr, got) << angle;
            l_int32 same = 0;
            pixEqual(expected, got, &same);
            EXPECT_TRUE(same) << size[0] << " x " << size[1] << " by " << angle << " radians";
            EXPECT_EQ(pixGetWidth(expected), pixGetWidth(got));
            EXPECT_EQ(pixGetHeight(expected), pixGetHeight(got));
            pixDestroy(&expected);
            pixDestroy(&got);
        }
        pixDestroy(&ink);
    }
}

}  // namespace
}  // namespace refine
