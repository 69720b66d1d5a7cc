// ToolWorkersTest.cpp - the tool's worker pool seen from outside: real runs
// whose work is over before every worker it started is ready.
#include <gtest/gtest.h>

#include <string>

#include "tests/tool/ToolCliFixture.h"

namespace {

using namespace tooltest;

// A worker started for work that another worker finished first, or for
// inputs that were all refused once read, ends without ever being needed:
// that is no failure of the run. Two tiny pages in one file are measured on
// the worker thread long before the worker process that was started for the
// second page is ready; two files that are not images are both read by the
// first worker process to be ready. Each run is repeated, since which worker
// comes first is up to the machine.
TEST_F(ToolCli, AWorkerNeverNeededIsNoFailure)
{
    std::vector<std::string> gen = {BuildProgram("gen-page"), "--size", "200x150", "--dpi", "100", "--seed", "7",
                                    "-o", work_ / "tiny.png"};
    ASSERT_EQ(0, RunProgram(gen, work_.Path()).exitCode);
    ASSERT_EQ(0, RunProgram({"/usr/bin/vips", "arrayjoin", "tiny.png tiny.png", "joined.png", "--across", "1"},
                            work_.Path()).exitCode);
    ASSERT_EQ(0, RunProgram({"/usr/bin/vips", "tiffsave", "joined.png", "two.tif", "--page-height", "150"},
                            work_.Path()).exitCode);
    ASSERT_TRUE(WriteFile(work_ / "a.png", "not an image\n"));
    ASSERT_TRUE(WriteFile(work_ / "b.png", "not an image either\n"));
    const struct { std::vector<std::string> args; int exitCode; int errLines; } cases[] = {
        {{"measure", "-j", "4", "--dpi", "150", "--json", "two.tif"}, 0, 0},
        {{"measure", "-j", "4", "a.png", "b.png"}, 1, 2},
    };
    for (const auto &c : cases) {
        for (int run = 0; run < 8; ++run) {
            Finished done = Tool(c.args);
            EXPECT_EQ(c.exitCode, done.exitCode) << c.args.back() << ", run " << run << ": " << done.err;
            EXPECT_EQ(std::string::npos, done.err.find("could not start")) << done.err;
            EXPECT_EQ(c.errLines, CountLines(done.err)) << done.err;
            if (c.exitCode == 0) {
                EXPECT_EQ(2, CountLines(done.out)) << done.out;
            }
        }
    }
}

// A worker still on a page (or on reading a file) after --page-timeout is
// stopped: that page fails with the reason, a new worker takes the rest,
// nothing is left behind and the run ends. A worker process is killed; the
// worker thread (one file, or -j 1) is told to cancel and left behind, and
// the run goes on with worker processes. Here the limit is shorter than any
// page can take, so every page fails.
TEST_F(ToolCli, APageOverThePageTimeoutFailsAndTheRunGoesOn)
{
    std::vector<std::string> names = {"a.png", "b.png", "c.png"};
    for (const std::string &name : names) Copy("upright.png", name);
    const struct { const char *workers; std::vector<std::string> args; int pages; } cases[] = {
        {"worker processes", {"-j", "2", "a.png", "b.png", "c.png"}, 3},
        {"the worker thread, then a process", {"-j", "1", "a.png", "b.png"}, 2},
        {"the worker thread alone", {"a.png"}, 1},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"fix", "--page-timeout", "0.001", "-o", "out/"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = Tool(args);
        EXPECT_EQ(1, run.exitCode) << c.workers << ": " << run.err;
        for (int i = 0; i < c.pages; ++i) {
            std::string line = "autorotate: " + names[i] + ": not done after 0.001 s (--page-timeout), stopped";
            EXPECT_NE(std::string::npos, run.err.find(line)) << c.workers << ", " << names[i] << " in:\n" << run.err;
        }
        EXPECT_EQ(std::vector<std::string>{}, ListFolder(work_ / "out")) << c.workers << ": no page, no temporary";
        RunProgram({"/bin/rm", "-rf", work_ / "out"}, work_.Path());
    }
}

}  // namespace
