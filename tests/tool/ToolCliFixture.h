// ToolCliFixture.h - what the tests of the autorotate program share: pages
// made once by gen-page and vips, a fresh work folder per test, the tool run
// as a real process there, and a reader for its JSON lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/tool/ToolProcess.h"

namespace tooltest {

// A flat JSON object of strings, numbers and nulls, as the tool prints it.
struct JsonValue {
    enum Kind { Null, Number, String } kind = Null;
    double number = 0.0;
    std::string text;
};
using JsonObject = std::map<std::string, JsonValue>;

bool ParseJsonLine(const std::string &s, JsonObject *object);
// One object per line; a line that is not one fails the test.
std::vector<JsonObject> ParseJsonLines(const std::string &out);

// The PNG without its chunks of one type (pHYs holds the resolution).
std::string WithoutChunk(const std::string &png, const char *type);

// Pages shared by every test: made once, read only.
class ToolCli : public ::testing::Test {
protected:
    // The pages are made once per build tree and kept: every test runs in a
    // process of its own, and the pages depend only on their seeds.
    static void SetUpTestSuite()
    {
        pagesPath_ = BuildProgram("../tests/tool/pages");
        if (Exists(pagesPath_ + "/book.tif")) return;
        TempFolder making;
        folder_ = making.Path();
        MakePage("upright.png", {"--skew", "2"}, "3");
        MakePage("turned.png", {"--turn", "1"}, "4");
        MakePage("second.png", {"--skew", "-1.5"}, "5");
        Finished joined = RunProgram({"/usr/bin/vips", "arrayjoin", Page("upright.png") + " " + Page("turned.png") +
                                      " " + Page("second.png"), Page("joined.png"), "--across", "1"}, folder_);
        ASSERT_EQ(0, joined.exitCode) << joined.err;
        Finished tiff = RunProgram({"/usr/bin/vips", "tiffsave", Page("joined.png"), Page("book.tif"),
                                    "--page-height", "1754", "--xres", "5.905", "--yres", "5.905"}, folder_);
        ASSERT_EQ(0, tiff.exitCode) << tiff.err;
        // a test process running beside this one may have won the race; its pages are the same
        if (rename(folder_.c_str(), pagesPath_.c_str()) != 0) ASSERT_TRUE(Exists(pagesPath_ + "/book.tif"));
        else mkdir(folder_.c_str(), 0700);  // for TempFolder to remove
        folder_.clear();
    }
    static void MakePage(const char *name, std::vector<std::string> extra, const char *seed)
    {
        std::vector<std::string> argv = {BuildProgram("gen-page"), "--size", "1240x1754", "--dpi", "150",
                                         "--seed", seed, "-o", Page(name)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Finished made = RunProgram(argv, folder_);
        ASSERT_EQ(0, made.exitCode) << made.err;
    }
    static std::string Page(const std::string &name)
    {
        return (folder_.empty() ? pagesPath_ : folder_) + "/" + name;
    }

    // Copies a shared page into this test's folder.
    std::string Copy(const std::string &page, const std::string &as)
    {
        EXPECT_TRUE(WriteFile(work_ / as, ReadFile(Page(page))));
        return as;
    }
    Finished Tool(std::vector<std::string> args, int timeout = 120)
    {
        args.insert(args.begin(), BuildProgram("autorotate"));
        return RunProgram(args, work_.Path(), timeout);
    }
    std::vector<std::string> Files() { return ListFolder(work_.Path()); }

    static std::string pagesPath_, folder_;
    TempFolder work_;
};

}  // namespace tooltest
