// AngleSamplingTest.cpp - the row sampler of angle turns, four pixels at a
// time where it can, against the plain pixel-by-pixel form: every byte of
// every row the same, on rows that start outside the page, cross it, run
// along its edges, go back (half a turn on) and down it (a quarter turn on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/bitmap/AngleSampling.h"

namespace {

int64_t Fixed(double pixels) { return static_cast<int64_t>(std::llround(pixels * 4294967296.0)); }

// Noise, so that a neighbour taken from the wrong place shows.
std::vector<unsigned char> NoisePage(int32_t width, int32_t height)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    uint32_t seed = 12345;
    for (unsigned char &byte : pixels) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 23);
    }
    return pixels;
}

TEST(AngleSampling, FourAtATimeGivesThePixelByPixelBytes)
{
    const struct { int32_t width, height; } pages[] = {{7, 5}, {64, 40}, {301, 97}};
    const double angles[] = {0.01, 0.3,  1.3,   -2.7,   7.0,   10.3,  -14.9, -20.0, 24.0, 44.0,
                             89.2, 90.7, 179.6, -178.8, 185.0, 193.5, -91.5, 270.3};
    for (const auto &page : pages) {
        const std::vector<unsigned char> in = NoisePage(page.width, page.height);
        for (double angle : angles) {
            const double radians = angle * 3.14159265358979323846 / 180.0;
            const int64_t du = Fixed(std::cos(radians)), dv = Fixed(-std::sin(radians));
            const int32_t outWidth = page.width + page.height + 9;
            std::vector<unsigned char> fast(static_cast<std::size_t>(outWidth) * 3), plain(fast.size());
            // row starts from well outside the page to well past it, at
            // fractions that put the samples anywhere between the pixels
            for (double y = -12.3; y < page.height + 12; y += 0.77) {
                for (double x : {-15.6, -1.2, 0.0, 0.49, 3.3}) {
                    const int64_t u = Fixed(x), v = Fixed(y);
                    ResampleRow(in.data(), page.width, page.height, fast.data(), outWidth, u, v, du, dv);
                    ResampleRowPixelwise(in.data(), page.width, page.height, plain.data(), outWidth, u, v, du, dv);
                    ASSERT_EQ(plain, fast) << page.width << " x " << page.height << ", angle " << angle
                                           << ", start (" << x << ", " << y << ")";
                }
            }
        }
    }
}

TEST(AngleSampling, RowsOfEveryLengthEndExactly)
{
    // the last one to three pixels of a row never fit a run of four (nor the
    // last few a block of sixteen), and the byte after the row is never written
    const std::vector<unsigned char> in = NoisePage(40, 20);
    const int64_t du = Fixed(std::cos(0.02)), dv = Fixed(-std::sin(0.02));
    for (int32_t outWidth = 1; outWidth <= 37; ++outWidth) {
        std::vector<unsigned char> fast(static_cast<std::size_t>(outWidth) * 3 + 1, 0xA5), plain(fast);
        ResampleRow(in.data(), 40, 20, fast.data(), outWidth, Fixed(2.25), Fixed(5.5), du, dv);
        ResampleRowPixelwise(in.data(), 40, 20, plain.data(), outWidth, Fixed(2.25), Fixed(5.5), du, dv);
        EXPECT_EQ(plain, fast) << outWidth;
        EXPECT_EQ(0xA5, fast.back()) << outWidth;
    }
}

}  // namespace
