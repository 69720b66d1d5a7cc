// GreyTurnTest.cpp - a grey page turned by an angle is each channel of the
// RGB turn of the same page: the same canvas and the same bytes at angles
// small, steep, near a quarter and a half turn, past a whole turn, on pages
// from a few pixels to some hundreds, on one thread and on several; the
// row samplers, four pixels at a time and (on processors with AVX-512)
// sixteen or eight, give the pixel-by-pixel bytes on rows that
// start outside the page, cross it and run back along it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/bitmap/GreySampling.h"
#include "host/bitmap/GreyTurn.h"

namespace {

// A linear congruential generator: the same count and seed give the same bytes on each run, so a
// failing case can be repeated. Unsigned overflow wraps, which the multiplication relies on. The
// shift by 23 takes bits 23 to 30 of the state, because the lowest bits of such a generator repeat
// after a few steps.
std::vector<unsigned char> Noise(std::size_t count, uint32_t seed)
{
    std::vector<unsigned char> bytes(count);
    for (unsigned char &byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 23);
    }
    return bytes;
}

// Lets a unique_ptr release through BitmapBuffer::Destroy, so the bitmaps are freed when a failing
// ASSERT leaves the test early.
struct BitmapFree {
    void operator()(BitmapBuffer *bitmap) const { BitmapBuffer::Destroy(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapFree>;

TEST(GreyTurn, IsEachChannelOfTheRgbTurn)
{
    const struct { int32_t width, height; } pages[] = {{1, 9}, {7, 5}, {64, 40}, {301, 97}, {97, 301}};
    const double angles[] = {0.004, 0.3, -1.3, 7.0, -14.9, 44.0, 89.2, 90.7, 93.0, -91.5,
                             179.6, -178.8, 185.0, 270.3, 265.0, 721.5, -359.9};
    for (const auto &page : pages) {
        const std::vector<unsigned char> grey = Noise(static_cast<std::size_t>(page.width) * page.height, 7);
        Bitmap rgb(BitmapBuffer::Create(page.width, page.height, 300));
        for (int32_t y = 0; y < page.height; ++y)
            for (int32_t x = 0; x < page.width; ++x) {
                // The RGB page is stepped by RowBytes(), which need not equal 3 * width, while the
                // grey page is packed with exactly width bytes a row.
                unsigned char *p = rgb->Pixels() + static_cast<std::size_t>(y) * rgb->RowBytes() + 3 * x;
                p[0] = p[1] = p[2] = grey[static_cast<std::size_t>(y) * page.width + x];
            }
        for (double angle : angles)
            for (const char *threads : {"1", "8"}) {
                // Set before both turns, so the RGB and the grey result being compared are made
                // under the same setting.
                setenv("KEL_THREADS", threads, 1);
                Bitmap turned(bbTransformations::CreateRotated(rgb.get(), angle, nullptr));
                bbTransformations::GreyTurn out;
                ASSERT_TRUE(bbTransformations::CreateRotatedGrey(grey.data(), page.width, page.height, angle, nullptr, &out));
                ASSERT_EQ(turned->Width(), out.width) << angle;
                ASSERT_EQ(turned->Height(), out.height) << angle;
                // Differences are counted and checked once, so a bad turn gives one message with
                // its page, angle and thread setting instead of one for each pixel.
                int wrong = 0;
                for (int32_t y = 0; y < out.height; ++y)
                    for (int32_t x = 0; x < out.width; ++x) {
                        const unsigned char *p = turned->Pixels() + static_cast<std::size_t>(y) * turned->RowBytes() + 3 * x;
                        wrong += p[0] != out.pixels[static_cast<std::size_t>(y) * out.width + x];
                    }
                EXPECT_EQ(0, wrong) << page.width << " x " << page.height << " by " << angle << " on " << threads;
            }
        unsetenv("KEL_THREADS");
    }
}

int64_t Fixed(double pixels) { return static_cast<int64_t>(std::llround(pixels * 4294967296.0)); }

TEST(GreyTurn, FourAtATimeGivesThePixelByPixelBytes)
{
    const int32_t width = 83, height = 31;
    const std::vector<unsigned char> in = Noise(static_cast<std::size_t>(width) * height, 3);
    for (double angle : {0.01, 2.5, -9.0, 12.0, -20.0, 24.5, 179.2, -176.0, 188.0, 193.5, 30.0}) {
        const double radians = angle * 3.14159265358979323846 / 180.0;
        const int64_t du = Fixed(std::cos(radians)), dv = Fixed(-std::sin(radians));
        const int32_t outWidth = width + 23;
        for (double y = -3.3; y < height + 3; y += 0.61)
            for (double x : {-9.6, -0.7, 0.0, 0.49, 40.2, 85.0}) {
                std::vector<unsigned char> fast(static_cast<std::size_t>(outWidth) + 1, 0xA5), plain(fast);
                ResampleGreyRow(in.data(), width, height, fast.data(), outWidth, Fixed(x), Fixed(y), du, dv);
                ResampleGreyRowPixelwise(in.data(), width, height, plain.data(), outWidth, Fixed(x), Fixed(y), du, dv);
                ASSERT_EQ(plain, fast) << "angle " << angle << ", start (" << x << ", " << y << ")";
            }
    }
}

TEST(GreyTurn, RefusesWhatItDoesNotSample)
{
    const std::vector<unsigned char> grey(12, 128);
    bbTransformations::GreyTurn out;
    EXPECT_FALSE(bbTransformations::CreateRotatedGrey(grey.data(), 4, 3, 90.0, nullptr, &out));  // a pixel move
    EXPECT_FALSE(bbTransformations::CreateRotatedGrey(grey.data(), 4, 3, -360.0, nullptr, &out));
    EXPECT_FALSE(bbTransformations::CreateRotatedGrey(grey.data(), 0, 3, 5.0, nullptr, &out));
    EXPECT_FALSE(bbTransformations::CreateRotatedGrey(nullptr, 4, 3, 5.0, nullptr, &out));
    // NaN makes every ordered comparison false, so a range check alone can let it through.
    EXPECT_FALSE(bbTransformations::CreateRotatedGrey(grey.data(), 4, 3, NAN, nullptr, &out));
    // One result object serves all five calls, so this holds only if no refusal left pixels in it.
    EXPECT_EQ(nullptr, out.pixels);
}

}  // namespace
