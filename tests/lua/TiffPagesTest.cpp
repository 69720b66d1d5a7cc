// TiffPagesTest.cpp - files of many pages: every page counted (10,000 and
// more, TIFF and PDF), each page read with its own size, pixels and
// resolution, in both byte orders and BigTIFF; a damaged chain of TIFF
// directories ends where libtiff ends it; a rewritten file is read afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/lua/LuaTestSupport.h"
#include "tests/support/TiffBuilder.h"

using tifftest::MakeTiff;
using tifftest::NumberedPages;
using tifftest::PageSpec;
using tifftest::TiffKind;

namespace {

// libtiff's own count of the file's directories, to compare with.
int LibtiffPages(const std::string &path)
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return -1;
    int pages = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return pages;
}

ImageInfo Info(const std::string &path, int page, std::string *error)
{
    ImageLoadOptions options;
    options.page = page;
    ImageInfo info;
    if (!ReadImageInfo(path.c_str(), options, &info, error)) return ImageInfo{};
    return info;
}

// The grey value of the page's first pixel, or -1 when it does not load.
int FirstGrey(const std::string &path, int page, std::string *error)
{
    ImageLoadOptions options;
    options.page = page;
    ImageInfo info;
    BitmapBuffer *bitmap = LoadImageFile(path.c_str(), options, &info, error);
    if (bitmap == nullptr) return -1;
    int grey = bitmap->Pixels()[0];
    BitmapBuffer::Destroy(bitmap);
    return grey;
}

TEST(TiffPages, EveryPageIsCountedAndReadAsItself)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        int pages;
        TiffKind kind;
        std::vector<int> read;  // 1-based pages to look at
    };
    const Case cases[] = {
        {"one.tif", 1, {}, {1}},
        {"motorola.tif", 7, {true, false}, {1, 5, 7}},
        {"big.tif", 7, {false, true}, {1, 5, 7}},
        {"bigmotorola.tif", 6, {true, true}, {2, 6}},
        // past the 9,999 pages that libvips' page count stops at
        {"many.tif", 10001, {}, {1, 4999, 10000, 10001}},
    };
    for (const Case &c : cases) {
        const std::vector<PageSpec> pages = NumberedPages(c.pages);
        const std::string path = dir / c.name;
        WriteBytes(path, MakeTiff(pages, c.kind));
        EXPECT_EQ(c.pages, LibtiffPages(path)) << c.name;
        for (int page : c.read) {
            const PageSpec &expected = pages[std::size_t(page - 1)];
            std::string error;
            ImageInfo info = Info(path, page, &error);
            EXPECT_EQ(c.pages, info.pages) << c.name << " page " << page << ": " << error;
            EXPECT_EQ(expected.width, info.width) << c.name << " page " << page;
            EXPECT_EQ(expected.height, info.height) << c.name << " page " << page;
            EXPECT_EQ(expected.dpi, info.dpi) << c.name << " page " << page << ": its own resolution, or none";
            EXPECT_STREQ("tiff", info.format);
            EXPECT_EQ(expected.grey, FirstGrey(path, page, &error)) << c.name << " page " << page << ": " << error;
        }
        std::string error;
        Info(path, c.pages + 1, &error);
        EXPECT_NE(std::string::npos, error.find("has no page " + std::to_string(c.pages + 1) + " (it has " +
                                                std::to_string(c.pages) + (c.pages == 1 ? " page)" : " pages)")))
            << error;
    }
}

TEST(TiffPages, ADamagedChainEndsWhereLibtiffEndsIt)
{
    ScratchDir dir;
    std::vector<std::size_t> links;
    const std::string good = MakeTiff(NumberedPages(5), {}, &links);
    auto withLink = [&](int page, uint32_t to) {
        std::string bytes = good;
        for (int i = 0; i < 4; i++) bytes[links[std::size_t(page)] + std::size_t(i)] = char((to >> (8 * i)) & 0xff);
        return bytes;
    };
    const uint32_t firstDirectory = uint32_t(uint8_t(good[4])) | uint32_t(uint8_t(good[5])) << 8 |
                                    uint32_t(uint8_t(good[6])) << 16 | uint32_t(uint8_t(good[7])) << 24;
    struct Case {
        const char *name;
        std::string bytes;
        int pages;  // 0 = refused
        const char *reason;
    };
    const Case cases[] = {
        {"loop.tif", withLink(2, firstDirectory), 3, ""},      // page 3 links back to page 1
        {"outside.tif", withLink(1, 0x7ffffff0u), 2, ""},      // page 2 links past the end
        {"last.tif", withLink(3, uint32_t(good.size() - 1)), 4, ""},  // page 4 links to the last byte
        {"nofirst.tif", good.substr(0, 4) + std::string("\xf0\xff\xff\x7f", 4) + good.substr(8), 0,
         "is damaged: its first directory (at byte 2147483632) cannot be read"},
        {"short.tif", good.substr(0, 6), 0, "is damaged: too short for a TIFF file"},
    };
    for (const Case &c : cases) {
        const std::string path = dir / c.name;
        WriteBytes(path, c.bytes);
        std::string error;
        ImageInfo info = Info(path, 1, &error);
        EXPECT_EQ(c.pages, info.pages) << c.name << ": " << error;
        if (c.pages > 0) {
            EXPECT_EQ(c.pages, LibtiffPages(path)) << c.name;
            EXPECT_EQ((c.pages - 1) % 251, FirstGrey(path, c.pages, &error)) << c.name << ": " << error;
        } else {
            EXPECT_NE(std::string::npos, error.find(c.reason)) << c.name << ": " << error;
        }
    }
}

TEST(TiffPages, ARewrittenFileIsReadAfresh)
{
    ScratchDir dir;
    const std::string path = dir / "book.tif";
    for (int pages : {3, 8, 2}) {
        WriteBytes(dir / "next.tif", MakeTiff(NumberedPages(pages)));
        ASSERT_EQ(0, rename((dir / "next.tif").c_str(), path.c_str()));
        std::string error;
        EXPECT_EQ(pages, Info(path, 1, &error).pages) << error;
        EXPECT_EQ((pages - 1) % 251, FirstGrey(path, pages, &error)) << error;
    }
    // rewritten in place, same inode
    WriteBytes(path, MakeTiff(NumberedPages(5)));
    std::string error;
    EXPECT_EQ(5, Info(path, 2, &error).pages) << error;
}

// A PDF of count pages of 1 x 0.5 inch, each with a bar of its own width.
std::string ManyPagePdf(int count)
{
    std::vector<std::string> contents;
    for (int i = 0; i < count; i++) contents.push_back("0 0 0 rg 0 0 " + std::to_string(1 + i % 70) + " 36 re f");
    return MakePdf(contents);
}

TEST(TiffPages, APdfOfTenThousandPagesHasThemAll)
{
    ScratchDir dir;
    const std::string path = dir / "many.pdf";
    WriteBytes(path, ManyPagePdf(10000));
    std::string error;
    ImageInfo info = Info(path, 10000, &error);
    if (error.find("has no PDF reader") != std::string::npos) GTEST_SKIP() << error;
    EXPECT_EQ(10000, info.pages) << error;
    EXPECT_EQ(300, info.width) << "1 inch at the default 300 dpi";
    Info(path, 10001, &error);
    EXPECT_NE(std::string::npos, error.find("has no page 10001 (it has 10000 pages)")) << error;
}

}  // namespace
