// ToolResolutionTest.cpp - each page of a multi-page TIFF is read at its own
// resolution, or a guess of its own: real files written page by page with
// libtiff (a resolution tag here and not there), measured by the real program.
#include <gtest/gtest.h>

#include <string>
#include <tiffio.h>
#include <vector>

#include "tests/tool/ToolCliFixture.h"

namespace {

using namespace tooltest;

// One page for a multi-page TIFF: a single-page TIFF made by gen-page, and
// the resolution to write for it (0: no resolution tags at all).
struct TiffPage {
    std::string file;
    int dpi = 0;
};

// Appends every page's pixels as one directory of out, with or without its
// resolution; false (with *problem) when a file cannot be read or written.
bool JoinTiffPages(const std::vector<TiffPage> &pages, const std::string &out, std::string *problem)
{
    TIFF *joined = TIFFOpen(out.c_str(), "w");
    if (joined == nullptr) return *problem = "cannot write " + out, false;
    bool ok = true;
    for (const TiffPage &page : pages) {
        TIFF *in = TIFFOpen(page.file.c_str(), "r");
        if (in == nullptr) {
            *problem = "cannot read " + page.file;
            ok = false;
            break;
        }
        uint32_t width = 0, height = 0;
        uint16_t samples = 1, bits = 8, photometric = PHOTOMETRIC_MINISBLACK;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFSetField(joined, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(joined, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(joined, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(joined, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(joined, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(joined, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(joined, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(joined, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (page.dpi > 0) {
            TIFFSetField(joined, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(joined, TIFFTAG_XRESOLUTION, static_cast<float>(page.dpi));
            TIFFSetField(joined, TIFFTAG_YRESOLUTION, static_cast<float>(page.dpi));
        }
        std::vector<unsigned char> row(TIFFScanlineSize(in));
        for (uint32_t y = 0; y < height && ok; ++y)
            ok = TIFFReadScanline(in, row.data(), y) >= 0 && TIFFWriteScanline(joined, row.data(), y) >= 0;
        TIFFClose(in);
        if (!ok || !TIFFWriteDirectory(joined)) {
            *problem = "cannot copy " + page.file;
            ok = false;
            break;
        }
    }
    TIFFClose(joined);
    return ok;
}

class ToolResolution : public ToolCli {
protected:
    // A page made by gen-page as a single-page TIFF of its own resolution.
    std::string Made(const std::string &name, const char *size, int dpi, const char *seed)
    {
        std::vector<std::string> argv = {BuildProgram("gen-page"), "--size", size, "--dpi", std::to_string(dpi),
                                         "--seed", seed, "--skew", "1.5", "-o", work_ / name};
        Finished made = RunProgram(argv, work_.Path());
        EXPECT_EQ(0, made.exitCode) << made.err;
        return work_ / name;
    }
    // The skew the tool measures on file, page by page.
    std::vector<JsonObject> Measure(const std::string &file, Finished *run)
    {
        *run = Tool({"measure", "--json", file});
        return ParseJsonLines(run->out);
    }
};

TEST_F(ToolResolution, EachPageHasItsOwnResolutionOrItsOwnGuess)
{
    std::string small = Made("small.tif", "1240x1754", 150, "11");  // an A4 page at 150 dpi
    std::string large = Made("large.tif", "2480x3508", 300, "12");  // an A4 page at 300 dpi
    std::string problem;
    // a page without resolution after one with it; one whose 40 dpi would make
    // an 88-inch page; then the first page with none before one with its own
    ASSERT_TRUE(JoinTiffPages({{small, 150}, {small, 0}, {large, 40}}, work_ / "mixed.tif", &problem)) << problem;
    ASSERT_TRUE(JoinTiffPages({{small, 0}, {large, 300}}, work_ / "first-none.tif", &problem)) << problem;
    ASSERT_TRUE(JoinTiffPages({{large, 300}}, work_ / "large-alone.tif", &problem)) << problem;
    ASSERT_TRUE(JoinTiffPages({{small, 0}, {small, 0}, {small, 0}}, work_ / "all-none.tif", &problem)) << problem;
    ASSERT_TRUE(JoinTiffPages({{small, 150}}, work_ / "small-alone.tif", &problem)) << problem;

    Finished alone;
    double smallSkew = Measure("small-alone.tif", &alone)[0]["skew"].number;
    EXPECT_EQ(0, alone.exitCode) << alone.err;
    double largeSkew = Measure("large-alone.tif", &alone)[0]["skew"].number;
    EXPECT_EQ(0, alone.exitCode) << alone.err;

    Finished mixed;
    std::vector<JsonObject> pages = Measure("mixed.tif", &mixed);
    EXPECT_EQ(0, mixed.exitCode) << mixed.err;
    ASSERT_EQ(3u, pages.size()) << mixed.out;
    for (JsonObject &page : pages) EXPECT_EQ(":OK", page["status"].text) << mixed.out << mixed.err;
    // a page read at the resolution it should have measures as it does alone
    EXPECT_EQ(smallSkew, pages[0]["skew"].number);
    EXPECT_EQ(smallSkew, pages[1]["skew"].number);
    EXPECT_EQ(largeSkew, pages[2]["skew"].number);
    EXPECT_EQ("autorotate: mixed.tif page 2: no resolution in the file; assuming 150 dpi (A4 page)\n"
              "autorotate: mixed.tif page 3: the file's 40 dpi would make a 87.7-inch page; assuming 300 dpi "
              "(A4 page)\n",
              mixed.err);

    Finished firstNone;
    pages = Measure("first-none.tif", &firstNone);
    EXPECT_EQ(0, firstNone.exitCode) << firstNone.err;
    ASSERT_EQ(2u, pages.size()) << firstNone.out;
    EXPECT_EQ(smallSkew, pages[0]["skew"].number);
    EXPECT_EQ(largeSkew, pages[1]["skew"].number);  // its own 300 dpi, not the first page's guess
    EXPECT_EQ("autorotate: first-none.tif page 1: no resolution in the file; assuming 150 dpi (A4 page)\n",
              firstNone.err);

    // the same guess page after page is said once
    Finished allNone;
    pages = Measure("all-none.tif", &allNone);
    EXPECT_EQ(0, allNone.exitCode) << allNone.err;
    ASSERT_EQ(3u, pages.size()) << allNone.out;
    EXPECT_EQ(smallSkew, pages[2]["skew"].number);
    EXPECT_EQ("autorotate: all-none.tif page 1: no resolution in the file; assuming 150 dpi (A4 page)\n",
              allNone.err);
}

TEST_F(ToolResolution, AResolutionThePlugInCannotUseIsNamed)
{
    // at 10 dpi an A4 page of 300 dpi is 248 x 351 inches: 37200 x 52620 pixels at 150 dpi
    Made("page.tif", "2480x3508", 300, "13");
    Finished run = Tool({"measure", "--dpi", "10", "page.tif"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("autorotate: page.tif: AutoRotate failed: the page's resolution of "
                                              "10 dpi cannot be used: its 2480 x 3508 pixels would be 37200 x "
                                              "52620 at the 150 dpi of the analysis"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("##err_no_memory##")) << "the plug-in's own text stays: " << run.err;
}

}  // namespace
