// GreyPageTest.cpp - the grey page the correction module reads holds each
// pixel's luminance on any number of threads, and fine pages are reduced
// by whole blocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/bitmap/BitmapBuffer.h"
#include "tools/correction/GreyPage.h"

namespace correction {
namespace {

struct BitmapDeleter {
    void operator()(BitmapBuffer *b) const { BitmapBuffer::Destroy(b); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

// Every pixel a different grey (R = G = B), so a wrong move shows.
Bitmap Pattern(int width, int height, int dpi)
{
    Bitmap b(BitmapBuffer::Create(width, height, dpi));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char v = static_cast<unsigned char>((x * 7 + y * 31) % 251);
            unsigned char *p = b->Pixels() + y * b->RowBytes() + x * 3;
            p[0] = p[1] = p[2] = v;
        }
    return b;
}

TEST(GreyPage, FinePagesAreAveragedByBlocksAndUnknownResolutionCountsAs300)
{
    Bitmap fine = Pattern(40, 30, 600);
    GreyPage half = MakeGreyPage(*fine);
    EXPECT_EQ(20, half.width);
    EXPECT_EQ(15, half.height);
    EXPECT_EQ(300, half.dpi);
    const unsigned char *p = fine->Pixels();
    std::size_t row = fine->RowBytes();
    unsigned sum = p[0] + p[3] + p[row] + p[row + 3];  // the first 2 x 2 block (grey: luminance = value)
    EXPECT_NEAR(sum / 4.0, half.pixels[0], 1.0);

    Bitmap unknown = Pattern(10, 10, 0);
    GreyPage same = MakeGreyPage(*unknown);
    EXPECT_EQ(300, same.dpi);
    EXPECT_EQ(10, same.width);
}

TEST(GreyPage, IsTheSameOnOneThreadAndOnMany)
{
    // enough bands of rows for several threads; colour, so the luminance
    // is worked out; and a fine page reduced by blocks
    for (int dpi : {300, 600}) {
        // rows of 2003 pixels: not a whole number of the sixteen done at once
        const int width = 2003;
        Bitmap source(BitmapBuffer::Create(width, 3400, dpi));
        for (int y = 0; y < 3400; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char *p = source->Pixels() + y * source->RowBytes() + x * 3;
                p[0] = static_cast<unsigned char>(x * 3 + y);
                p[1] = static_cast<unsigned char>(x ^ y);
                p[2] = static_cast<unsigned char>(y * 5 - x);
            }
        setenv("KEL_THREADS", "1", 1);
        GreyPage alone = MakeGreyPage(*source);
        setenv("KEL_THREADS", "8", 1);
        GreyPage shared = MakeGreyPage(*source);
        unsetenv("KEL_THREADS");
        EXPECT_EQ(alone.width, shared.width) << dpi;
        EXPECT_EQ(alone.height, shared.height) << dpi;
        EXPECT_TRUE(alone.pixels == shared.pixels) << dpi << " dpi";
        EXPECT_TRUE(alone.histogram == shared.histogram) << dpi << " dpi";
        std::array<uint32_t, 256> counted{};
        for (unsigned char v : alone.pixels) ++counted[v];
        EXPECT_TRUE(counted == alone.histogram) << dpi << " dpi: the counts are of the page's greys";
        if (dpi != 300) continue;
        // and every band is there: each pixel the luminance of its source pixel
        GreyPage upright = MakeGreyPage(*source);
        std::size_t wrong = 0;
        for (int y = 0; y < 3400; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned char *p = source->Pixels() + y * source->RowBytes() + x * 3;
                const unsigned want = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
                wrong += upright.pixels[static_cast<std::size_t>(y) * width + x] != want;
            }
        EXPECT_EQ(0u, wrong);
    }
}

TEST(GreyPage, KnowsAPageWithoutColour)
{
    // 37 pixels a row: two runs of sixteen and a tail of five; one pixel
    // with a colour, among the sixteen or in the tail, on one of many rows
    const struct { int x, y; } spots[] = {{3, 0}, {20, 150}, {35, 299}};
    Bitmap grey = Pattern(37, 300, 300);
    for (const char *threads : {"1", "8"}) {
        setenv("KEL_THREADS", threads, 1);
        EXPECT_TRUE(MakeGreyPage(*grey).achromatic) << threads;
        for (const auto &spot : spots) {
            Bitmap tinted = Pattern(37, 300, 300);
            tinted->Pixels()[spot.y * tinted->RowBytes() + spot.x * 3 + 2] ^= 1;  // blue a step off
            EXPECT_FALSE(MakeGreyPage(*tinted).achromatic) << spot.x << ", " << spot.y << " on " << threads;
        }
    }
    unsetenv("KEL_THREADS");
    // a fine page reduced by blocks is no longer the source's pixels
    EXPECT_FALSE(MakeGreyPage(*Pattern(40, 30, 600)).achromatic);
}

}  // namespace
}  // namespace correction
