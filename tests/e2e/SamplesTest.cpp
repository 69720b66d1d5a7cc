// SamplesTest.cpp - the whole chain on real scans (../shared/samples beside
// the project): the four turns of phototest must come back right, and every
// scan is run through AutoRotate and Deskew, its answers printed. With
// KEL_E2E_SAVE_DIR set, the copies are saved there for a look.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/e2e/E2eSupport.h"

namespace {

e2e::ScriptHost &Host()
{
    static e2e::ScriptHost host;
    return host;
}

class Samples : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = e2e::SamplesFolder();
        if (folder_.empty()) GTEST_SKIP() << "no ../shared/samples beside the project: real scans not tried";
        if (!Host().Ready()) GTEST_FAIL() << Host().Problem();
    }
    std::string Path(const char *file) const { return folder_ + "/" + file; }
    std::string folder_;
};

struct TurnCase {
    const char *file;
    double want;  // AutoRotate's answer
};

void PrintTo(const TurnCase &c, std::ostream *out) { *out << c.file; }

class PhototestTurns : public Samples, public testing::WithParamInterface<TurnCase> {};

TEST_P(PhototestTurns, ComeBackUpright)
{
    const TurnCase &c = GetParam();
    if (!std::filesystem::exists(Path(c.file))) GTEST_SKIP() << c.file << " absent";
    e2e::Correction upright = Host().Correct("AutoRotate", Path("phototest.tif"));
    ASSERT_TRUE(upright.ok);
    ASSERT_EQ(0.0, upright.angle) << "phototest.tif itself is upright";

    e2e::Correction r = Host().Correct("AutoRotate", Path(c.file));
    ASSERT_TRUE(r.ok) << "AutoRotate gave no result";
    EXPECT_EQ(c.want, r.angle);
    ASSERT_EQ(upright.copy.width, r.copy.width);
    ASSERT_EQ(upright.copy.height, r.copy.height);
    // the turned files are grey, the upright one bilevel: close, not equal
    EXPECT_LT(e2e::InkDifference(r.copy, upright.copy), 0.25);
}

const TurnCase TurnCases[] = {
    {"phototest.tif", 0.0},
    {"phototest-rotated-R.png", -90.0},
    {"phototest-rotated-180.png", 180.0},
    {"phototest-rotated-L.png", 90.0},
};
std::string TurnCaseName(const testing::TestParamInfo<TurnCase> &info)
{
    static const char *names[] = {"upright", "clockwise", "halfTurn", "counterClockwise"};
    return names[info.index % 4];
}
INSTANTIATE_TEST_SUITE_P(Phototest, PhototestTurns, testing::ValuesIn(TurnCases), TurnCaseName);

// Every scan through both functions. What each answers is printed (and kept
// as a test property); the expectations are those the scans' notes give.
struct ScanCase {
    const char *file;
    double autoRotate;      // expected answer of AutoRotate
    double deskew;          // expected answer of Deskew ...
    double deskewTolerance; // ... within this
    const char *limit;      // null, or why an answer is not the page's own
};

void PrintTo(const ScanCase &c, std::ostream *out) { *out << c.file; }

class EveryScan : public Samples, public testing::WithParamInterface<ScanCase> {};

TEST_P(EveryScan, AnswersAsKnown)
{
    const ScanCase &c = GetParam();
    if (!std::filesystem::exists(Path(c.file))) GTEST_SKIP() << c.file << " absent";
    const char *saveDir = std::getenv("KEL_E2E_SAVE_DIR");
    std::string stem = std::filesystem::path(c.file).stem().string();
    std::string rotatedPath = saveDir ? std::string(saveDir) + "/" + stem + "-autorotate.png" : "";
    std::string deskewedPath = saveDir ? std::string(saveDir) + "/" + stem + "-deskew.png" : "";

    e2e::Correction turned = Host().Correct("AutoRotate", Path(c.file), nullptr, true,
                                            saveDir ? rotatedPath.c_str() : nullptr);
    e2e::Correction levelled = Host().Correct("Deskew", Path(c.file), "Deskew", true,
                                              saveDir ? deskewedPath.c_str() : nullptr);
    ASSERT_TRUE(turned.ok) << "AutoRotate gave no result";
    ASSERT_TRUE(levelled.ok) << "Deskew gave no result";
    std::printf("%s: AutoRotate %.9g (copy %dx%d), Deskew %.9g (copy %dx%d, Deskew of the copy %.9g)\n", c.file,
                turned.angle, turned.copy.width, turned.copy.height, levelled.angle, levelled.copy.width,
                levelled.copy.height, levelled.againAngle);
    RecordProperty("AutoRotate", std::to_string(turned.angle));
    RecordProperty("Deskew", std::to_string(levelled.angle));
    EXPECT_EQ(c.autoRotate, turned.angle) << (c.limit ? c.limit : "");
    EXPECT_NEAR(c.deskew, levelled.angle, c.deskewTolerance) << (c.limit ? c.limit : "");
}

// feyn.tif: its lines fall to the right as displayed by about 0.95 degree, so
// the page is turned counter-clockwise: a negative angle.
// witten.tif claims 1200 dpi: the analysis then works at about 37 dpi of
// real page, finds no lines, and the page stays as it is (0 and 0); it is
// upright, so the 0 of AutoRotate is right by default.
const ScanCase ScanCases[] = {
    {"phototest.tif", 0.0, 0.0, 0.15, nullptr},
    {"eurotext.tif", 0.0, -0.6, 0.15, nullptr},
    {"feyn.tif", 0.0, -0.95, 0.15, nullptr},
    {"pageseg1.tif", 180.0, -0.25, 0.15,
     "known limit: justified columns, figures and a boxed coupon give the pair tallies the evidence "
     "of a half turn, so AutoRotate turns this upright page upside down"},
    {"witten.tif", 0.0, 0.0, 0.0, nullptr},
};
std::string ScanCaseName(const testing::TestParamInfo<ScanCase> &info)
{
    std::string name = std::filesystem::path(info.param.file).stem().string();
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}
INSTANTIATE_TEST_SUITE_P(Scans, EveryScan, testing::ValuesIn(ScanCases), ScanCaseName);

}  // namespace
