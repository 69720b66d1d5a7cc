// RefineThreadsTest.cpp - the correction module's readings of a page are the
// same whether it binarises the page on one thread or on several.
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

TEST(RefineThreads, ReadingsDoNotDependOnTheThreads)
{
    std::string problem;
    const RefineModule *module = LoadRefineModule(&problem);
    ASSERT_NE(nullptr, module) << problem;
    const int width = 2000, height = 2800;
    std::vector<unsigned char> pixels = LinedPage(width, height, 1.7);
    KelRefinePage page{pixels.data(), width, height, width, 300};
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
    EXPECT_EQ(skew[0].angle, skew[1].angle);
    EXPECT_EQ(skew[0].confidence, skew[1].confidence);
    EXPECT_EQ(skew[0].score, skew[1].score);
    EXPECT_EQ(orient[0].quarterTurns, orient[1].quarterTurns);
    EXPECT_EQ(orient[0].upConfidence, orient[1].upConfidence);
    EXPECT_EQ(orient[0].leftConfidence, orient[1].leftConfidence);
}

}  // namespace
}  // namespace correction
