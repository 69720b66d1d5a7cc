// ToolStartupTest.cpp - what the program loads: libvips (in its module
// kelvips.so) and libtiff, libjpeg, TurboJPEG and qpdf (in kelforms.so) only
// when a file needs them, the plug-in only for pages. Real runs under the
// dynamic loader's own log (LD_DEBUG=files, one file a process, workers
// included); and the program in a folder without kelforms.so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
        bool vips, plugin, forms;
    };
    const Case cases[] = {
        {{"--version"}, false, false, false},
        {{"--help"}, false, false, false},
        {{"deskew", "-q", "page.png", "-o", "straight.png"}, false, true, false},  // our PNG reader and writer
        {{"measure", "--json", "page.png", "page.png", "-j", "2"}, false, true, false},  // worker processes too
        {{"deskew", "-q", "page.png", "-o", "straight.webp"}, true, true, false},  // a WebP file is libvips' to write
        {{"measure", "--json", "book.tif"}, true, true, true},  // a TIFF file its to read, its form libtiff's
        {{"deskew", "-q", "page.png", "-o", "straight.tif"}, false, true, true},  // a TIFF page kelforms' to write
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
        EXPECT_EQ(c.forms, Mentions(loaded.log, "kelforms.so"));
        // libvips brings some of them itself, and a page's correction stage
        // (Leptonica) libtiff and libjpeg
        const struct {
            const char *name;
            bool leptonicas;
        } heavies[] = {{"libturbojpeg.so", false}, {"libqpdf.so", false}, {"libtiff.so", true}, {"libjpeg.so", true}};
        for (const auto &heavy : heavies) {
            if (!c.vips && !c.forms && !(c.plugin && heavy.leptonicas)) {
                EXPECT_FALSE(Mentions(loaded.log, heavy.name)) << heavy.name;
            }
        }
        for (const std::string &name : Files())
            if (name.rfind("loader.", 0) == 0) std::remove((work_ / name).c_str());
    }
}

// The program beside its libraries but without kelforms.so: PNG pages go
// through as ever, a page whose form needs the module fails with the reason,
// and nothing crashes or is left half written.
TEST_F(ToolStartup, AMissingFormModuleFailsOnlyThePagesThatNeedIt)
{
    const std::string kit = work_ / "kit";
    ASSERT_EQ(0, mkdir(kit.c_str(), 0700));
    ASSERT_EQ(0, mkdir((kit + "/bin").c_str(), 0700));
    ASSERT_EQ(0, mkdir((kit + "/lib").c_str(), 0700));
    const std::string program = kit + "/bin/autorotate";
    ASSERT_TRUE(WriteFile(program, ReadFile(BuildProgram("autorotate"))));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    const std::string libraries = BuildProgram("../lib");
    for (const std::string &name : ListFolder(libraries))
        if (name != "kelforms.so") {
            ASSERT_EQ(0, symlink((libraries + "/" + name).c_str(), (kit + "/lib/" + name).c_str()));
        }
    Copy("upright.png", "page.png");
    Copy("book.tif", "book.tif");

    Finished png = RunProgram({program, "deskew", "-q", "page.png", "-o", "straight.png"}, work_.Path());
    EXPECT_EQ(0, png.exitCode) << png.err;
    EXPECT_TRUE(Exists(work_ / "straight.png"));

    struct Case {
        std::vector<std::string> args;
        const char *output;
    };
    const Case cases[] = {
        {{"deskew", "-q", "page.png", "-o", "straight.tif"}, "straight.tif"},  // a TIFF writer
        {{"deskew", "-q", "page.png", "-o", "straight.pdf"}, "straight.pdf"},  // a PDF writer
        {{"deskew", "-q", "book.tif", "-o", "book-straight.tif"}, "book-straight.tif"},  // a TIFF form read
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.output);
        Finished run = RunProgram(argv, work_.Path());
        EXPECT_EQ(0, run.signal);
        EXPECT_NE(0, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("cannot open the form module kelforms.so")) << run.err;
        EXPECT_FALSE(Exists(work_ / c.output));
    }
    for (const std::string &name : Files())  // no temporary left behind
        EXPECT_TRUE(name == "kit" || name == "page.png" || name == "book.tif" || name == "straight.png") << name;
}

}  // namespace
