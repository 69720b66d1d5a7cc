// LimitsCliTest.cpp - the real program on files at the limits: a chunk
// longer than its file, a page of more pixels than the limit (the default
// from the memory and -j, or --max-pixels), a file of 10,000 pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TiffBuilder.h"
#include "tests/tool/ToolProcess.h"

using namespace tooltest;

namespace {

class ToolLimits : public ::testing::Test {
protected:
    Finished Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), BuildProgram("autorotate"));
        return RunProgram(args, work_.Path());
    }
    void Black(const std::string &name, int width, int height)
    {
        Finished made = RunProgram({"/usr/bin/vips", "black", work_ / name, std::to_string(width),
                                    std::to_string(height)}, work_.Path());
        ASSERT_EQ(0, made.exitCode) << made.err;
    }
    TempFolder work_;
};

std::string BigEndian(uint32_t value)
{
    return {char(value >> 24), char((value >> 16) & 0xff), char((value >> 8) & 0xff), char(value & 0xff)};
}

TEST_F(ToolLimits, SmallFilesDeclaringHugeThingsAreRefusedBeforeTheyAreRead)
{
    // 71 bytes: a text chunk declaring 2 GB (the CRC of IHDR is not checked this early)
    std::string text = "\x89PNG\r\n\x1a\n" + BigEndian(13) + "IHDR" + BigEndian(10) + BigEndian(10) +
                       std::string("\x08\x00\x00\x00\x00", 5) + BigEndian(0) + BigEndian(0x7fffffff) + "tEXt" +
                       std::string("Comment\0", 8) + std::string(22, 'x');
    ASSERT_EQ(71u, text.size());
    ASSERT_TRUE(WriteFile(work_ / "text.png", text));
    Black("big.png", 18000, 18000);  // 324 million pixels in about 300 KB
    Black("page.png", 3000, 2000);
    Black("page.tif", 3000, 2000);  // read by libvips, in its module: the same limit
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *message;  // in the standard error
    };
    const Case cases[] = {
        {{"measure", "text.png"}, 1, "text.png: is damaged: its tEXt chunk at byte 33 declares 2147483647 bytes"},
        {{"measure", "-j", "256", "big.png"}, 1,
         "big.png: an image of 18000 x 18000 pixels is refused (324.0 million pixels; the limit is "},
        {{"measure", "-j", "256", "big.png"}, 1, "memory for 256 pages at once; --max-pixels N changes it)"},
        {{"measure", "--max-pixels", "5999999", "page.png"}, 1,
         "page.png: an image of 3000 x 2000 pixels is refused (6.0 million pixels; the limit is 6.0 million "
         "pixels, set by --max-pixels)"},
        {{"measure", "--max-pixels", "6000000", "page.png"}, 0, ""},
        {{"measure", "--max-pixels", "5999999", "page.tif"}, 1,
         "page.tif: an image of 3000 x 2000 pixels is refused (6.0 million pixels; the limit is 6.0 million "
         "pixels, set by --max-pixels)"},
        {{"measure", "--max-pixels", "6000000", "page.tif"}, 0, ""},
        {{"measure", "--max-pixels", "0", "page.png"}, 2, "--max-pixels wants a whole number from 1 to 357913941"},
        {{"measure", "--max-pixels", "lots", "page.png"}, 2, "not 'lots'"},
    };
    for (const Case &c : cases) {
        Finished run = Tool(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.args.back() << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.args.back() << ": " << run.err;
    }
}

TEST_F(ToolLimits, AFileOfTenThousandPagesIsNeverWrittenBackAsOne)
{
    // libvips' page count answers 1 from 10,000 pages on; --in-place would
    // then have replaced the file with its first page
    const std::string book = tifftest::MakeTiff(tifftest::NumberedPages(10000));
    ASSERT_TRUE(WriteFile(work_ / "book.tif", book));
    Finished run = Tool({"deskew", "--in-place", "book.tif"});
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("--in-place takes single-page files; this one has 10000 pages"))
        << run.err;
    EXPECT_EQ(book, ReadFile(work_ / "book.tif"));
    EXPECT_EQ((std::vector<std::string>{"book.tif"}), ListFolder(work_.Path()));
}

}  // namespace
