// ToolResumeTest.cpp - a batch interrupted with a real SIGINT and run again
// with --skip-existing: the pages written the first time are skipped, the
// others corrected, and the run succeeds.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>

#include "tests/tool/ToolCliFixture.h"

namespace {

using namespace tooltest;

// Sixteen copies of one page go through two workers, and SIGINT is sent once the first line of
// output shows a page is done. The files then in out/ are the record of what the first run
// finished. The second run gets the same arguments plus --skip-existing, and each of its JSON
// lines is checked against that record. This proves something only if the record is neither empty
// nor complete, so both are asserted before resuming.
TEST_F(ToolCli, SkipExistingResumesAnInterruptedBatch)
{
    std::vector<std::string> args = {BuildProgram("autorotate"), "fix", "-j", "2", "-o", "out/"};
    const int pages = 16;
    for (int i = 0; i < pages; ++i) args.push_back(Copy("upright.png", "p" + std::to_string(100 + i) + ".png"));
    std::set<std::string> first;
    // Where the signal lands is a matter of timing, so an attempt that leaves none or all 16 of
    // the pages is wiped and repeated, three times at most.
    for (int attempt = 0; attempt < 3 && (first.empty() || static_cast<int>(first.size()) == pages); ++attempt) {
        RunProgram({"/bin/rm", "-rf", work_ / "out"}, work_.Path());
        Child child(args, work_.Path());
        ASSERT_TRUE(child.WaitForLines(1, 60)) << "no page finished";
        kill(child.Pid(), SIGINT);
        Finished interrupted = child.Finish(60);
        // 130 is 128 plus 2, the number of SIGINT.
        EXPECT_EQ(130, interrupted.exitCode) << interrupted.err;
        std::vector<std::string> written = ListFolder(work_ / "out");
        first = std::set<std::string>(written.begin(), written.end());
    }
    ASSERT_FALSE(first.empty());
    ASSERT_LT(static_cast<int>(first.size()), pages) << "every page was done before the signal";

    // Tool takes the arguments without the program, hence begin() + 1. --json goes last so that
    // the pop_back below removes it and keeps --skip-existing.
    std::vector<std::string> resume(args.begin() + 1, args.end());
    resume.push_back("--skip-existing");
    resume.push_back("--json");
    Finished resumed = Tool(resume);
    EXPECT_EQ(0, resumed.exitCode) << resumed.err;
    EXPECT_EQ("", resumed.err);
    std::vector<JsonObject> lines = ParseJsonLines(resumed.out);
    ASSERT_EQ(pages, static_cast<int>(lines.size())) << resumed.out;
    int skipped = 0;
    for (JsonObject &line : lines) {
        std::string name = line["input"].text;
        bool existed = first.count(name) != 0;
        EXPECT_EQ(existed ? "skipped" : ":OK", line["status"].text) << name;
        EXPECT_EQ("out/" + name, line["output"].text) << name;
        skipped += existed;
    }
    EXPECT_EQ(static_cast<int>(first.size()), skipped);
    EXPECT_EQ(pages, static_cast<int>(ListFolder(work_ / "out").size()));

    // once everything exists: every page skipped, in human words, still status 0
    resume.pop_back();
    Finished done = Tool(resume);
    EXPECT_EQ(0, done.exitCode) << done.err;
    EXPECT_EQ(pages, CountLines(done.out));
    EXPECT_NE(std::string::npos, done.out.find("p100.png: skipped, out/p100.png exists\n")) << done.out;
}

}  // namespace
