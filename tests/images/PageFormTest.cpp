// PageFormTest.cpp - the form of a page as read from its file: real scans,
// JPEG files and JPEG-compressed TIFF pages at known qualities (their
// tables must give the quality back), and files that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <turbojpeg.h>

#include "host/images/JpegWriter.h"
#include "host/images/PageForm.h"
#include "host/images/TiffWriter.h"
#include "tests/images/ImagesTestSupport.h"

namespace {

using imagestest::MakePage;
using imagestest::Scratch;

// A page with detail in every block, so no table entry is irrelevant.
imagestest::Bitmap Photo(int width, int height, bool grey)
{
    // The page is stored at 150 dpi, the value the JPEG test expects back. For a colour page,
    // pixel (10, 2) becomes 76, 20, 245; for a grey one the first sample is copied to the other
    // two, giving 76, 76, 76.
    return MakePage(width, height, 150, [grey](int x, int y, unsigned char *p) {
        p[0] = static_cast<unsigned char>((x * 7 + y * 3) & 255);
        p[1] = grey ? p[0] : static_cast<unsigned char>((x * y) & 255);
        p[2] = grey ? p[0] : static_cast<unsigned char>((255 - x) & 255);
    });
}

// One scan and the form expected of it; the fields after the file name are compared one by one
// with what ReadPageForm fills in.
struct ScanCase {
    const char *file;
    const char *format;
    PixelKind kind;
    int bits;
    PageCompression compression;
    int dpi;
};

TEST(PageForm, RealScansGiveTheirStoredForm)
{
    // The rotated PNG has one bit per sample like the others but stores palette indexes, so its
    // kind must come out as Palette and not as Bilevel.
    const ScanCase cases[] = {
        {"feyn.tif", "tiff", PixelKind::Bilevel, 1, PageCompression::CcittG4, 300},
        {"phototest.tif", "tiff", PixelKind::Bilevel, 1, PageCompression::None, 200},
        {"phototest-rotated-R.png", "png", PixelKind::Palette, 1, PageCompression::Deflate, 200},
        {"witten.tif", "tiff", PixelKind::Bilevel, 1, PageCompression::CcittG4, 1200},
    };
    for (const ScanCase &c : cases) {
        std::string path = imagestest::SamplePath(c.file);
        // GTEST_SKIP leaves the test at the first scan that is absent, so the scans after it go
        // unchecked too.
        if (path.empty()) GTEST_SKIP() << "no ../shared/samples beside the project";
        PageForm form;
        std::string error;
        ASSERT_TRUE(ReadPageForm(path.c_str(), 1, &form, &error)) << error;
        EXPECT_EQ(c.format, form.format) << c.file;
        EXPECT_EQ(c.kind, form.kind) << c.file;
        EXPECT_EQ(c.bits, form.bitsPerSample) << c.file;
        EXPECT_EQ(c.compression, form.compression) << c.file;
        EXPECT_EQ(c.dpi, form.dpi) << c.file;
    }
}

TEST(PageForm, JpegQualityIsReadBackFromTheTables)
{
    Scratch scratch;
    // In libjpeg's scaling, 50 uses the standard tables as they are. Below it entries grow by 5000
    // / quality percent, so 16 becomes 40 at quality 20; above it they shrink by 200 - 2 * quality
    // percent, so 16 becomes 3 at quality 90.
    for (int quality : {5, 20, 50, 75, 85, 90, 95, 100}) {
        for (bool grey : {false, true}) {
            imagestest::Bitmap page = Photo(96, 64, grey);
            std::string path = scratch.Path("q" + std::to_string(quality) + (grey ? "g" : "c") + ".jpg");
            JpegEncoding encoding;
            encoding.quality = quality;
            encoding.grey = grey;
            // Set for grey pages as well, although a grey JPEG has no chroma to subsample; that is
            // why the check below expects TJSAMP_GRAY for them.
            encoding.subsampling = TJSAMP_422;
            std::string reason;
            ASSERT_TRUE(WriteJpegFile(page.get(), encoding, path.c_str(), &reason)) << reason;
            PageForm form;
            ASSERT_TRUE(ReadPageForm(path.c_str(), 1, &form, &reason)) << reason;
            EXPECT_EQ("jpeg", form.format);
            EXPECT_EQ(quality, form.jpegQuality) << path;
            EXPECT_EQ(grey ? PixelKind::Grey : PixelKind::Rgb, form.kind) << path;
            EXPECT_EQ(grey ? TJSAMP_GRAY : TJSAMP_422, form.jpegSubsampling) << path;
            EXPECT_EQ(150, form.dpi) << path;
        }
    }
}

TEST(PageForm, JpegPagesOfTiffFilesGiveTheirQuality)
{
    Scratch scratch;
    imagestest::Bitmap page = Photo(80, 48, false);
    std::string path = scratch.Path("jpeg.tif");
    TiffOutputPage tiffPage;
    // A borrowed pointer: page keeps ownership and has to outlive the write.
    tiffPage.bitmap = page.get();
    tiffPage.kind = PixelKind::Rgb;
    tiffPage.compression = PageCompression::Jpeg;
    tiffPage.jpegQuality = 60;
    std::string reason;
    ASSERT_TRUE(WriteTiffFile(path.c_str(), {tiffPage}, &reason)) << reason;
    PageForm form;
    ASSERT_TRUE(ReadPageForm(path.c_str(), 1, &form, &reason)) << reason;
    EXPECT_EQ(PageCompression::Jpeg, form.compression);
    EXPECT_EQ(60, form.jpegQuality);
    EXPECT_EQ(PixelKind::Rgb, form.kind);
}

TEST(PageForm, TablesFarFromTheStandardOnesGiveNoQuality)
{
    uint16_t table[64];
    // Half the entries ask for the finest scale and half for the coarsest, which no single quality
    // can produce, so the estimate is 0, meaning none. A table of ones below is a real result: at
    // 100 the scaling brings every entry down to 1.
    for (int i = 0; i < 64; i++) table[i] = i < 32 ? 1 : 255;
    EXPECT_EQ(0, EstimateJpegQuality(table));
    for (int i = 0; i < 64; i++) table[i] = 1;
    EXPECT_EQ(100, EstimateJpegQuality(table));
}

TEST(PageForm, UnreadableFilesAndMissingPagesAreNamedErrors)
{
    Scratch scratch;
    std::string text = scratch.Path("notes.txt");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(text) << "not an image";
    std::string broken = scratch.Path("broken.jpg");
    // The first four bytes are JPEG's start marker and an APP0 marker, enough to be taken for a
    // JPEG. The next two, a space and 't', then count as a segment length of 0x2074 = 8308, far
    // past the end of the file.
    std::ofstream(broken) << "\xff\xd8\xff\xe0 truncated";
    std::string feyn = imagestest::SamplePath("feyn.tif");
    struct Case { std::string path; int page; const char *says; };
    // An empty name gives the scratch folder itself with a slash after it, which exists but is not
    // a regular file.
    std::vector<Case> cases = {
        {text, 1, "not an image file"},
        {broken, 1, "damaged header"},
        {scratch.Path("absent.png"), 1, "No such file"},
        {scratch.Path(""), 1, "not a regular file"},
    };
    if (!feyn.empty()) cases.push_back({feyn, 2, "has no page 2"});
    for (const Case &c : cases) {
        PageForm form;
        std::string error;
        EXPECT_FALSE(ReadPageForm(c.path.c_str(), c.page, &form, &error)) << c.path;
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
        // Position 0 means that the message must begin with the quoted path, not merely contain
        // it.
        EXPECT_EQ(0u, error.find("'" + c.path + "'")) << error;
    }
}

}  // namespace
