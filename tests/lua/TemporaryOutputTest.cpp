// TemporaryOutputTest.cpp - the temporary file every writer goes through: a
// name planted in a shared folder (a symbolic link to someone else's file)
// is never written through, the temporary is private while it is written and
// its own file, and the finished file gets the mode the target had.
#include "host/images/TemporaryOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/lua/LuaTestSupport.h"
#include "tests/lua/PngTestSupport.h"

namespace {

mode_t ModeOf(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The file a descriptor is open on, as the kernel names it.
std::string NameOfDescriptor(int fd)
{
    char name[4096];
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
    return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

Bitmap GreyPage()
{
    Bitmap page(BitmapBuffer::Create(40, 30, 300));
    std::memset(page->Pixels(), 200, page->RowBytes() * 30);
    return page;
}

TEST(TemporaryOutput, PlantedNamesAreNeverWrittenThrough)
{
    ScratchDir dir;
    const std::string victim = dir / "victim";
    WriteBytes(victim, "the victim's own data");
    chmod(victim.c_str(), 0600);
    mkdir((dir / "shared").c_str(), 01777);
    // The names of the earlier scheme (".stem.tmp-PID-N.ext", N counting
    // from 1 in each process), all planted as links to the victim's file,
    // and the target of one save planted itself.
    const char *const extensions[] = {"png", "jpg", "tif", "webp"};
    for (const char *extension : extensions) {
        for (int serial = 1; serial <= 64; serial++) {
            const std::string name = dir / ("shared/.page-" + std::string(extension) + ".tmp-" +
                                            std::to_string(getpid()) + "-" + std::to_string(serial) + "." +
                                            extension);
            ASSERT_EQ(0, symlink(victim.c_str(), name.c_str()));
        }
    }
    ASSERT_EQ(0, symlink(victim.c_str(), (dir / "shared/linked.png").c_str()));
    Bitmap page = GreyPage();
    std::vector<std::string> targets = {"shared/linked.png"};
    for (const char *extension : extensions) targets.push_back("shared/page-" + std::string(extension) + "." + extension);
    for (const std::string &target : targets) {
        std::string error;
        EXPECT_TRUE(SaveImageFile(page.get(), (dir / target).c_str(), &error)) << error;
        EXPECT_TRUE(S_ISREG(ModeOf(dir / target))) << target << ": a file of its own, not the link";
        ImageInfo info;
        BitmapBuffer *back = LoadImageFile((dir / target).c_str(), ImageLoadOptions{}, &info, &error);
        EXPECT_NE(nullptr, back) << error;
        BitmapBuffer::Destroy(back);
    }
    EXPECT_EQ("the victim's own data", ReadBytes(victim));
    EXPECT_EQ(0600u, ModeOf(victim) & 0777);
}

TEST(TemporaryOutput, TheTemporaryIsPrivateAndOurOwnWhileWritten)
{
    ScratchDir dir;
    const std::string target = dir / "page.png";
    std::set<std::string> names;
    for (int round = 0; round < 3; round++) {
        std::string error;
        bool ran = false;
        EXPECT_TRUE(WriteThroughTemporary(
            target.c_str(),
            [&](int fd, std::string *) {
                ran = true;
                struct stat status;
                EXPECT_EQ(0, fstat(fd, &status));
                EXPECT_TRUE(S_ISREG(status.st_mode));
                EXPECT_EQ(0600u, status.st_mode & 07777);
                EXPECT_EQ(1u, status.st_nlink);
                EXPECT_EQ(0, status.st_size);
                const std::string name = NameOfDescriptor(fd);
                const std::string front = dir / (".page.tmp-" + std::to_string(getpid()) + "-");
                EXPECT_EQ(front, name.substr(0, front.size())) << name;
                EXPECT_EQ(".png", name.substr(name.size() - 4)) << name;
                names.insert(name);
                return write(fd, "complete", 8) == 8;
            },
            &error))
            << error;
        EXPECT_TRUE(ran);
        EXPECT_EQ("complete", ReadBytes(target));
    }
    EXPECT_EQ(3u, names.size()) << "every temporary has a name of its own";
}

TEST(TemporaryOutput, TheFinishedFileHasTheTargetsModeAndAFailureLeavesNothing)
{
    ScratchDir dir;
    const mode_t mask = umask(027);
    struct Case {
        const char *name;
        int before;  // the target's mode, or -1: no target yet
        mode_t after;
    };
    const Case cases[] = {{"new.png", -1, 0640}, {"private.png", 0600, 0600}, {"shared.png", 0664, 0664}};
    for (const Case &c : cases) {
        const std::string target = dir / c.name;
        if (c.before >= 0) {
            WriteBytes(target, "old");
            chmod(target.c_str(), static_cast<mode_t>(c.before));
        }
        std::string error;
        EXPECT_TRUE(WriteThroughTemporary(
            target.c_str(), [](int fd, std::string *) { return write(fd, "new", 3) == 3; }, &error))
            << error;
        EXPECT_EQ("new", ReadBytes(target)) << c.name;
        EXPECT_EQ(c.after, ModeOf(target) & 07777) << c.name;
        // a writer that fails part way: the target stays, no temporary is left
        EXPECT_FALSE(WriteThroughTemporary(
            target.c_str(),
            [](int fd, std::string *reason) {
                *reason = "cannot write the image (the test says no)";
                return write(fd, "partial", 7) < 0;
            },
            &error));
        EXPECT_EQ("'" + target + "': cannot write the image (the test says no)", error);
        EXPECT_EQ("new", ReadBytes(target)) << c.name;
    }
    umask(mask);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"new.png", "private.png", "shared.png"}), left);
    // a folder that does not exist: the reason names it, nothing is made
    std::string error;
    EXPECT_FALSE(WriteThroughTemporary(
        (dir / "no/such/page.png").c_str(), [](int, std::string *) { return true; }, &error));
    EXPECT_NE(std::string::npos, error.find("cannot create the file: No such file or directory")) << error;
}

}  // namespace
