// OrientSignalsTest.cpp - the correction module's text-orientation test
// gives Leptonica's own numbers: the closing and the quarter turns (the
// module's turns of its ink too) bit for bit, and the confidences of pixOrientDetect to the last bit, on pages of
// letter-like marks (where the patterns match hundreds of times, either
// way up), on noise, and with ink against every edge, at widths that fill
// whole words and widths that do not.
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/correction/refine/BitPlane.h"
#include "tools/correction/refine/OrientSignals.h"

namespace refine {
namespace {

struct Lcg {
    uint32_t state;
    uint32_t Next(uint32_t below)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    }
};

void Box(Pix *page, int x, int y, int w, int h)
{
    pixRasterop(page, x, y, w, h, PIX_SET, nullptr, 0, 0);
}

// Lines of letter-like marks: x-height blocks with gaps, some with a stem
// rising above them (an ascender) or falling below (a descender), more of
// the first kind (as in Latin text) unless upsideDown; and a little noise.
Pix *Letters(int width, int height, uint32_t seed, bool upsideDown)
{
    Pix *page = pixCreate(width, height, 1);
    Lcg random{seed};
    for (int base = 14; base + 10 < height; base += 22 + static_cast<int>(random.Next(6))) {
        int x = static_cast<int>(random.Next(12));
        while (x + 8 < width) {
            const int letter = 4 + static_cast<int>(random.Next(6));
            Box(page, x, base - 7, letter, 7);
            if (random.Next(5) < 2) Box(page, x + 1 + static_cast<int>(random.Next(3)), base - 7, 2, 5);  // a counter
            const uint32_t kind = random.Next(10);
            const bool stemUp = upsideDown ? kind < 2 : kind < 4, stemDown = upsideDown ? kind >= 6 : kind >= 8;
            if (stemUp) Box(page, x, base - 13, 2, 6);
            if (stemDown) Box(page, x + letter - 2, base, 2, 5);
            x += letter + 1 + static_cast<int>(random.Next(3)) + (random.Next(6) == 0 ? 6 : 0);
        }
    }
    for (int i = 0; i < width * height / 400; ++i)
        pixSetPixel(page, static_cast<int>(random.Next(width)), static_cast<int>(random.Next(height)), 1);
    return page;
}

// Noise of the given density in thousandths; with a frame of ink and bars
// running off every edge.
Pix *Noise(int width, int height, uint32_t seed, uint32_t perMille)
{
    Pix *page = pixCreate(width, height, 1);
    Lcg random{seed};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (random.Next(1000) < perMille) pixSetPixel(page, x, y, 1);
    Box(page, 0, height / 3, 3, 9);
    Box(page, width - 2, height / 2, 2, 12);
    Box(page, width / 3, 0, 40, 2);
    Box(page, width / 2, height - 4, 7, 4);
    return page;
}

bool Same(Pix *a, Pix *b)
{
    l_int32 same = 0;
    return a != nullptr && b != nullptr && pixEqual(a, b, &same) == 0 && same == 1;
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Page {
    const char *what;
    Pix *pix;
};

class OrientSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        setMsgSeverity(L_SEVERITY_ERROR);
        const int sizes[][2] = {{1240, 1754}, {1001, 733}, {1003, 515}, {64, 200}, {65, 129}, {131, 95}, {700, 63}, {97, 33}};
        uint32_t seed = 7;
        for (const auto &size : sizes) {
            pages_.push_back({"letters", Letters(size[0], size[1], seed++, false)});
            pages_.push_back({"letters upside down", Letters(size[0], size[1], seed++, true)});
            pages_.push_back({"sparse noise", Noise(size[0], size[1], seed++, 15)});
            pages_.push_back({"dense noise", Noise(size[0], size[1], seed++, 300)});
        }
        Pix *letters = Letters(900, 1300, 99, false);
        pages_.push_back({"letters turned a quarter", pixRotate90(letters, -1)});
        pixDestroy(&letters);
    }
    void TearDown() override
    {
        for (Page &page : pages_) pixDestroy(&page.pix);
    }
    std::vector<Page> pages_;
};

TEST_F(OrientSignals, ClosesAndTurnsAsLeptonicaDoes)
{
    for (const Page &page : pages_) {
        const int w = pixGetWidth(page.pix), h = pixGetHeight(page.pix);
        Pix *expected = pixMorphCompSequence(page.pix, "c1.8 + c30.1", 0);
        Pix *got = OrientClosing(page.pix);
        EXPECT_TRUE(Same(expected, got)) << page.what << ", " << w << " x " << h << ": closing";
        pixDestroy(&expected);
        pixDestroy(&got);
        for (int quarters = 0; quarters < 4; ++quarters) {
            pixSetResolution(page.pix, 300, 150);
            expected = pixRotateOrth(page.pix, quarters);
            got = TurnInkQuarters(page.pix, quarters);
            EXPECT_TRUE(Same(expected, got)) << page.what << ", " << w << " x " << h << ": " << quarters << " quarters";
            EXPECT_EQ(pixGetXRes(expected), pixGetXRes(got));
            EXPECT_EQ(pixGetYRes(expected), pixGetYRes(got));
            pixDestroy(&expected);
            pixDestroy(&got);
        }
    }
}

TEST_F(OrientSignals, GivesLeptonicasConfidencesToTheBit)
{
    int decided = 0;
    for (const Page &page : pages_) {
        const int w = pixGetWidth(page.pix), h = pixGetHeight(page.pix);
        l_float32 up = 0, left = 0;
        ASSERT_EQ(0, pixOrientDetect(page.pix, &up, &left, 0, 0));
        float gotUp = -1, gotLeft = -1;
        ASSERT_TRUE(OrientConfidences(page.pix, &gotUp, &gotLeft)) << page.what;
        EXPECT_TRUE(SameBits(up, gotUp)) << page.what << ", " << w << " x " << h << ": up " << up << " against "
                                         << gotUp;
        EXPECT_TRUE(SameBits(left, gotLeft)) << page.what << ", " << w << " x " << h << ": left " << left
                                             << " against " << gotLeft;
        if (up != 0.0f && left != 0.0f) ++decided;
    }
    EXPECT_GE(decided, 6);  // pages with enough matches both ways for a confidence
}

TEST_F(OrientSignals, CountsWhatLeptonicasReductionsLeave)
{
    for (const Page &page : pages_) {
        Pix *closed = pixMorphCompSequence(page.pix, "c1.8 + c30.1", 0);
        // pad bits set, as Leptonica's own closing may leave them: not the page's pixels
        const int w = pixGetWidth(closed), h = pixGetHeight(closed), wpl = pixGetWpl(closed);
        if (w % 32 != 0)
            for (int y = 0; y < h; ++y) pixGetData(closed)[y * wpl + wpl - 1] |= 0xffffffffu >> (w % 32);
        int32_t up = -1, down = -1;
        ASSERT_TRUE(AscenderCounts(closed, &up, &down));
        l_float32 conf = 0;
        pixUpDownDetect(page.pix, &conf, 1, 0, 0);  // mincount 1: a confidence from any count
        const float nup = static_cast<float>(up), ndown = static_cast<float>(down);
        const float expected = std::max(up, down) > 1
                                   ? static_cast<float>(2. * ((nup - ndown) / std::sqrt(double(nup + ndown))))
                                                  : 0.0f;
        EXPECT_TRUE(SameBits(conf, expected)) << page.what << ", " << w << " x " << h << ": " << up << " up, "
                                              << down << " down";
        pixDestroy(&closed);
    }
}

}  // namespace
}  // namespace refine
