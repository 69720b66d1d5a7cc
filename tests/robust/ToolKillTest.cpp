// ToolKillTest.cpp - the tool or one of its workers killed with SIGKILL while
// a page is being written: real processes, real signals. A killed worker's
// partial files are removed by the tool at once; a killed tool's are
// recognised by the next run over the same folder, which removes them and
// leaves the temporaries of live runs alone, a reused process id included.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/lua/LuaTestSupport.h"
#include "tests/robust/RobustSupport.h"
#include "tests/tool/ToolProcess.h"

namespace {

bool IsTemporary(const std::string &name) { return name.find(".autorotate-") != std::string::npos; }

std::vector<std::string> Temporaries(const std::string &folder)
{
    std::vector<std::string> found;
    if (!tooltest::Exists(folder)) return found;
    for (const std::string &name : tooltest::ListFolder(folder))
        if (IsTemporary(name)) found.push_back(name);
    return found;
}

// Waits until a temporary appears in folder (a page is being written); false
// when none came within timeoutSeconds.
bool WaitForTemporary(const std::string &folder, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!Temporaries(folder).empty()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// This process's start time, field 22 of /proc/self/stat.
unsigned long long StartTime()
{
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i) fields >> field;
    unsigned long long start = 0;
    fields >> start;
    return start;
}

class ToolKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        LuaHost host;
        for (int i = 0; i < 2; ++i) {
            PushHostBitmap(host.L, robusttest::NewTextPage(2480, 3508, 300, -1.0, 21 + i));
            lua_setglobal(host.L, "page");
            host.SetString("path", dir / ("big" + std::to_string(i) + ".tif"));
            ASSERT_EQ("", host.Run("page:save(path)"));
        }
    }
    ScratchDir dir;
};

// True once none of pids is a live process (a killed tool's workers end with it).
bool AllGone(const std::vector<pid_t> &pids, int timeoutSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (pid_t pid : pids) {
        while (robusttest::ResidentKb(pid) > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

TEST_F(ToolKill, AKilledToolsTemporariesGoWithTheNextRun)
{
    const struct { const char *workers; std::vector<std::string> inputs; } cases[] = {
        {"the worker thread", {"big0.tif"}},
        {"worker processes", {"big0.tif", "big1.tif"}},
    };
    for (const auto &c : cases) {
        const std::string out = dir / "out";
        std::vector<std::string> args = {KEL_ROBUST_TOOL, "fix", "-j", "2", "-o", "out/"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            tooltest::Child tool(args, dir.path());
            ASSERT_TRUE(WaitForTemporary(out, 60)) << c.workers << ": no temporary was ever made";
            std::vector<pid_t> workers = robusttest::ChildrenOf(tool.Pid());
            kill(tool.Pid(), SIGKILL);
            tooltest::Finished killed = tool.Finish(30);
            EXPECT_EQ(SIGKILL, killed.signal);
            EXPECT_TRUE(AllGone(workers, 10)) << c.workers << ": a worker outlived the tool";
            caught = !Temporaries(out).empty();
            for (const std::string &input : c.inputs) std::remove((out + "/" + input).c_str());
        }
        ASSERT_TRUE(caught) << c.workers << ": the pages were always written before the signal";
        // Beside them: a live run's temporary (this process's own stamp), a
        // reused id (this process, but another start) and a link with a dead
        // run's name.
        std::string self = std::to_string(getpid());
        std::string live = ".autorotate-" + self + "-" + std::to_string(StartTime()) + "-0-live.tif";
        std::string reused = ".autorotate-" + self + "-" + std::to_string(StartTime() + 1) + "-0-reused.tif";
        std::string link = ".autorotate-999999999-1-0-link.tif";
        ASSERT_TRUE(tooltest::WriteFile(out + "/" + live, "partial"));
        ASSERT_TRUE(tooltest::WriteFile(out + "/" + reused, "partial"));
        ASSERT_EQ(0, symlink("../big1.tif", (out + "/" + link).c_str()));
        std::size_t left = Temporaries(out).size();
        // A run over another folder leaves this one alone; one that writes here clears it.
        tooltest::Finished elsewhere =
            tooltest::RunProgram({KEL_ROBUST_TOOL, "fix", "--force", "-o", "other/", "big1.tif"}, dir.path());
        EXPECT_EQ(0, elsewhere.exitCode) << elsewhere.err;
        EXPECT_EQ(left, Temporaries(out).size()) << c.workers;
        args.erase(args.begin() + 2, args.begin() + 4);  // the same run again, as many workers as it likes
        tooltest::Finished again = tooltest::RunProgram(args, dir.path());
        EXPECT_EQ(0, again.exitCode) << c.workers << ": " << again.err;
        std::vector<std::string> kept = {link, live};
        kept.insert(kept.end(), c.inputs.begin(), c.inputs.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, tooltest::ListFolder(out)) << c.workers;
        tooltest::RunProgram({"/bin/rm", "-rf", out}, dir.path());
    }
}

TEST_F(ToolKill, AKilledWorkersPartialFilesAreRemovedAtOnce)
{
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        tooltest::Child tool({KEL_ROBUST_TOOL, "fix", "-j", "2", "--force", "-o", "out/", "big0.tif", "big1.tif"},
                             dir.path());
        ASSERT_TRUE(WaitForTemporary(dir / "out", 60)) << "no temporary was ever made";
        for (pid_t worker : robusttest::ChildrenOf(tool.Pid())) kill(worker, SIGKILL);
        tooltest::Finished done = tool.Finish(60);
        caught = done.err.find("the worker process ended (signal 9") != std::string::npos;
        if (!caught) continue;  // both pages were written before the signal: again
        EXPECT_EQ(1, done.exitCode) << done.err;
        EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir / "out")) << done.err;
    }
    EXPECT_TRUE(caught) << "the workers were always done before the signal";
}

}  // namespace
