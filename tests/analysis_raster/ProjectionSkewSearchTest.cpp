// The projection skew search: its angle tables, the behaviour on small
// rasters of thin lines, and agreement with the plain reference on pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "analysis/ProjectionSkewSearch.h"
#include "analysis/WorkRaster.h"
#include "tests/analysis_raster/RasterReference.h"
#ifdef __linux__
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ProcessThreads.h"
#endif

using namespace analysis;

namespace {

struct Raster {
    int32_t width, height;
    std::vector<unsigned char> bytes;
    Raster(int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, 0) {}
    void Ink(int64_t x, int64_t y)
    {
        if (x >= 0 && y >= 0 && x < width && y < height) bytes[y * width + x] = InkValue;
    }
    double Search() const { return ProjectionSkewSearch(bytes.data(), width, height); }
};

// Lines of ink at (x, y0 + rise(x)) for x = 10..389 on a 400 x 300 raster.
Raster Lines(std::vector<int> starts, const std::function<int(int)> &rise)
{
    Raster r(400, 300);
    for (int y0 : starts)
        for (int x = 10; x <= 389; ++x) r.Ink(x, y0 + rise(x));
    return r;
}

std::vector<int> Every40(int first, int last)
{
    std::vector<int> v;
    for (int y = first; y <= last; y += 40) v.push_back(y);
    return v;
}

// Ink at (x, y0 + slope x) for 1 <= x, y <= 298 on a 300 x 300 raster.
Raster Diagonals(int first, int last, int slope)
{
    Raster r(300, 300);
    for (int y0 = first; y0 <= last; y0 += 40)
        for (int x = 1; x <= 298; ++x) {
            const int y = y0 + slope * x;
            if (y >= 1 && y <= 298) r.Ink(x, y);
        }
    return r;
}

double Rounded5(double v) { return std::round(v * 100000.0) / 100000.0; }

}  // namespace

TEST(AngleTables, HoldCosAndSinOfTenthsRoundedToFiveDecimals)
{
    EXPECT_EQ(1.0, CosTable[0]);
    EXPECT_EQ(1.0, CosTable[1]);
    EXPECT_EQ(0.0, SinTable[0]);
    EXPECT_EQ(0.00175, SinTable[1]);
    EXPECT_EQ(0.5, SinTable[300]);
    EXPECT_EQ(0.70711, CosTable[450]);
    EXPECT_EQ(0.70711, SinTable[450]);
    // m / 100000 is the double nearest the decimal, as a literal is; no
    // entry lies near a rounding tie, so the library's cos and sin suffice.
    const double degree = 3.14159265358979323846 / 180.0;
    for (int n = 0; n <= 450; ++n) {
        EXPECT_EQ(Rounded5(std::cos(n * 0.1 * degree)), CosTable[n]) << n;
        EXPECT_EQ(Rounded5(std::sin(n * 0.1 * degree)), SinTable[n]) << n;
    }
}

TEST(ProjectionSearch, ThinLineRasters)
{
    struct Case { const char *name; Raster raster; double angle; };
    const Case cases[] = {
        {"level lines on even rows", Lines(Every40(40, 280), [](int) { return 0; }), 0.0},
        {"level lines on odd rows: no vote", Lines(Every40(41, 281), [](int) { return 0; }), 0.0},
        {"climbing 1 row in 20", Lines(Every40(40, 280), [](int x) { return -(x / 20); }), 3.0},
        {"descending 1 row in 20", Lines(Every40(40, 280), [](int x) { return x / 20; }), -2.9},
        {"descending 1 row in 5", Lines({20, 60, 100, 140}, [](int x) { return x / 5; }), -11.0},
        {"climbing 1 row in 5: lowest of a tie", Lines(Every40(100, 300), [](int x) { return -(x / 5); }), 11.2},
        {"descending at 45: -45.0 means no decision", Diagonals(-200, 200, 1), 0.0},
        {"climbing at 45", Diagonals(40, 480, -1), 44.9},
        {"a single pixel on an even row", [] { Raster r(300, 300); r.Ink(100, 100); return r; }(), 0.0},
        {"a single pixel on an odd row", [] { Raster r(300, 300); r.Ink(100, 101); return r; }(), 0.0},
        {"empty raster", Raster(50, 40), 0.0},
        {"zero width", Raster(0, 40), 0.0},
        {"zero height", Raster(40, 0), 0.0},
        {"one ink pixel raster", [] { Raster r(1, 1); r.Ink(0, 0); return r; }(), 0.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.angle, c.raster.Search()) << c.name;
        if (c.raster.width > 0 && c.raster.height > 0) {
            EXPECT_EQ(reference::ProjectionSearch(c.raster.bytes.data(), c.raster.width, c.raster.height),
                      c.raster.Search())
                << c.name;
        }
    }
}

namespace {

std::vector<unsigned char> BarRaster(int32_t width, int32_t height, double angle)
{
    const std::vector<unsigned char> page = reference::BarPage(width, height, angle, 3);
    std::vector<unsigned char> raster(static_cast<std::size_t>(width) * height);
    BuildWorkRaster(page.data(), width, height, raster.data());
    return raster;
}

}  // namespace

TEST(ProjectionSearch, WorkRastersOfTurnedPagesMatchTheReference)
{
    for (double angle : {-7.3, -1.0, 0.4, 2.5, 12.0}) {
        const std::vector<unsigned char> raster = BarRaster(500, 700, angle);
        EXPECT_EQ(reference::ProjectionSearch(raster.data(), 500, 700),
                  ProjectionSkewSearch(raster.data(), 500, 700))
            << angle;
    }
}

TEST(ProjectionSearch, FindsTheSkewOfAFullPage)
{
    for (double angle : {-7.3, 0.4, 12.0}) {
        const std::vector<unsigned char> raster = BarRaster(1240, 1736, angle);
        EXPECT_NEAR(angle, ProjectionSkewSearch(raster.data(), 1240, 1736), 0.15) << angle;
    }
}

// Votes that land one bin past a table are dropped. The rasters are near
// square so that r can come within a bin of reach; the tables of the last
// angle end there, so a vote kept would write past them (caught under ASan).
TEST(ProjectionSearch, DropsVotesOnePastTheLastBin)
{
    {
        // Coarse: r >= 0.999 reach at 44 degrees from the far corner.
        Raster r(1401, 1401);
        r.Ink(1400, 1400);
        r.Ink(0, 0);
        const int32_t reach = static_cast<int32_t>(1401 * 1.414);
        const double far = 1400 * SinTable[440] + 1400 * CosTable[440];
        ASSERT_LT(far, reach);
        ASSERT_EQ(1000, static_cast<int32_t>((far + reach) / (reach / 500.0) + 0.5));
        EXPECT_EQ(reference::ProjectionSearch(r.bytes.data(), 1401, 1401), r.Search());
    }
    {
        // Fine: r >= reach - 0.5 at 44.9 degrees. The pixel at (0, 0) alone
        // is seen by the coarse pass, so every degree is marked; the corner
        // pixel, on an odd row, votes in the fine pass only.
        const int32_t side = 6413;
        Raster r(side, side);
        const int32_t reach = static_cast<int32_t>(side * 1.414);
        r.Ink(0, 0);
        r.Ink(side - 2, side - 2);
        const double far = (side - 2) * SinTable[449] + (side - 2) * CosTable[449];
        ASSERT_LT(far, reach);
        ASSERT_EQ(2 * reach, static_cast<int32_t>(far + (reach + 0.5)));
        EXPECT_EQ(reference::ProjectionSearch(r.bytes.data(), side, side), r.Search());
    }
}

// The search shares its passes among threads; the scores must be those of
// the plain one-thread reference whatever their number, on pages where
// every degree is refined (the fine pass and the peak count split over all
// 900 angles), on sparse pages (a few marked degrees, so threads get more
// units than there are columns or none), and where the search has no
// decision (every score equal, or fine index 0 ahead).
TEST(ProjectionSearch, ThreadedScoresMatchThePlainReference)
{
    struct Case { const char *name; int32_t width, height; std::vector<unsigned char> bytes; int32_t marked; };
    auto fromRaster = [](const char *name, const Raster &r, int32_t marked) {
        return Case{name, r.width, r.height, r.bytes, marked};
    };
    const Case cases[] = {
        {"a turned page of bars", 500, 700, BarRaster(500, 700, 2.5), 90},
        {"a page of bars turned the other way", 640, 480, BarRaster(640, 480, -7.3), 90},
        fromRaster("thin lines climbing 1 row in 20", Lines(Every40(40, 280), [](int x) { return -(x / 20); }), 1),
        fromRaster("thin lines descending 1 row in 5", Lines({20, 60, 100, 140}, [](int x) { return x / 5; }), 1),
        fromRaster("no decision: one pixel, every score 1", [] { Raster r(300, 300); r.Ink(100, 100); return r; }(), 90),
        fromRaster("no decision: descending at 45, index 0 ahead", Diagonals(-200, 200, 1), -1),
        fromRaster("no vote at all", Lines(Every40(41, 281), [](int) { return 0; }), 0),
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> marks;
        const std::vector<int32_t> want = reference::ProjectionScores(c.bytes.data(), c.width, c.height, &marks);
        int32_t marked = 0;
        for (unsigned char m : marks) marked += m == 255;
        if (c.marked >= 0) {
            ASSERT_EQ(c.marked, marked) << c.name;  // the case is the kind it says
        }
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            std::vector<int32_t> scores(900, -1);
            ProjectionSkewScoresOnThreads(c.bytes.data(), c.width, c.height, threads, scores.data());
            EXPECT_EQ(want, scores) << c.name << ", " << threads << " threads";
        }
        std::vector<int32_t> scores(900, -1);
        ProjectionSkewScores(c.bytes.data(), c.width, c.height, scores.data());
        EXPECT_EQ(want, scores) << c.name << ", the default threads";
#ifndef _WIN32
        // on the free cores, the fine pass growing onto cores that fall idle
        setenv("KEL_THREADS", "free", 1);
        std::fill(scores.begin(), scores.end(), -1);
        ProjectionSkewScores(c.bytes.data(), c.width, c.height, scores.data());
        unsetenv("KEL_THREADS");
        EXPECT_EQ(want, scores) << c.name << ", the free cores";
#endif
    }
}

#ifdef __linux__
// Every thread of the search is joined before it returns: none is left
// running or idle afterwards, however many it used.
TEST(ProjectionSearch, LeavesNoThreadBehind)
{
    const std::vector<unsigned char> raster = BarRaster(500, 700, 2.5);
    const int before = testsupport::ProcessThreads();
    ASSERT_GT(before, 0);
    std::vector<int32_t> scores(900);
    for (unsigned threads : {2u, 8u}) {
        ProjectionSkewScoresOnThreads(raster.data(), 500, 700, threads, scores.data());
        EXPECT_EQ(before, testsupport::ProcessThreads()) << threads << " threads";
    }
    ProjectionSkewSearch(raster.data(), 500, 700);
    EXPECT_EQ(before, testsupport::ProcessThreads());
}

namespace {

void *DoNothing(void *) { return nullptr; }

// In a child that may start no thread at all (no processes left to its user):
// 0 when the search there gives want, 1 when it does not, 2 when a thread
// could be started after all (the test then proves nothing).
int SearchWithoutThreads(const std::vector<unsigned char> &raster, int32_t width, int32_t height,
                         const std::vector<int32_t> &want)
{
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;  // root ignores the limit
    const rlimit none = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
    pthread_t probe;
    if (pthread_create(&probe, nullptr, DoNothing, nullptr) == 0) {
        pthread_join(probe, nullptr);
        return 2;
    }
    std::vector<int32_t> scores(900, -1), defaults(900, -1);
    ProjectionSkewScoresOnThreads(raster.data(), width, height, 8, scores.data());
    ProjectionSkewScores(raster.data(), width, height, defaults.data());
    return scores == want && defaults == want ? 0 : 1;
}

}  // namespace

// A thread that cannot be started is no failure: its share of the work
// runs on the threads there are, down to the calling thread alone.
TEST(ProjectionSearch, RunsOnTheCallingThreadWhenNoThreadCanStart)
{
    const std::vector<unsigned char> raster = BarRaster(300, 400, -3.2);
    const std::vector<int32_t> want = reference::ProjectionScores(raster.data(), 300, 400);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) _exit(SearchWithoutThreads(raster, 300, 400, want));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "threads could still be started";
    EXPECT_EQ(0, WEXITSTATUS(status));
}
#endif
