// BadFilesTest.cpp - bad files for kelhost.load and for the autorotate tool,
// beyond what the kelhost and tool tests cover: truncated JPEG and TIFF
// through the tool, a TIFF of width 0, a PDF without pages, a PNG whose
// header claims 100,000 x 100,000 pixels (refused without taking the memory:
// the peak resident set of the process is checked), and files or folders the
// user may not read or write (as a second, unprivileged user when root).
#include "tests/lua/LuaTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "tests/robust/RobustSupport.h"

namespace {

using robusttest::Outcome;


// A minimal uncompressed RGB TIFF whose header gives width x height.
std::string TinyTiff(unsigned width, unsigned height)
{
    auto u16 = [](unsigned v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto u32 = [&](unsigned v) { return u16(v & 0xffff) + u16(v >> 16); };
    auto tag = [&](unsigned id, unsigned type, unsigned count, unsigned value) {
        return u16(id) + u16(type) + u32(count) + (type == 3 ? u16(value) + u16(0) : u32(value));
    };
    const unsigned entries = 8, bitsAt = 8 + 2 + entries * 12 + 4, dataAt = bitsAt + 6;
    std::string tiff = "II*" + std::string(1, '\0') + u32(8) + u16(entries);
    tiff += tag(256, 3, 1, width) + tag(257, 3, 1, height) + tag(258, 3, 3, bitsAt) + tag(259, 3, 1, 1) +
            tag(262, 3, 1, 2) + tag(273, 4, 1, dataAt) + tag(277, 3, 1, 3) + tag(279, 4, 1, 48);
    return tiff + u32(0) + u16(8) + u16(8) + u16(8) + std::string(48, '\x80');
}

const char *const EmptyPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// Largest resident set a refusal may take, kB: far below the 30 GB the header
// asks for, with room for the interpreter, libvips and the sanitizers.
const long RefusalPeakKb = 300 * 1024;

std::string Tool() { return KEL_ROBUST_TOOL; }

// The stock interpreter with a chunk that loads path with kelhost and prints
// the error.
std::vector<std::string> LuaLoad(const std::string &path)
{
    std::string chunk = "package.cpath = '" + std::string(KEL_ROBUST_MODULE_DIR) +
                        "/?.so;' .. package.cpath; local k = require 'kelhost'; "
                        "local ok, message = pcall(k.load, [[" + path + "]]); io.write(ok and 'loaded' or message)";
    return {KEL_ROBUST_LUA51, "-e", chunk};
}

std::vector<std::string> InterpreterEnvironment()
{
    std::string preload = KEL_ROBUST_INTERPRETER_ENV;
    if (preload.empty()) return {};
    return {preload};
}

// The bad files and one good page in dir; returns the good page's name.
class BadFiles : public testing::Test {
protected:
    void SetUp() override
    {
        chmod(dir.path().c_str(), 0755);  // the second user must reach the files
        BitmapBuffer *page = robusttest::NewTextPage(400, 300, 150, -1.0, 5);
        ASSERT_NE(nullptr, page);
        PushHostBitmap(host.L, page);
        lua_setglobal(host.L, "page");
        host.SetString("dir", dir.path());
        ASSERT_EQ("", host.Run("page:save(dir .. '/good.png') page:save(dir .. '/good.jpg') "
                               "page:save(dir .. '/good.tif')"));
        std::string png = ReadBytes(dir / "good.png");
        std::string jpeg = ReadBytes(dir / "good.jpg");
        std::string tiff = ReadBytes(dir / "good.tif");
        WriteBytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
        WriteBytes(dir / "cut.tif", tiff.substr(0, tiff.size() / 2));
        WriteBytes(dir / "huge.png", ResizePngHeader(png, 100000, 100000));
        WriteBytes(dir / "zerowidth.tif", TinyTiff(0, 16));
        WriteBytes(dir / "nopages.pdf", EmptyPdf);
    }
    ScratchDir dir;
    LuaHost host;
};

TEST_F(BadFiles, KelhostLoadNamesTheFileAndTheReason)
{
    const struct { const char *file, *reason; } cases[] = {
        {"zerowidth.tif", "cannot"},
        {"nopages.pdf", ""},  // the reason depends on libvips' PDF loader; it must be there
    };
    for (const auto &c : cases) {
        host.SetString("path", dir / c.file);
        std::string error = host.Run("kelhost.load(path)");
        std::string label = "kelhost.load: '" + (dir / c.file) + "': ";
        std::size_t at = error.find(label);
        ASSERT_NE(std::string::npos, at) << c.file << ": " << error;
        EXPECT_GT(error.size(), at + label.size()) << c.file << " without a reason";
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.file << ": " << error;
    }
}

TEST_F(BadFiles, AHugeHeaderIsRefusedWithoutTakingTheMemory)
{
    Outcome loaded = robusttest::Run(LuaLoad(dir / "huge.png"), dir.path(), uid_t(-1), gid_t(-1), InterpreterEnvironment());
    EXPECT_EQ(0, loaded.exitCode) << loaded.err;
    EXPECT_NE(std::string::npos, loaded.out.find("100000 x 100000 pixels is refused")) << loaded.out;
    EXPECT_LT(loaded.peakKb, RefusalPeakKb) << "kelhost.load took memory for the claimed pixels";

    Outcome tool = robusttest::Run({Tool(), "fix", "huge.png"}, dir.path());
    EXPECT_EQ(1, tool.exitCode) << tool.err;
    EXPECT_NE(std::string::npos, tool.err.find("autorotate: huge.png: ")) << tool.err;
    EXPECT_NE(std::string::npos, tool.err.find("is refused")) << tool.err;
    EXPECT_LT(tool.peakKb, RefusalPeakKb) << "the tool took memory for the claimed pixels";
}

TEST_F(BadFiles, TheToolNamesEachBadFileAndWritesOnlyTheGoodPage)
{
    const char *bad[] = {"cut.jpg", "cut.tif", "huge.png", "zerowidth.tif", "nopages.pdf"};
    std::vector<std::string> args = {Tool(), "fix", "-j", "2", "--dpi", "150", "good.png"};
    args.insert(args.end(), std::begin(bad), std::end(bad));
    std::vector<std::string> before = robusttest::EventNames();
    Outcome run = robusttest::Run(args, dir.path());
    EXPECT_EQ(1, run.exitCode) << run.err;
    for (const char *name : bad) {
        std::string label = std::string("autorotate: ") + name + ": ";
        std::size_t at = run.err.find(label);
        ASSERT_NE(std::string::npos, at) << name << " in:\n" << run.err;
        EXPECT_GT(run.err.find('\n', at), at + label.size()) << "no reason for " << name;
        EXPECT_EQ(at, run.err.rfind(label)) << name << " is named once in:\n" << run.err;
    }
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"cut.jpg", "cut.tif", "good-fixed.png", "good.jpg", "good.png", "good.tif",
                                        "huge.png", "nopages.pdf", "zerowidth.tif"}),
              names)
        << "only the good page is written, and no temporary is left";
}

TEST_F(BadFiles, PermissionsAsAnotherUser)
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    if (geteuid() != 0) {
        // Without root, the user's own permissions are the test.
        uid = uid_t(-1);
        gid = gid_t(-1);
    } else if (!robusttest::TestUser(&uid, &gid, &why)) {
        GTEST_SKIP() << why;
    }
    WriteBytes(dir / "secret.png", ReadBytes(dir / "good.png"));
    chmod((dir / "secret.png").c_str(), 0600);  // root's own (or ours, with no bits for us below)
    if (geteuid() != 0) chmod((dir / "secret.png").c_str(), 0);
    mkdir((dir / "locked").c_str(), 0755);
    if (geteuid() != 0) chmod((dir / "locked").c_str(), 0555);

    Outcome loaded = robusttest::Run(LuaLoad(dir / "secret.png"), dir.path(), uid, gid, InterpreterEnvironment());
    EXPECT_NE(std::string::npos, loaded.out.find("kelhost.load: '" + (dir / "secret.png") + "': ")) << loaded.out
                                                                                                   << loaded.err;
    EXPECT_NE(std::string::npos, loaded.out.find("Permission denied")) << loaded.out;

    Outcome unreadable = robusttest::Run({Tool(), "fix", "secret.png", "-o", "/tmp"}, dir.path(), uid, gid);
    EXPECT_EQ(1, unreadable.exitCode) << unreadable.err;
    EXPECT_NE(std::string::npos, unreadable.err.find("autorotate: secret.png: ")) << unreadable.err;
    EXPECT_NE(std::string::npos, unreadable.err.find("Permission denied")) << unreadable.err;

    Outcome unwritable = robusttest::Run({Tool(), "fix", "good.png", "-o", "locked/"}, dir.path(), uid, gid);
    EXPECT_EQ(1, unwritable.exitCode) << unwritable.err;
    EXPECT_NE(std::string::npos, unwritable.err.find("cannot write to locked/")) << unwritable.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "locked")) << "nothing half-written in the folder";
    chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
