// The band detector's state machine on hand-made profiles: gap before a band,
// ten highs to open it, two lows to close it, the contrast doubling.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "analysis/BandDetector.h"

using analysis::DetectBands;

namespace {

// Runs DetectBands on small profiles and compares both its return value and every mark it writes.
// A table row paints its runs over a zero profile, later runs overwriting earlier ones, and
// CheckCase turns the row into a profile, stale marks and the expected marks. A second test covers
// lengths 0 to 4, which must return 0 and clear their marks. Both keep a sentinel just past the
// length.
struct Run { int first, last, value; };          // profile[first..last] = value
struct Mark { int position; unsigned char value; };

struct BandCase {
    const char *name;
    int length;
    std::vector<Run> runs;  // applied in order over a zero profile
    int want;
    std::vector<Mark> marks;  // every other mark must be 0
};

void CheckCase(const BandCase &c)
{
    // The extra entry matters for marks, which takes its size from profile: index c.length holds
    // the sentinel 99.
    std::vector<unsigned char> profile(static_cast<size_t>(c.length) + 1, 0);
    for (const Run &r : c.runs)
        for (int i = r.first; i <= r.last; ++i) profile[i] = static_cast<unsigned char>(r.value);
    std::vector<unsigned char> marks(profile.size(), 99);  // stale marks must go
    EXPECT_EQ(c.want, DetectBands(profile.data(), marks.data(), c.length)) << c.name;

    std::vector<unsigned char> want(static_cast<size_t>(c.length), 0);
    for (const Mark &m : c.marks) want[m.position] = m.value;
    EXPECT_EQ(want, std::vector<unsigned char>(marks.begin(), marks.begin() + c.length)) << c.name;
    EXPECT_EQ(99, marks[c.length]) << c.name << ": wrote past length";
}

}  // namespace

TEST(DetectBands, Table)
{
    // The middle mark lies halfway between the outer two, rounded down: (4 + 18) / 2 = 11, and (24
    // + 41) / 2 = 32 in the two-band case.
    const std::vector<Mark> band4_11_18 = {{4, 128}, {11, 255}, {18, 128}};
    // In the first row, twelve entries of 20 over length 30 have mean 8, a contrast of 12, so the
    // band counts 2. At 15 the mean is 6, the contrast 9, and it counts 1.
    const BandCase cases[] = {
        {"one strong band", 30, {{5, 16, 20}}, 2, band4_11_18},
        {"weak contrast is not doubled", 30, {{5, 16, 15}}, 1, band4_11_18},
        {"nine highs are no band", 30, {{5, 13, 20}}, 0, {}},
        {"ten highs are", 30, {{5, 14, 20}}, 2, {{4, 128}, {10, 255}, {16, 128}}},
        {"no gap before the run", 30, {{0, 13, 20}}, 0, {}},
        {"two lows are no gap", 30, {{0, 1, 20}, {4, 15, 20}}, 0, {}},
        {"middle entries inside a band", 30, {{5, 16, 20}, {10, 10, 6}, {11, 11, 7}}, 1,
         band4_11_18},
        {"a single low does not end a band", 34, {{5, 15, 20}, {17, 21, 20}}, 2,
         {{4, 128}, {13, 255}, {22, 128}}},
        {"two bands", 60, {{5, 16, 30}, {25, 39, 12}}, 4,
         {{4, 128}, {11, 255}, {18, 128}, {24, 128}, {32, 255}, {41, 128}}},
        {"band still open at the end", 30, {{5, 27, 20}}, 0, {}},
        {"closing on the last classed entry; 20 - mean 10 is not > 10", 20, {{5, 14, 20}}, 1,
         {{4, 128}, {10, 255}, {16, 128}}},
        {"entries 5..8 are middle, 9 is high", 30, {{5, 14, 9}, {15, 16, 8}}, 1,
         {{4, 128}, {11, 255}, {18, 128}}},
        {"an entry of 4 is low", 30, {{0, 29, 4}, {5, 16, 20}}, 2, band4_11_18},
    };
    for (const BandCase &c : cases) CheckCase(c);
}

TEST(DetectBands, ShortProfilesClearTheirMarks)
{
    const unsigned char profile[5] = {0, 0, 0, 0, 0};
    // Length stops at 4 so that marks[length] stays inside the five entries.
    for (int length = 0; length <= 4; ++length) {
        unsigned char marks[5] = {7, 7, 7, 7, 7};
        EXPECT_EQ(0, DetectBands(profile, marks, length)) << length;
        for (int i = 0; i < length; ++i) EXPECT_EQ(0, marks[i]) << length;
        EXPECT_EQ(7, marks[length]) << length;
    }
}
