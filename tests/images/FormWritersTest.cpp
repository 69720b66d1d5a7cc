// FormWritersTest.cpp - the writers that keep a page's form, read back with
// libtiff, TurboJPEG and the host's image files: a G4 scan turned by
// quarter turns is bit-exact G4 again, a deskewed one stays bilevel G4 at
// about its size, pages of several forms share one TIFF file, a JPEG turn
// moves blocks without changing a pixel, and 1-bit PNG stays 1-bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/stat.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/JpegWriter.h"
#include "host/images/OutputForm.h"
#include "host/images/TiffCopy.h"
#include "host/images/TiffWriter.h"
#include "host/images/ImageFiles.h"
#include "tests/images/ImagesTestSupport.h"
#include "tests/support/TiffStrips.h"

namespace {

using imagestest::Bitmap;
using imagestest::Scratch;

// Writes bitmaps in several page forms, then reads the files back and compares tags, pixels or
// bytes with what went in. The tests put their output in a Scratch and decode it with local
// helpers: ReadTiffPage for tags and 1-bit ink, TiffPixels for RGBA, DecodeJpeg for RGB. FileSize
// gives -1 for a file that cannot be found, which is how the tests show that a refused operation
// left no output. Directories given to the TIFF helpers count from 0, while pages given to
// ReadPageForm and CopyTiffPage count from 1. The two tests on the scanned sample are skipped when
// it is absent.
long FileSize(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// One TIFF page's tags and its pixels as ink (true) or paper.
struct TiffRead {
    // Zeros stay in place when the file or directory cannot be read, so the caller's comparison
    // fails on them instead of on garbage.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0;
    float dpi = 0;
    // Indexed ink[y][x]. It holds fewer than height rows if a scanline failed to decode, so
    // compare its size with height before indexing.
    std::vector<std::vector<bool>> ink;  // bilevel pages only
};

TiffRead ReadTiffPage(const std::string &path, int directory)
{
    TiffRead page;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return page;
    // A directory the file does not have skips the whole block, and the caller gets the zeroed
    // page.
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) == 1) {
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        // The defaulted getter supplies the TIFF default for a tag the file omits, such as 1 bit
        // and 1 sample, where the plain getter would leave the field at 0.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
        // Without this tag the field keeps 0, which is the value of PHOTOMETRIC_MINISWHITE.
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.dpi);
        if (page.bits == 1) {
            // A packed row, eight pixels to the byte: 67 pixels take 9 bytes, the last holding
            // three.
            std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
            for (uint32_t y = 0; y < page.height; y++) {
                if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) break;
                std::vector<bool> line(page.width);
                for (uint32_t x = 0; x < page.width; x++) {
                    // The leftmost pixel is the highest bit. For x = 10 that is byte 1, shifted
                    // right by 7 - 2 = 5.
                    bool one = (row[x >> 3] >> (7 - (x & 7))) & 1;
                    // Both polarities are brought to the same meaning, true for ink, so files that
                    // store black as 1 and as 0 can be compared directly.
                    line[x] = page.photometric == PHOTOMETRIC_MINISWHITE ? one : !one;
                }
                page.ink.push_back(line);
            }
        }
    }
    TIFFClose(tiff);
    return page;
}

// A failed load is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The test goes on after it, so callers assert the bitmap again before using it.
Bitmap Load(const std::string &path)
{
    std::string error;
    ImageInfo info;
    Bitmap page(LoadImageFile(path.c_str(), ImageLoadOptions{}, &info, &error));
    EXPECT_TRUE(page) << error;
    return page;
}

// Turns the scan, writes it in the form read from the source file, and looks up for each output
// pixel the input pixel it must have come from.
TEST(TiffWriter, G4ScanTurnedByQuarterTurnsIsBitExactG4)
{
    std::string feyn = imagestest::SamplePath("feyn.tif");
    if (feyn.empty()) GTEST_SKIP() << "no ../shared/samples beside the project";
    TiffRead input = ReadTiffPage(feyn, 0);
    // A scanline that failed to decode would leave ink short, and the lookups into input.ink below
    // would run past its end.
    ASSERT_EQ(input.height, input.ink.size());
    Bitmap page = Load(feyn);
    ASSERT_TRUE(page);
    Scratch scratch;
    for (int turn : {90, 180, -90}) {
        Bitmap turned(bbTransformations::CreateRotated(page.get(), turn, nullptr));
        ASSERT_TRUE(turned);
        PageForm form;
        std::string reason;
        ASSERT_TRUE(ReadPageForm(feyn.c_str(), 1, &form, &reason)) << reason;
        // The form comes from the source file but the pixel kind from the turned bitmap, so the
        // choice rests on what is really about to be written.
        OutputForm out = ChooseOutputForm(form, ClassifyPixels(turned.get()), "tiff", 0);
        std::string path = scratch.Path("turn" + std::to_string(turn) + ".tif");
        ASSERT_TRUE(WritePageInForm(turned.get(), out, path.c_str(), &reason)) << reason;
        TiffRead output = ReadTiffPage(path, 0);
        EXPECT_EQ(1, output.bits);
        EXPECT_EQ(1, output.samples);
        EXPECT_EQ(COMPRESSION_CCITTFAX4, output.compression);
        // Checked on its own because ReadTiffPage evens out the polarity: a file with the tag and
        // bits both inverted would pass the ink comparison.
        EXPECT_EQ(input.photometric, output.photometric);
        EXPECT_EQ(300.0f, output.dpi);
        // Quarter turns swap width and height, a half turn keeps them. The loops below rely on
        // this to keep the unsigned subtractions from wrapping.
        ASSERT_EQ(turn == 180 ? input.width : input.height, output.width);
        ASSERT_EQ(output.height, output.ink.size());
        long differing = 0;
        for (uint32_t y = 0; y < output.height; y++) {
            for (uint32_t x = 0; x < output.width; x++) {
                // clockwise by 90: output (x, y) shows input (y, H-1-x)
                uint32_t sx = turn == 90 ? y : turn == -90 ? input.width - 1 - y : input.width - 1 - x;
                // For an input 10 wide and 4 high, output (0, 0) shows input (0, 3) at 90, (9, 0)
                // at -90 and (9, 3) at 180.
                uint32_t sy = turn == 90 ? input.height - 1 - x : turn == -90 ? x : input.height - 1 - y;
                differing += output.ink[y][x] != input.ink[sy][sx];
            }
        }
        EXPECT_EQ(0, differing) << "turn " << turn;
        // At most about a tenth larger than the source. Multiplying before dividing keeps the
        // integer arithmetic from losing the fraction.
        EXPECT_LT(FileSize(path), FileSize(feyn) * 11 / 10) << "turn " << turn;
    }
}

// A turn by a small angle resamples the page instead of moving whole pixels, so there is no exact
// pixel to compare with. The test checks the form, the width and the file size instead.
TEST(TiffWriter, DeskewedBilevelScanStaysBilevelG4AtAboutItsSize)
{
    std::string feyn = imagestest::SamplePath("feyn.tif");
    if (feyn.empty()) GTEST_SKIP() << "no ../shared/samples beside the project";
    Bitmap page = Load(feyn);
    ASSERT_TRUE(page);
    Bitmap straight(bbTransformations::CreateRotated(page.get(), -0.99, nullptr));
    ASSERT_TRUE(straight);
    PageForm form;
    std::string reason;
    ASSERT_TRUE(ReadPageForm(feyn.c_str(), 1, &form, &reason)) << reason;
    OutputForm out = ChooseOutputForm(form, ClassifyPixels(straight.get()), "tiff", 0);
    EXPECT_EQ(PixelKind::Bilevel, out.kind);
    Scratch scratch;
    std::string path = scratch.Path("straight.tif");
    ASSERT_TRUE(WritePageInForm(straight.get(), out, path.c_str(), &reason)) << reason;
    TiffRead output = ReadTiffPage(path, 0);
    EXPECT_EQ(1, output.bits);
    EXPECT_EQ(COMPRESSION_CCITTFAX4, output.compression);
    // Compared with the turned bitmap, not the scan, since a rotation may change the page's size.
    EXPECT_EQ(uint32_t(straight->Width()), output.width);
    // The allowance is wider than for quarter turns, because resampled slanted edges give G4
    // different runs to encode.
    EXPECT_LT(FileSize(path), FileSize(feyn) * 13 / 10);
}

// The three pages differ in width, resolution and compression, so a tag carried over from one page
// to the next would show.
TEST(TiffWriter, PagesOfSeveralFormsShareOneFile)
{
    // A width of 67 is not a multiple of 8, so the last byte of each packed row is only partly
    // used.
    Bitmap bilevel = imagestest::MakePage(67, 40, 300, [](int x, int y, unsigned char *p) {
        p[0] = p[1] = p[2] = ((x / 5 + y / 3) % 2) ? 255 : 0;
    });
    Bitmap grey = imagestest::MakePage(50, 70, 200, [](int x, int y, unsigned char *p) {
        // The largest value is 49 * 3 + 69 = 216, so the ramp does not wrap.
        p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 3 + y);
    });
    Bitmap colour = imagestest::MakePage(64, 32, 150, [](int x, int y, unsigned char *p) {
        p[0] = static_cast<unsigned char>(x * 4);
        p[1] = static_cast<unsigned char>(y * 8);
        p[2] = 128;
    });
    std::vector<TiffOutputPage> pages(3);
    // The entries hold raw pointers into the bitmaps above, which must stay alive until the file
    // is written.
    pages[0] = {bilevel.get(), PixelKind::Bilevel, PageCompression::CcittG4, true, 0};
    pages[1] = {grey.get(), PixelKind::Grey, PageCompression::Lzw, false, 0};
    pages[2] = {colour.get(), PixelKind::Rgb, PageCompression::Jpeg, false, 80};
    Scratch scratch;
    std::string path = scratch.Path("three.tif");
    std::string reason;
    ASSERT_TRUE(WriteTiffFile(path.c_str(), pages, &reason)) << reason;
    struct Want { uint32_t width; uint16_t bits, samples, compression; float dpi; };
    const Want wants[] = {{67, 1, 1, COMPRESSION_CCITTFAX4, 300}, {50, 8, 1, COMPRESSION_LZW, 200},
                          {64, 8, 3, COMPRESSION_JPEG, 150}};
    for (int i = 0; i < 3; i++) {
        TiffRead page = ReadTiffPage(path, i);
        EXPECT_EQ(wants[i].width, page.width) << "page " << i + 1;
        EXPECT_EQ(wants[i].bits, page.bits) << "page " << i + 1;
        EXPECT_EQ(wants[i].samples, page.samples) << "page " << i + 1;
        EXPECT_EQ(wants[i].compression, page.compression) << "page " << i + 1;
        EXPECT_EQ(wants[i].dpi, page.dpi) << "page " << i + 1;
    }
    // Page 2 here is pages[1], the grey one, which ReadTiffPage would call directory 1.
    PageForm second;
    ASSERT_TRUE(ReadPageForm(path.c_str(), 2, &second, &reason)) << reason;
    EXPECT_EQ(PixelKind::Grey, second.kind);
    EXPECT_EQ(3, CountFormPages(path.c_str(), &reason));
    // an existing file is never written over
    EXPECT_FALSE(WriteTiffFile(path.c_str(), pages, &reason));
    // Still three pages: the refused write neither truncated the file nor added to it.
    EXPECT_EQ(3, CountFormPages(path.c_str(), &reason));
}

// The page's pixels as libtiff decodes them (RGBA).
std::vector<uint32_t> TiffPixels(const std::string &path, int directory)
{
    // An empty result stands for any failure: the file, the directory, the size tags or the
    // decoding. Callers must rule it out before comparing two results.
    std::vector<uint32_t> pixels;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return pixels;
    uint32_t width = 0, height = 0;
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
        // libtiff fills a buffer the caller provides, one 32-bit value per pixel. The width is
        // widened first so the product is not computed in 32 bits.
        pixels.resize(std::size_t(width) * height);
        // The raster starts at the bottom row by default. That does not matter while both sides of
        // a comparison come from this function.
        if (TIFFReadRGBAImage(tiff, width, height, pixels.data(), 0) != 1) pixels.clear();
    }
    TIFFClose(tiff);
    return pixels;
}

// Each page is first written to a file of its own, which then serves as the reference for the
// joined file. Encoding the JPEG page a second time would be likely to change its pixels and fail
// the comparison.
TEST(TiffWriter, JoinedFilesKeepEveryPagesDataAsItWas)
{
    Bitmap bilevel = imagestest::MakePage(67, 40, 300, [](int x, int y, unsigned char *p) {
        p[0] = p[1] = p[2] = ((x / 5 + y / 3) % 2) ? 255 : 0;
    });
    Bitmap grey = imagestest::MakePage(50, 70, 200, [](int x, int y, unsigned char *p) {
        p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 3 + y);
    });
    Bitmap colour = imagestest::MakePage(64, 40, 150, [](int x, int y, unsigned char *p) {
        p[0] = static_cast<unsigned char>(x * 4);
        p[1] = static_cast<unsigned char>(y * 6);
        p[2] = 128;
    });
    const TiffOutputPage pages[] = {{bilevel.get(), PixelKind::Bilevel, PageCompression::CcittG4, true, 0},
                              {grey.get(), PixelKind::Grey, PageCompression::Lzw, false, 0},
                              {colour.get(), PixelKind::Rgb, PageCompression::Jpeg, false, 70}};
    Scratch scratch;
    std::vector<std::string> parts;
    std::string reason;
    for (int i = 0; i < 3; i++) {
        parts.push_back(scratch.Path("part" + std::to_string(i) + ".tif"));
        ASSERT_TRUE(WriteTiffFile(parts.back().c_str(), {pages[i]}, &reason)) << reason;
    }
    std::string joined = scratch.Path("joined.tif");
    ASSERT_TRUE(JoinTiffFiles(parts, joined.c_str(), &reason)) << reason;
    EXPECT_EQ(3, CountFormPages(joined.c_str(), &reason));
    const uint16_t schemes[] = {COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_JPEG};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(schemes[i], ReadTiffPage(joined, i).compression) << "page " << i + 1;
        std::vector<uint32_t> want = TiffPixels(parts[std::size_t(i)], 0), got = TiffPixels(joined, i);
        // Two failed reads would both be empty and compare equal, so the reference must hold
        // pixels.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(want, got) << "page " << i + 1;
    }
    EXPECT_FALSE(JoinTiffFiles(parts, joined.c_str(), &reason)) << "an existing file is never written over";
    EXPECT_FALSE(JoinTiffFiles({scratch.Path("absent.tif")}, scratch.Path("none.tif").c_str(), &reason));
    // A join that fails on a missing input leaves no output file behind.
    EXPECT_EQ(-1, FileSize(scratch.Path("none.tif")));
}

// Covers the three answers of CopyTiffPage: Done for pages it can carry over, NotPlain for one
// whose data needs more than the copy keeps, and Failed for a page that does not exist.
TEST(TiffCopy, APlainPageIsCopiedAsItIsAndOthersAreLeftToTheWriter)
{
    Bitmap colour = imagestest::MakePage(64, 48, 150, [](int x, int y, unsigned char *p) {
        p[0] = static_cast<unsigned char>(x * 4);
        p[1] = static_cast<unsigned char>(y * 5);
        p[2] = 90;
    });
    Bitmap bilevel = imagestest::MakePage(40, 30, 300, [](int x, int y, unsigned char *p) {
        p[0] = p[1] = p[2] = (x + y) % 3 ? 255 : 0;
    });
    Scratch scratch;
    std::string book = scratch.Path("book.tif"), reason;
    ASSERT_TRUE(WriteTiffFile(book.c_str(),
                              {{bilevel.get(), PixelKind::Bilevel, PageCompression::CcittG4, true, 0},
                               {colour.get(), PixelKind::Rgb, PageCompression::Jpeg, false, 75}},
                              &reason))
        << reason;
    for (int page = 1; page <= 2; page++) {
        std::string copy = scratch.Path("page" + std::to_string(page) + ".tif");
        ASSERT_EQ(TiffCopy::Done, CopyTiffPage(book.c_str(), page, copy.c_str(), &reason)) << reason;
        // CopyTiffPage counts pages from 1 and the two readers from 0, hence page - 1. The copy
        // has a single page, so its directory is 0.
        EXPECT_EQ(RawStrips(book, page - 1), RawStrips(copy, 0)) << "page " << page;
        EXPECT_EQ(TiffPixels(book, page - 1), TiffPixels(copy, 0)) << "page " << page;
    }
    // a page with a predictor: copied with it
    std::string predicted = scratch.Path("predicted.tif");
    TIFF *tiff = TIFFOpen(predicted.c_str(), "w");
    ASSERT_NE(nullptr, tiff);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Set after the compression, because the tag belongs to the LZW codec. The predictor stores
    // differences between neighbours: the row 1, 2, 3 ... 8 is kept as eight ones, and a copy that
    // lost the tag would decode to those ones.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    unsigned char row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TIFFWriteScanline(tiff, row, 0, 0);
    TIFFWriteScanline(tiff, row, 1, 0);
    TIFFClose(tiff);
    ASSERT_EQ(TiffCopy::Done, CopyTiffPage(predicted.c_str(), 1, scratch.Path("kept.tif").c_str(), &reason));
    EXPECT_EQ(TiffPixels(predicted, 0), TiffPixels(scratch.Path("kept.tif"), 0));
    // a palette page: its data alone would decode wrongly, so it is not copied
    std::string palette = scratch.Path("palette.tif");
    tiff = TIFFOpen(palette.c_str(), "w");
    ASSERT_NE(nullptr, tiff);
    // One entry for each of the 256 values an 8-bit sample can take. The same table serves red,
    // green and blue.
    std::vector<uint16_t> map(256, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    TIFFWriteScanline(tiff, row, 0, 0);
    TIFFWriteScanline(tiff, row, 1, 0);
    TIFFClose(tiff);
    // NotPlain is distinct from Failed, so a caller can tell a page that needs re-encoding from
    // one that cannot be read.
    EXPECT_EQ(TiffCopy::NotPlain, CopyTiffPage(palette.c_str(), 1, scratch.Path("no.tif").c_str(), &reason));
    EXPECT_EQ(-1, FileSize(scratch.Path("no.tif")));
    // Joining refuses the palette page as well, and again leaves no file.
    EXPECT_FALSE(JoinTiffFiles({palette}, scratch.Path("joined.tif").c_str(), &reason));
    EXPECT_EQ(-1, FileSize(scratch.Path("joined.tif")));
    // The book has two pages, so page 3 is a failure and not a matter of form.
    EXPECT_EQ(TiffCopy::Failed, CopyTiffPage(book.c_str(), 3, scratch.Path("none.tif").c_str(), &reason));
}

// Decodes a JPEG file to RGB with TurboJPEG.
std::vector<unsigned char> DecodeJpeg(const std::string &path, int *width, int *height)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. A missing file gives an empty vector.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    std::vector<unsigned char> pixels;
    // If the header cannot be parsed, the result is empty and the pixel buffer is never sized from
    // the caller's width and height.
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), width, height, &subsampling, &colourspace) == 0) {
        pixels.resize(std::size_t(*width) * std::size_t(*height) * 3);
        // Fast upsampling repeats chroma samples instead of blending them with neighbours, so a
        // block's pixels do not depend on what lies beside it. A pitch of 0 means rows without
        // padding.
        if (tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), *width, 0, *height, TJPF_RGB,
                          TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0)
            pixels.clear();
    }
    tjDestroy(handle);
    return pixels;
}

// A block turned by a quarter turn is the same coefficients transposed; the
// decoder's integer inverse DCT rounds between its row and column passes,
// so the transposed block's pixels may differ by a level in Y, Cb and Cr.
// Lossless is shown exactly below: four quarter turns give the input's
// pixels bit for bit.
const int MaxIdctRounding = 3;

TEST(JpegTransform, QuarterAndHalfTurnsDecodeToTheInputsPixelsTurned)
{
    // Quarters count clockwise and may be negative: -1 and 3 are the same turn. Partial blocks can
    // stand only at the right and bottom edges. At 65 x 48 a turn by 90 moves the partial right
    // column to the bottom, which is allowed, while 180 would move it to the left, so it is
    // NotWhole.
    struct Case { int width, height, quarters; JpegTurnResult want; };
    // 4:2:0 blocks are 16 x 16: a turn by 90 needs whole rows of them,
    // by 270 whole columns, by 180 both.
    const Case cases[] = {
        {64, 48, 1, JpegTurnResult::Done},     {64, 48, 2, JpegTurnResult::Done},
        {64, 48, -1, JpegTurnResult::Done},    {65, 48, 1, JpegTurnResult::Done},
        {65, 48, 3, JpegTurnResult::NotWhole}, {65, 48, 2, JpegTurnResult::NotWhole},
        {64, 50, 1, JpegTurnResult::NotWhole}, {64, 50, -1, JpegTurnResult::Done},
    };
    Scratch scratch;
    for (const Case &c : cases) {
        Bitmap page = imagestest::MakePage(c.width, c.height, 300, [](int x, int y, unsigned char *p) {
            // Values above 255 wrap in the cast, 300 to 44, which gives hard edges. The channels
            // treat x and y differently, so a mirrored or wrongly turned page does not match.
            p[0] = static_cast<unsigned char>(x * 5 + y);
            p[1] = static_cast<unsigned char>((x ^ y) * 9);
            p[2] = static_cast<unsigned char>(y * 4);
        });
        // The name is built from the case, and the steps after the loop open 64x48q1.jpg by this
        // pattern; change both together.
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "q" + std::to_string(c.quarters);
        std::string input = scratch.Path(name + ".jpg"), output = scratch.Path(name + "-turned.jpg");
        std::string reason;
        JpegEncoding encoding;
        encoding.quality = 85;
        ASSERT_TRUE(WriteJpegFile(page.get(), encoding, input.c_str(), &reason)) << reason;
        JpegTurnResult result = TurnJpegFile(input.c_str(), c.quarters, output.c_str(), &reason);
        ASSERT_EQ(c.want, result) << name << ": " << reason;
        if (result != JpegTurnResult::Done) {
            // A refused turn must not leave a partial output.
            EXPECT_EQ(-1, FileSize(output)) << name;
            continue;
        }
        int w = 0, h = 0, tw = 0, th = 0;
        std::vector<unsigned char> before = DecodeJpeg(input, &w, &h), after = DecodeJpeg(output, &tw, &th);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        // The remainder of a negative number is negative in C++, so 4 is added before reducing
        // again: -1 becomes 3.
        int q = ((c.quarters % 4) + 4) % 4;
        ASSERT_EQ(q == 2 ? w : h, tw) << name;
        long differing = 0;
        for (int y = 0; y < th; y++) {
            for (int x = 0; x < tw; x++) {
                // The source of each output pixel: for 64 x 48 and one quarter, output (0, 0)
                // shows input (0, 47), the bottom left corner.
                int sx = q == 1 ? y : q == 3 ? w - 1 - y : w - 1 - x;
                int sy = q == 1 ? h - 1 - x : q == 3 ? x : h - 1 - y;
                for (int k = 0; k < 3; k++) {
                    // The unsigned bytes are promoted to int before subtracting, so a negative
                    // difference reaches abs intact.
                    int d = std::abs(after[(std::size_t(y) * tw + x) * 3 + k] -
                                     before[(std::size_t(sy) * w + sx) * 3 + k]);
                    differing += d > MaxIdctRounding;
                }
            }
        }
        EXPECT_EQ(0, differing) << name;
    }
    // four quarter turns one after the other: the input's own pixels
    std::string step = scratch.Path("64x48q1.jpg");
    for (int i = 0; i < 4; i++) {
        std::string next = scratch.Path("round" + std::to_string(i) + ".jpg"), reason;
        ASSERT_EQ(JpegTurnResult::Done, TurnJpegFile(step.c_str(), 1, next.c_str(), &reason)) << reason;
        step = next;
    }
    int w = 0, h = 0, rw = 0, rh = 0;
    // No tolerance here: after a full circle the coefficients are back in place, so any loss along
    // the way would show.
    EXPECT_EQ(DecodeJpeg(scratch.Path("64x48q1.jpg"), &w, &h), DecodeJpeg(step, &rw, &rh));
    // no turn: the file's own bytes
    std::string input = scratch.Path("64x48q1.jpg"), copy = scratch.Path("copy.jpg");
    std::string reason;
    // Four quarters reduce to no turn at all, which is compared on file bytes and not on decoded
    // pixels.
    ASSERT_EQ(JpegTurnResult::Done, TurnJpegFile(input.c_str(), 4, copy.c_str(), &reason)) << reason;
    std::ifstream a(input, std::ios::binary), b(copy, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator of the first file.
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)));
}

// Writes a black and white page as PNG, checks the form read from the file, then loads it and
// compares the pixels with the original.
TEST(BilevelPng, OneBitPagesStayOneBit)
{
    Bitmap page = imagestest::MakePage(37, 21, 300, [](int x, int y, unsigned char *p) {
        // Row 0 and column 0 come out black, since the product is 0 there. At 37 pixels a packed
        // row ends in a byte with only five of its bits used.
        p[0] = p[1] = p[2] = (x * y) % 7 == 0 ? 0 : 255;
    });
    Scratch scratch;
    std::string path = scratch.Path("page.png");
    std::string reason;
    ASSERT_TRUE(WriteBilevelPng(page.get(), path.c_str(), &reason)) << reason;
    PageForm form;
    ASSERT_TRUE(ReadPageForm(path.c_str(), 1, &form, &reason)) << reason;
    EXPECT_EQ(PixelKind::Bilevel, form.kind);
    EXPECT_EQ(1, form.bitsPerSample);
    // PNG keeps resolution in whole pixels per metre: 300 dpi becomes 11811, which is 299.9994
    // dpi, so reading back 300 takes rounding.
    EXPECT_EQ(300, form.dpi);
    Bitmap back = Load(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(page->Width(), back->Width());
    // Compares whole rows of RowBytes bytes, so any padding at their ends has to match too.
    EXPECT_EQ(0, std::memcmp(page->Pixels(), back->Pixels(), page->RowBytes() * std::size_t(page->Height())));
}

}  // namespace
