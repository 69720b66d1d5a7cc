// ToolStartupTest.cpp - what the program loads: libvips (in its module
// kelvips.so) only when a file needs it, the plug-in only for pages. Real
// runs under the dynamic loader's own log (LD_DEBUG=files, one file a
// process, workers included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/ToolCliFixture.h"

namespace {

using namespace tooltest;

struct Loaded {
    Finished run;
    std::string log;  // the loader's lines of every process of the run
};

class ToolStartup : public ToolCli {
protected:
    Loaded RunLogged(const std::vector<std::string> &args)
    {
        const std::string prefix = work_ / "loader";
        std::vector<std::string> argv = {"/usr/bin/env", "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + prefix,
                                         BuildProgram("autorotate")};
        argv.insert(argv.end(), args.begin(), args.end());
        Loaded loaded;
        loaded.run = RunProgram(argv, work_.Path());
        for (const std::string &name : Files())
            if (name.rfind("loader.", 0) == 0) loaded.log += ReadFile(work_ / name);
        return loaded;
    }
};

bool Mentions(const std::string &log, const char *name) { return log.find(name) != std::string::npos; }

TEST_F(ToolStartup, LibvipsAndThePluginAreLoadedOnlyWhenNeeded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds link libvips from the start (see tools/CMakeLists.txt)";
#endif
    Copy("upright.png", "page.png");
    Copy("book.tif", "book.tif");
    struct Case {
        std::vector<std::string> args;
        bool vips, plugin;
    };
    const Case cases[] = {
        {{"--version"}, false, false},
        {{"--help"}, false, false},
        {{"deskew", "-q", "page.png", "-o", "straight.png"}, false, true},  // our PNG reader and writer
        {{"measure", "--json", "page.png", "page.png", "-j", "2"}, false, true},  // worker processes too
        {{"deskew", "-q", "page.png", "-o", "straight.webp"}, true, true},  // a WebP file is libvips' to write
        {{"measure", "--json", "book.tif"}, true, true},                    // and a TIFF file its to read
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        Loaded loaded = RunLogged(c.args);
        EXPECT_EQ(0, loaded.run.exitCode) << loaded.run.err;
        ASSERT_TRUE(Mentions(loaded.log, "libstdc++")) << "no loader log";
        EXPECT_EQ(c.vips, Mentions(loaded.log, "libvips.so"));
        EXPECT_EQ(c.vips, Mentions(loaded.log, "kelvips.so"));
        EXPECT_EQ(c.plugin, Mentions(loaded.log, "kel_AutoRotate.so"));
        for (const std::string &name : Files())
            if (name.rfind("loader.", 0) == 0) std::remove((work_ / name).c_str());
    }
}

}  // namespace
