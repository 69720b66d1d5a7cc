// RefineSessionTest.cpp - the correction module's readings of a page are the
// same whether it binarises the page on one thread or on several, and
// whether its ink was turned or the grey page was turned before it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/correction/RefineLoader.h"

namespace correction {
namespace {

// A grey page of dark word-like bars on lines that climb by degrees, with
// some grey noise, so every part of the page's rows holds ink and its
// binarisation decides the readings.
std::vector<unsigned char> LinedPage(int width, int height, double degrees)
{
    std::vector<unsigned char> page(static_cast<std::size_t>(width) * height, 235);
    unsigned seed = 12345;
    auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (auto &v : page) v = static_cast<unsigned char>(220 + random() % 36);
    const double slope = std::tan(degrees * 3.14159265358979323846 / 180.0);
    for (int line = 120; line + 30 < height; line += 60)
        for (int x = 100; x + 60 < width;) {
            const int word = 20 + static_cast<int>(random() % 60);
            for (int dx = 0; dx < word && x + dx < width - 100; ++dx)
                for (int dy = 0; dy < 18; ++dy) {
                    const int y = line + dy - static_cast<int>(std::lround((x + dx) * slope));
                    if (y >= 0 && y < height)
                        page[static_cast<std::size_t>(y) * width + x + dx] = static_cast<unsigned char>(random() % 90);
                }
            x += word + 15;
        }
    return page;
}

// The module, loaded once for each test.
class RefineModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        module = LoadRefineModule(&problem);
        ASSERT_NE(nullptr, module) << problem;
    }
    const RefineModule *module = nullptr;
};

// Two sessions' readings of one page, field for field.
void ExpectSameReadings(const KelSkewReading skew[2], const KelOrientReading orient[2], const std::string &what)
{
    EXPECT_EQ(skew[0].angle, skew[1].angle) << what;
    EXPECT_EQ(skew[0].confidence, skew[1].confidence) << what;
    EXPECT_EQ(skew[0].score, skew[1].score) << what;
    EXPECT_EQ(orient[0].quarterTurns, orient[1].quarterTurns) << what;
    EXPECT_EQ(orient[0].upConfidence, orient[1].upConfidence) << what;
    EXPECT_EQ(orient[0].leftConfidence, orient[1].leftConfidence) << what;
}

TEST_F(RefineModuleTest, ReadingsDoNotDependOnTheThreads)
{
    const int width = 2000, height = 2800;
    std::vector<unsigned char> pixels = LinedPage(width, height, 1.7);
    KelRefinePage page{pixels.data(), width, height, width, 300, nullptr};
    KelSkewReading skew[2] = {};
    KelOrientReading orient[2] = {};
    const char *threads[2] = {"1", "8"};
    for (int i = 0; i < 2; ++i) {
        setenv("KEL_THREADS", threads[i], 1);
        KelRefineSession *session = module->open(&page);
        ASSERT_NE(nullptr, session) << threads[i];
        EXPECT_EQ(0, module->skew(session, 1.5, 2.0, &skew[i])) << threads[i];
        EXPECT_EQ(0, module->orient(session, skew[i].angle, &orient[i])) << threads[i];
        module->close(session);
    }
    unsetenv("KEL_THREADS");
    EXPECT_NEAR(1.7, skew[0].angle, 0.1) << "lines that climb to the right measure positive";
    ExpectSameReadings(skew, orient, "one thread and eight");
}

// The grey page turned clockwise by quarterTurns, pixel by pixel.
std::vector<unsigned char> TurnedPage(const std::vector<unsigned char> &page, int width, int height, int quarterTurns)
{
    std::vector<unsigned char> turned(page.size());
    const int outWidth = quarterTurns % 2 == 1 ? height : width;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int tx = x, ty = y;
            if (quarterTurns == 1) { tx = height - 1 - y; ty = x; }
            if (quarterTurns == 2) { tx = width - 1 - x; ty = height - 1 - y; }
            if (quarterTurns == 3) { tx = y; ty = width - 1 - x; }
            turned[static_cast<std::size_t>(ty) * outWidth + tx] = page[static_cast<std::size_t>(y) * width + x];
        }
    return turned;
}

TEST_F(RefineModuleTest, ATurnedSessionReadsLikeOneOpenedOnTheTurnedPage)
{
    // rows of 1234 pixels do not fill whole words of the ink either way
    const int width = 1234, height = 1747;
    std::vector<unsigned char> pixels = LinedPage(width, height, 2.3);
    KelRefinePage page{pixels.data(), width, height, width, 300, nullptr};
    KelRefineSession *upright = module->open(&page);
    ASSERT_NE(nullptr, upright);
    EXPECT_EQ(nullptr, module->turned(upright, 4));
    for (int q = 0; q < 4; ++q) {
        std::vector<unsigned char> turnedPixels = TurnedPage(pixels, width, height, q);
        const int w = q % 2 == 1 ? height : width, h = q % 2 == 1 ? width : height;
        KelRefinePage turnedPage{turnedPixels.data(), w, h, w, 300, nullptr};
        KelRefineSession *sessions[2] = {module->open(&turnedPage), module->turned(upright, q)};
        ASSERT_NE(nullptr, sessions[0]) << q;
        ASSERT_NE(nullptr, sessions[1]) << q;
        KelSkewReading skew[2] = {};
        KelOrientReading orient[2] = {};
        for (int i = 0; i < 2; ++i) {
            // the skew the turn gives the lines (a half turn keeps it), so
            // the search scores rows that hold the lines
            EXPECT_EQ(0, module->skew(sessions[i], q % 2 == 1 ? 0.0 : 2.3, 47.0, &skew[i])) << q;
            EXPECT_EQ(0, module->orient(sessions[i], skew[i].angle, &orient[i])) << q;
            module->close(sessions[i]);
        }
        ExpectSameReadings(skew, orient, std::to_string(q) + " quarter turns");
        if (q % 2 == 0) {
            EXPECT_NEAR(2.3, skew[1].angle, 0.1) << q;
        }
    }
    module->close(upright);
}

}  // namespace
}  // namespace correction
