// ToolInterruptTest.cpp - Ctrl-C while the tool corrects its only page: a real
// SIGINT to a real process. The page ends ":FALSE", nothing is written for
// it, and no temporary file is left in either folder.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/lua/LuaTestSupport.h"
#include "tests/robust/RobustSupport.h"
#include "tests/tool/ToolProcess.h"

namespace {

// Threads of a process (a one-page run works on a thread of the tool).
int ThreadCount(pid_t pid)
{
    int count = 0;
    if (DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

TEST(ToolInterrupt, APageInHandWritesNothing)
{
    ScratchDir dir;
    {
        LuaHost host;
        PushHostBitmap(host.L, robusttest::NewTextPage(2480, 3508, 300, -1.0, 13));
        lua_setglobal(host.L, "page");
        host.SetString("path", dir / "big.png");
        ASSERT_EQ("", host.Run("page:save(path)"));
    }
    bool interruptedInTime = false;
    for (int attempt = 0; attempt < 3 && !interruptedInTime; ++attempt) {
        const std::string out = "out" + std::to_string(attempt);
        tooltest::Child tool({KEL_ROBUST_TOOL, "fix", "-j", "1", "--json", "-o", out + "/", "big.png"}, dir.path());
        // Once the worker exists the page is in its hands (or about to be).
        for (int wait = 0; wait < 2000 && robusttest::ChildrenOf(tool.Pid()).empty() && ThreadCount(tool.Pid()) < 2;
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(tool.Pid(), SIGINT);
        tooltest::Finished done = tool.Finish(60);
        if (done.exitCode == 0) continue;  // the page was done before the signal: try again
        interruptedInTime = true;
        EXPECT_EQ(130, done.exitCode) << done.err;
        EXPECT_NE(std::string::npos, done.out.find("\"status\":\":FALSE\"")) << done.out;
        EXPECT_NE(std::string::npos, done.out.find("\"output\":null")) << done.out;
        std::vector<std::string> written = tooltest::Exists(dir / out) ? tooltest::ListFolder(dir / out)
                                                                       : std::vector<std::string>{};
        EXPECT_TRUE(written.empty()) << "written for a cancelled page: " << written.front();
        EXPECT_EQ((std::vector<std::string>{"big.png"}),
                  [&] {
                      std::vector<std::string> names = tooltest::ListFolder(dir.path());
                      names.erase(std::remove_if(names.begin(), names.end(),
                                                 [](const std::string &n) { return n.rfind("out", 0) == 0; }),
                                  names.end());
                      return names;
                  }())
            << "a temporary is left beside the input";
    }
    EXPECT_TRUE(interruptedInTime) << "the page was always done before the signal arrived";
}

}  // namespace
