// LongRunTest.cpp - long runs: 1,000 corrections in one Lua state and 1,000
// pages through the autorotate tool with two workers. Resident memory must
// stay flat after the first 50 (under AddressSanitizer, whose quarantine holds
// freed memory back, the leak check at exit stands in for it), and no file
// descriptor or cancellation event may be left over.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "tests/lua/LuaTestSupport.h"
#include "tests/robust/RobustSupport.h"
#include "tests/tool/ToolProcess.h"

extern "C" int register_in_engine(lua_State *L);

namespace {

const long FlatGrowthKb = 5 * 1024;  // growth allowed after the first 50 corrections

#if defined(KEL_ASAN)
const bool MeasureMemory = false;
#else
const bool MeasureMemory = true;
#endif

std::string EventFile(pid_t pid) { return "/dev/shm/sem.QORVANTE_CANCELED_EVENT_" + std::to_string(pid); }

TEST(LongRun, AThousandCorrectionsInOneLuaState)
{
    LuaHost host;
    testing::internal::CaptureStdout();
    register_in_engine(host.L);
    testing::internal::GetCapturedStdout();
    PushHostBitmap(host.L, robusttest::NewTextPage(200, 150, 150, -1.0, 9));
    lua_setglobal(host.L, "page");
    // Alternating Deskew and AutoRotate; the CallBack keeps nothing.
    const char *run = R"lua(
        function CallBack(text) last = text end
        for i = 1, count do
            local correct = (i % 2 == 0) and AutoRotate or Deskew
            local result = correct({'IM', page})
            assert(type(result) == 'table' and result[1]:width() > 0, 'call ' .. i .. ' failed: ' .. tostring(last))
        end
    )lua";
    auto runCorrections = [&](int count) {
        host.SetString("count", std::to_string(count));
        EXPECT_EQ("", host.Run(std::string("count = tonumber(count)\n") + run));
    };
    runCorrections(50);
    const long rssAfter50 = robusttest::ResidentKb(getpid());
    const int fdsAfter50 = robusttest::OpenDescriptors(getpid());
    const std::vector<std::string> eventsAfter50 = robusttest::EventNames();
    runCorrections(950);
    const long rssAtEnd = robusttest::ResidentKb(getpid());
    std::printf("resident set after 50 corrections: %ld kB, after 1000: %ld kB\n", rssAfter50, rssAtEnd);
    if (MeasureMemory) {
        EXPECT_LT(rssAtEnd - rssAfter50, FlatGrowthKb) << "resident memory grows with the corrections";
    }
    EXPECT_EQ(fdsAfter50, robusttest::OpenDescriptors(getpid())) << "file descriptors left open";
    std::vector<std::string> eventsAtEnd = robusttest::EventNames();
    for (const std::string &name : eventsAtEnd)
        EXPECT_TRUE(std::find(eventsAfter50.begin(), eventsAfter50.end(), name) != eventsAfter50.end() ||
                    name.find(std::to_string(getpid())) == std::string::npos)
            << "new event " << name;
    host.Close();
    EXPECT_FALSE(std::filesystem::exists(EventFile(getpid()))) << "the event outlives the Lua state";
}

struct ProcessReading {
    long rssKb;
    int descriptors;
};

// The workers of the tool and their readings now. A worker holds a page's
// file open for a moment, so the fewest descriptors of a few looks count.
std::vector<std::pair<pid_t, ProcessReading>> ReadWorkers(pid_t tool)
{
    std::vector<std::pair<pid_t, ProcessReading>> readings;
    for (pid_t pid : robusttest::ChildrenOf(tool)) {
        int fewest = robusttest::OpenDescriptors(pid);
        for (int look = 0; look < 20; ++look) {
            usleep(1000);
            fewest = std::min(fewest, robusttest::OpenDescriptors(pid));
        }
        readings.push_back({pid, {robusttest::ResidentKb(pid), fewest}});
    }
    return readings;
}

TEST(LongRun, AThousandPagesThroughTheTool)
{
    ScratchDir dir;
    {
        LuaHost host;
        PushHostBitmap(host.L, robusttest::NewTextPage(200, 150, 150, -1.0, 11));
        lua_setglobal(host.L, "page");
        host.SetString("path", dir / "page.png");
        ASSERT_EQ("", host.Run("page:save(path)"));
    }
    const int pageCount = 1000;
    const std::string png = ReadBytes(dir / "page.png");
    std::vector<std::string> args = {KEL_ROBUST_TOOL, "fix", "-j", "2", "--dpi", "150", "-o", "out/"};
    for (int i = 0; i < pageCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.png", i);
        WriteBytes(dir / name, png);
        args.push_back(name);
    }
    tooltest::Child tool(args, dir.path());
    ASSERT_TRUE(tool.WaitForLines(50, 120)) << "50 pages not done";
    auto early = ReadWorkers(tool.Pid());
    const long parentEarly = robusttest::ResidentKb(tool.Pid());
    // Late, but with pages enough left that both workers are still alive
    // while they are read (small pages go by at hundreds a second).
    ASSERT_TRUE(tool.WaitForLines(800, 300)) << "800 pages not done";
    auto late = ReadWorkers(tool.Pid());
    const long parentLate = robusttest::ResidentKb(tool.Pid());
    tooltest::Finished done = tool.Finish(120);
    EXPECT_EQ(0, done.exitCode) << done.err;
    EXPECT_EQ(pageCount, tooltest::CountLines(done.out));

    int compared = 0;
    for (const auto &[pid, before] : early) {
        for (const auto &[samePid, after] : late) {
            if (samePid != pid || before.rssKb < 0 || after.rssKb < 0) continue;
            ++compared;
            std::printf("worker %d: %ld kB after 50 pages, %ld kB near the end; %d then %d descriptors\n",
                        static_cast<int>(pid), before.rssKb, after.rssKb, before.descriptors, after.descriptors);
            if (MeasureMemory) {
                EXPECT_LT(after.rssKb - before.rssKb, FlatGrowthKb) << "worker " << pid << " grows";
            }
            // A page's file may be open at every look (a busy worker under the
            // sanitizers): one descriptor more is that page; a descriptor left
            // behind by each page would be hundreds more by now.
            EXPECT_LE(after.descriptors, before.descriptors + 1) << "worker " << pid << " leaks descriptors";
        }
    }
    EXPECT_GT(compared, 0) << "no worker lived through the run";
    if (MeasureMemory) {
        EXPECT_LT(parentLate - parentEarly, FlatGrowthKb) << "the tool's own process grows";
    }
    for (const auto &[pid, reading] : late) EXPECT_FALSE(std::filesystem::exists(EventFile(pid))) << "worker " << pid;
    EXPECT_FALSE(std::filesystem::exists(EventFile(tool.Pid())));
    std::vector<std::string> written = tooltest::ListFolder(dir / "out");
    EXPECT_EQ(static_cast<std::size_t>(pageCount), written.size());
    for (const std::string &name : written) ASSERT_NE('.', name[0]) << "temporary left: " << name;
}

}  // namespace
