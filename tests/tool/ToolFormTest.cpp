// ToolFormTest.cpp - autorotate keeps the input's form, end to end: the real
// program on real files (pages made by gen-page, stored in the forms under
// test by the project's own writers), read back with libtiff and TurboJPEG.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>
#include <turbojpeg.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/JpegWriter.h"
#include "host/images/OutputForm.h"
#include "host/images/PageForm.h"
#include "host/images/PdfWriter.h"
#include "host/images/TiffWriter.h"
#include "host/images/ImageFiles.h"
#include "tests/tool/ToolProcess.h"
#include "tests/support/TiffStrips.h"

namespace {

using namespace tooltest;

// Stores generated pages in a chosen file form, runs autorotate on them and checks that form,
// pixels and file names come out right. The helpers of ToolForm build on each other: MakePage
// generates an image, Load reads it into a Bitmap, and MakeTiff or MakePdf stores it with a given
// pixel kind and compression. Form reads results with the project's own reader, while ReadTags,
// DecodeJpeg and PdfImageStreams go through libtiff, TurboJPEG and qpdf. A Bitmap owns its buffer
// and releases it through BitmapBuffer::Destroy; lists of TIFF pages hold plain pointers, so the
// bitmaps must outlive the write.
struct BitmapDeleter {
    void operator()(BitmapBuffer *bitmap) const { BitmapBuffer::Destroy(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

// The zeros stay when there is nothing to read: pages is 0 if the file did not open, and the other
// fields are 0 if the directory is not there.
struct TiffTags {
    int pages = 0;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0;
};

// Directories count from 0 here, while Form counts pages from 1.
TiffTags ReadTags(const std::string &path, int directory = 0)
{
    TiffTags tags;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return tags;
    tags.pages = TIFFNumberOfDirectories(tiff);
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) == 1) {
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &tags.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &tags.height);
        // The defaulted call fills in the TIFF default when the tag is absent, so a bilevel file
        // that leaves out its bits per sample still reads as 1. Width and height have no default
        // and are read plainly.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    }
    TIFFClose(tiff);
    return tags;
}

// Returns RGB pixels, three bytes each and row after row, or an empty vector if the header or the
// data cannot be decoded. Callers check for empty before they index.
std::vector<unsigned char> DecodeJpeg(const std::string &path, int *width, int *height)
{
    std::string bytes = ReadFile(path);
    std::vector<unsigned char> pixels;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    if (tjDecompressHeader3(handle, data, bytes.size(), width, height, &subsampling, &colourspace) == 0) {
        // For 1760 x 1280 pixels this is 6,758,400 bytes. The pitch of 0 in the call below means
        // rows without padding, which fits this size.
        pixels.resize(std::size_t(*width) * std::size_t(*height) * 3);
        // The accurate DCT keeps rounding small, and fast upsampling repeats colour samples
        // without blending neighbours. Both matter when a picture is compared with its turned
        // copy.
        if (tjDecompress2(handle, data, bytes.size(), pixels.data(), *width, 0, *height, TJPF_RGB,
                          TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0)
            pixels.clear();
    }
    tjDestroy(handle);
    return pixels;
}

// The raw (still encoded) data of the single image of each page.
std::vector<std::string> PdfImageStreams(const std::string &path)
{
    std::vector<std::string> streams;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::map<std::string, QPDFObjectHandle> images = page.getImages();
        // A page without exactly one image gives an empty entry, so entry i still belongs to page
        // i + 1.
        if (images.size() != 1) {
            streams.emplace_back();
            continue;
        }
        // Raw means before any filter is undone: equal bytes show that the image was copied and
        // not decoded and compressed again.
        std::shared_ptr<Buffer> raw = images.begin()->second.getRawStreamData();
        streams.emplace_back(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
    }
    return streams;
}

// Each test makes its own pages in a new work folder, so nothing is shared between tests and the
// folder listings are exact.
class ToolForm : public ::testing::Test {
protected:
    // A page from gen-page (150 dpi) saved as name; its format by extension.
    void MakePage(const std::string &name, std::vector<std::string> extra, const char *size = "1240x1754")
    {
        // The default size is A4 at 150 dpi: 210 mm is 8.27 inches, or 1240 pixels, and 297 mm is
        // 1754.
        std::vector<std::string> argv = {BuildProgram("gen-page"), "--size", size, "--dpi", "150", "-o", work_ / name};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Finished made = RunProgram(argv, work_.Path());
        ASSERT_EQ(0, made.exitCode) << made.err;
    }
    Bitmap Load(const std::string &name)
    {
        std::string error;
        ImageInfo info;
        // The Bitmap takes over the loaded buffer. A failed load is recorded but does not stop the
        // test, so callers assert on the result before using it.
        Bitmap page(LoadImageFile((work_ / name).c_str(), ImageLoadOptions{}, &info, &error));
        EXPECT_TRUE(page) << error;
        return page;
    }
    // A gen-page page stored as a TIFF of one page in the given form.
    void MakeTiff(const std::string &name, std::vector<std::string> extra, PixelKind kind, PageCompression compression)
    {
        // The generated page stays in the folder under a double extension, such as g4.tif.png. A
        // test that lists its folder has to count it.
        MakePage(name + ".png", extra);
        Bitmap page = Load(name + ".png");
        ASSERT_TRUE(page);
        // The last value is the JPEG quality, 80, which EachFormatKeepsItsForm expects to find
        // again. The entry borrows the bitmap, which lives until the file is written.
        TiffOutputPage tiffPage{page.get(), kind, compression, true, 80};
        std::string reason;
        ASSERT_TRUE(WriteTiffFile((work_ / name).c_str(), {tiffPage}, &reason)) << reason;
    }
    Finished Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), BuildProgram("autorotate"));
        return RunProgram(args, work_.Path());
    }
    // Pages count from 1. If reading fails, the test is marked as failed and the caller gets a
    // form with its initial values.
    PageForm Form(const std::string &name, int page = 1)
    {
        PageForm form;
        std::string error;
        EXPECT_TRUE(ReadPageForm((work_ / name).c_str(), page, &form, &error)) << error;
        return form;
    }
    long Size(const std::string &name) { return static_cast<long>(ReadFile(work_ / name).size()); }
    // A PDF of the gen-page pages, each page one image in the kind and
    // compression given, at 150 dpi.
    void MakePdf(const std::string &name, const std::vector<std::pair<std::string, OutputForm>> &pages)
    {
        std::vector<std::string> parts;
        // Each page is first written as a PDF of its own, then the parts are joined in the order
        // given.
        for (const auto &page : pages) {
            Bitmap bitmap = Load(page.first);
            ASSERT_TRUE(bitmap);
            PdfImage image;
            // The part is named after its image, as in a.png.part.pdf, so one image cannot be used
            // twice in a call without the parts sharing a name.
            std::string reason, part = work_ / (page.first + ".part.pdf");
            ASSERT_TRUE(EncodePdfImage(bitmap.get(), page.second, (part + ".g4").c_str(), &image, &reason)) << reason;
            ASSERT_TRUE(WritePdfPage(part.c_str(), image, 150, &reason)) << reason;
            parts.push_back(part);
        }
        std::string reason;
        ASSERT_TRUE(JoinPdfFiles(parts, (work_ / name).c_str(), &reason)) << reason;
        // The parts go away once they are joined, because tests compare the whole folder listing
        // afterwards.
        for (const std::string &part : parts) unlink(part.c_str());
    }
    // The quality is set for each form alike, though it has a meaning just for JPEG pages.
    static OutputForm Stored(PixelKind kind, PageCompression compression)
    {
        OutputForm form;
        form.format = "pdf";
        form.kind = kind;
        form.compression = compression;
        form.jpeg.quality = 85;
        return form;
    }

    TempFolder work_;
};

TEST_F(ToolForm, EachFormatKeepsItsForm)
{
    // The first three inputs are the TIFF forms, each with a skew so that deskew has to rewrite
    // the page and cannot simply copy it.
    MakeTiff("g4.tif", {"--bilevel", "--skew", "2"}, PixelKind::Bilevel, PageCompression::CcittG4);
    MakeTiff("lzw.tif", {"--grey", "--skew", "1.5"}, PixelKind::Grey, PageCompression::Lzw);
    MakeTiff("jpeg.tif", {"--skew", "-2", "--noise", "0.3"}, PixelKind::Rgb, PageCompression::Jpeg);
    MakePage("bilevel.png", {"--bilevel", "--skew", "2"});
    MakePage("grey.png", {"--grey", "--skew", "2.5"});  // written from grey pixels
    MakePage("photo.png", {"--skew", "-1.5"});
    {
        Bitmap page = Load("photo.png");
        JpegEncoding encoding;
        // The quality is chosen here and not passed to the tool, which has to work it out from the
        // file to give 70 back.
        encoding.quality = 70;
        std::string reason;
        ASSERT_TRUE(WriteJpegFile(page.get(), encoding, (work_ / "q70.jpg").c_str(), &reason)) << reason;
    }
    // The expected form of the output, not of the input: jpeg.tif is stored as Rgb and comes back
    // as Grey, with compression and quality kept. Quality 0 goes with the forms that are not JPEG.
    const struct {
        const char *input, *output;
        PixelKind kind;
        int bits;
        PageCompression compression;
        int quality;
    } cases[] = {
        {"g4.tif", "g4-deskewed.tif", PixelKind::Bilevel, 1, PageCompression::CcittG4, 0},
        {"lzw.tif", "lzw-deskewed.tif", PixelKind::Grey, 8, PageCompression::Lzw, 0},
        {"jpeg.tif", "jpeg-deskewed.tif", PixelKind::Grey, 8, PageCompression::Jpeg, 80},
        {"bilevel.png", "bilevel-deskewed.png", PixelKind::Bilevel, 1, PageCompression::Deflate, 0},
        {"grey.png", "grey-deskewed.png", PixelKind::Grey, 8, PageCompression::Deflate, 0},
        {"q70.jpg", "q70-deskewed.jpg", PixelKind::Grey, 8, PageCompression::Jpeg, 70},
    };
    for (const auto &c : cases) {
        Finished run = Tool({"deskew", c.input});
        ASSERT_EQ(0, run.exitCode) << c.input << ": " << run.err;
        PageForm in = Form(c.input), out = Form(c.output);
        EXPECT_EQ(c.kind, out.kind) << c.output;
        EXPECT_EQ(c.bits, out.bitsPerSample) << c.output;
        EXPECT_EQ(c.compression, out.compression) << c.output;
        EXPECT_EQ(c.quality, out.jpegQuality) << c.output;
        EXPECT_EQ(150, out.dpi) << c.output;
        // Straightening without --keep-size must widen the page, which also shows that the file
        // was not just copied.
        EXPECT_GT(out.width, in.width) << c.output << " was straightened onto a larger canvas";
        // The output may be at most half as large again as the input. An output stored with a much
        // weaker compression would go over that even if the picture were right.
        EXPECT_LT(Size(c.output), Size(c.input) * 3 / 2) << c.output;
    }
    // G4 read back with libtiff itself
    TiffTags g4 = ReadTags(work_ / "g4-deskewed.tif");
    // These tags come from libtiff, so a mistake shared by the project's writer and reader would
    // still show.
    EXPECT_EQ(1, g4.bits);
    EXPECT_EQ(1, g4.samples);
    EXPECT_EQ(COMPRESSION_CCITTFAX4, g4.compression);
    // --jpeg-quality overrides the estimate
    Finished chosen = Tool({"deskew", "q70.jpg", "--jpeg-quality", "40", "-o", "q40.jpg"});
    ASSERT_EQ(0, chosen.exitCode) << chosen.err;
    // The input was estimated at 70, so 40 can come only from the option.
    EXPECT_EQ(40, Form("q40.jpg").jpegQuality);
}

TEST_F(ToolForm, JpegQuarterTurnDecodesToTheInputsPixelsTurned)
{
    // 1760 x 1280 turned back by -90: whole 16-pixel blocks across, lossless
    MakePage("whole.jpg", {"--turn", "1"}, "1280x1760");
    // 1754 x 1240: the right edge is not whole blocks, the turn is re-encoded
    MakePage("partial.jpg", {"--turn", "1"});
    // Both files go through one run with the log at WARN, so the log tells which of them could not
    // be turned without loss.
    Finished run = Tool({"orient", "whole.jpg", "partial.jpg", "--log", "log.txt", "--log-level", "WARN"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    int w = 0, h = 0, tw = 0, th = 0;
    std::vector<unsigned char> before = DecodeJpeg(work_ / "whole.jpg", &w, &h);
    std::vector<unsigned char> after = DecodeJpeg(work_ / "whole-oriented.jpg", &tw, &th);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    // A quarter turn swaps the sides: 1760 x 1280 becomes 1280 x 1760. The loops below rely on
    // this for their indices.
    ASSERT_EQ(h, tw);
    ASSERT_EQ(w, th);
    // turned counter-clockwise: output (x, y) shows input (w-1-y, x); the
    // decoder's inverse DCT rounds a transposed block by up to a level per
    // component, never more
    long far = 0;
    // Counts the colour components that are more than 3 levels off. For example, output (0, 0) is
    // compared with input (1759, 0), the top right corner, and output (0, 1759) with input (0, 0).
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
            for (int k = 0; k < 3; k++)
                far += std::abs(after[(std::size_t(y) * tw + x) * 3 + k] -
                                before[(std::size_t(x) * w + (w - 1 - y)) * 3 + k]) > 3;
    // A page that had been decoded and compressed again would be likely to leave some components
    // beyond the limit.
    EXPECT_EQ(0, far);
    std::string log = ReadFile(work_ / "log.txt");
    EXPECT_NE(std::string::npos, log.find("partial.jpg page 1: its size is not a whole number of JPEG blocks")) << log;
    // The lossless turn must not log a warning. It ran beside the other file, so its silence is
    // not due to the log level.
    EXPECT_EQ(std::string::npos, log.find("whole.jpg page 1")) << log;
}

TEST_F(ToolForm, KeepSizeKeepsTheSizeAndFillPaintsTheNewArea)
{
    MakePage("page.png", {"--skew", "3"});
    // The same page without --keep-size is the yardstick: it has to grow, or an unchanged size
    // below would prove nothing.
    ASSERT_EQ(0, Tool({"deskew", "page.png", "-o", "grown.png"}).exitCode);
    Finished kept = Tool({"deskew", "page.png", "--keep-size", "--fill", "#808080", "-o", "kept.png"});
    ASSERT_EQ(0, kept.exitCode) << kept.err;
    PageForm in = Form("page.png"), grown = Form("grown.png"), same = Form("kept.png");
    EXPECT_GT(grown.width, in.width);
    EXPECT_EQ(in.width, same.width);
    EXPECT_EQ(in.height, same.height);
    // a quarter turn keeps the turned size
    MakePage("turned.png", {"--turn", "1"});
    ASSERT_EQ(0, Tool({"orient", "turned.png", "--keep-size", "-o", "upright.png"}).exitCode);
    // The turned page is 1754 wide and 1240 high, so the upright one must be 1240 wide.
    EXPECT_EQ(Form("turned.png").height, Form("upright.png").width);
    // the corner of the grown canvas is new area: white by default, the fill when asked
    Finished filled = Tool({"deskew", "page.png", "--fill", "#808080", "-o", "filled.png"});
    ASSERT_EQ(0, filled.exitCode) << filled.err;
    Bitmap white = Load("grown.png"), grey = Load("filled.png");
    ASSERT_TRUE(white && grey);
    // The first byte belongs to the top left pixel, which lies outside the tilted page once the
    // canvas has grown.
    EXPECT_EQ(255, white->Pixels()[0]);
    // The fill #808080 is 128 in each channel.
    EXPECT_EQ(128, grey->Pixels()[0]);
    // Five hex digits are not a colour, and a bad option value is a command line error, code 2.
    EXPECT_EQ(2, Tool({"deskew", "page.png", "--fill", "#80808", "-o", "bad.png"}).exitCode);
    // auto: the paper's own colour, read from the page's border
    Bitmap cream = Load("page.png");
    ASSERT_TRUE(cream);
    // Goes through the buffer in steps of three bytes, one RGB pixel each, straight across the row
    // ends. That needs rows whose length is a multiple of 3, as 1240 pixels give with 3720 bytes.
    for (std::size_t i = 0; i < cream->RowBytes() * std::size_t(cream->Height()); i += 3) {
        unsigned char *p = cream->Pixels() + i;
        // Only pure white becomes cream, so ink and the soft edges around it keep their values.
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) p[0] = 240, p[1] = 230, p[2] = 200;
    }
    std::string reason;
    ASSERT_TRUE(SaveImageFile(cream.get(), (work_ / "cream.png").c_str(), &reason)) << reason;
    Finished automatic = Tool({"deskew", "cream.png", "--fill", "auto", "-o", "cream-straight.png"});
    ASSERT_EQ(0, automatic.exitCode) << automatic.err;
    Bitmap straight = Load("cream-straight.png");
    ASSERT_TRUE(straight);
    const unsigned char *corner = straight->Pixels();
    // The corner must have the exact paper colour: with the default fill it would be 255 in each
    // channel.
    EXPECT_EQ(240, corner[0]);
    EXPECT_EQ(230, corner[1]);
    EXPECT_EQ(200, corner[2]);
}

TEST_F(ToolForm, APageFixedTwiceIsUnchangedTheSecondTime)
{
    // skews the plug-in measures within its known precision (see the README's limits)
    MakePage("rgb.png", {"--skew", "-1.5", "--turn", "2"});
    MakeTiff("g4.tif", {"--bilevel", "--skew", "-2"}, PixelKind::Bilevel, PageCompression::CcittG4);
    MakePage("photo.jpg", {"--skew", "1.8"});
    for (const char *name : {"rgb.png", "g4.tif", "photo.jpg"}) {
        // Takes the name from its last dot on, so g4.tif gives once.tif and twice.tif and the
        // format stays the same through both runs.
        std::string extension = std::strrchr(name, '.');
        std::string once = std::string("once") + extension, twice = std::string("twice") + extension;
        Finished first = Tool({"fix", name, "-o", once});
        ASSERT_EQ(0, first.exitCode) << name << ": " << first.err;
        Finished second = Tool({"fix", once, "-o", twice});
        ASSERT_EQ(0, second.exitCode) << name << ": " << second.err;
        // Whole files are compared, so even a lossy format has to come through the second run
        // without new compression. The result is kept in a bool so that a failure does not print
        // both files.
        bool same = ReadFile(work_ / once) == ReadFile(work_ / twice);
        EXPECT_TRUE(same) << name << ": " << second.out;
    }
}

TEST_F(ToolForm, MultiPageTiffGivesOneMultiPageTiff)
{
    // The three pages differ in seed, turn and pixel kind, so a page that lands in the wrong place
    // can be told from its neighbours.
    MakePage("a.png", {"--bilevel", "--skew", "2", "--seed", "3"});
    MakePage("b.png", {"--grey", "--turn", "2", "--skew", "-1", "--seed", "4"});
    MakePage("c.png", {"--turn", "1", "--skew", "1.5", "--seed", "5"});
    Bitmap a = Load("a.png"), b = Load("b.png"), c = Load("c.png");
    ASSERT_TRUE(a && b && c);
    // The entries point into a, b and c, which stay alive to the end of the test. The last value
    // is the JPEG quality and is 0 where there is no JPEG.
    std::vector<TiffOutputPage> pages = {{a.get(), PixelKind::Bilevel, PageCompression::CcittG4, true, 0},
                                   {b.get(), PixelKind::Grey, PageCompression::Lzw, true, 0},
                                   {c.get(), PixelKind::Rgb, PageCompression::Jpeg, true, 85}};
    std::string reason;
    ASSERT_TRUE(WriteTiffFile((work_ / "book.tif").c_str(), pages, &reason)) << reason;
    // Three workers may finish the pages in any order, yet the file must hold them in the order of
    // the input.
    Finished run = Tool({"fix", "book.tif", "-j", "3"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // Each page has its own compression, so this list checks the order of the pages along with
    // their form.
    const uint16_t schemes[] = {COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_JPEG};
    for (int i = 0; i < 3; i++) {
        TiffTags tags = ReadTags(work_ / "book-fixed.tif", i);
        EXPECT_EQ(3, tags.pages);
        EXPECT_EQ(schemes[i], tags.compression) << "page " << i + 1;
        // The first page stays bilevel with 1 bit, the grey and the JPEG page have 8 bits per
        // sample.
        EXPECT_EQ(i == 0 ? 1 : 8, tags.bits) << "page " << i + 1;
    }
    // every page comes back upright and straight
    Finished measured = Tool({"measure", "book-fixed.tif"});
    ASSERT_EQ(0, measured.exitCode) << measured.err;
    EXPECT_EQ(3, CountLines(measured.out)) << measured.out;
    // Walks from one "turn " to the next. The number starts five characters further on, the length
    // of the search text, and at++ steps past the match so that it is not found again.
    for (std::size_t at = 0; (at = measured.out.find("turn ", at)) != std::string::npos; at++) {
        EXPECT_EQ(0, std::atof(measured.out.c_str() + at + 5)) << measured.out;
        // The search starts at the current turn, so the skew found is the one that follows it on
        // the page's line.
        std::size_t skew = measured.out.find("skew ", at);
        ASSERT_NE(std::string::npos, skew);
        EXPECT_LT(std::fabs(std::atof(measured.out.c_str() + skew + 5)), 0.5) << measured.out;
    }
    // nothing else is left beside it: no parts, no temporaries
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.png", "book-fixed.tif", "book.tif", "c.png"}), ListFolder(work_.Path()));
    // fixed again: nothing to correct, every page's compressed data is copied as it is
    Finished twice = Tool({"fix", "book-fixed.tif", "-o", "again/"});
    ASSERT_EQ(0, twice.exitCode) << twice.err;
    for (int i = 0; i < 3; i++) {
        // The compressed strips are compared and not the whole files, so the test asks for
        // unchanged image data without fixing the rest of the file's layout.
        bool same = RawStrips(work_ / "book-fixed.tif", i) == RawStrips(work_ / "again/book-fixed.tif", i);
        EXPECT_TRUE(same) << "page " << i + 1 << ": " << twice.out;
    }
    // --split keeps one file a page
    Finished split = Tool({"fix", "book.tif", "--split", "-o", "pages/"});
    ASSERT_EQ(0, split.exitCode) << split.err;
    EXPECT_EQ((std::vector<std::string>{"book-p0001.tif", "book-p0002.tif", "book-p0003.tif"}),
              ListFolder(work_ / "pages"));
    // an existing output is named, and nothing is written
    Finished again = Tool({"fix", "book.tif"});
    // The first run's book-fixed.tif is still there, and without --force a second run must fail on
    // it.
    EXPECT_EQ(1, again.exitCode);
    EXPECT_NE(std::string::npos, again.err.find("book-fixed.tif exists")) << again.err;
    // --skip-existing: the whole file is there, every page is skipped
    std::string before = ReadFile(work_ / "book-fixed.tif");
    // The same command as before now succeeds: the option turns an existing output from an error
    // into a skip, with one line for each of the three pages.
    Finished resumed = Tool({"fix", "book.tif", "--skip-existing"});
    EXPECT_EQ(0, resumed.exitCode) << resumed.err;
    EXPECT_EQ(3, CountLines(resumed.out)) << resumed.out;
    EXPECT_NE(std::string::npos, resumed.out.find("skipped")) << resumed.out;
    // Skipping must not rewrite the file, not even with equal pages in another layout.
    EXPECT_TRUE(before == ReadFile(work_ / "book-fixed.tif"));
}

TEST_F(ToolForm, JsonGivesEachPagesDpiAndWhetherItWasGuessed)
{
    MakePage("known.png", {"--bilevel"});
    Bitmap page = Load("known.png");
    ASSERT_TRUE(page);
    // Clears the resolution before saving, so the file has the same pixels as known.png but no dpi
    // to read.
    page->SetResolution(0);
    std::string reason;
    ASSERT_TRUE(WriteBilevelPng(page.get(), (work_ / "unknown.png").c_str(), &reason)) << reason;
    // Makes sure that the input really lacks a resolution; otherwise the guess below would not be
    // tested.
    EXPECT_EQ(0, Form("unknown.png").dpi);
    Finished run = Tool({"measure", "--json", "known.png", "unknown.png"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // The end of the first line. The search for the guessed value starts here, so it can match
    // just the line of unknown.png.
    std::size_t second = run.out.find('\n');
    ASSERT_NE(std::string::npos, second);
    // The closing brace is part of the text, so these two fields must end the object.
    EXPECT_NE(std::string::npos, run.out.find("\"dpi\":150,\"dpi_guessed\":false}")) << run.out;
    // 1240 x 1754 pixels make an A4 page at 150 dpi
    EXPECT_NE(std::string::npos, run.out.find("\"dpi\":150,\"dpi_guessed\":true}", second)) << run.out;
    Finished forced = Tool({"measure", "--json", "--dpi", "200", "unknown.png"});
    // A value given with --dpi is used as it is and is not reported as guessed, although the file
    // has none.
    EXPECT_NE(std::string::npos, forced.out.find("\"dpi\":200,\"dpi_guessed\":false}")) << forced.out;
}

TEST_F(ToolForm, MultiPagePdfGivesOnePdfOfUprightStraightPages)
{
    MakePage("a.png", {"--bilevel", "--skew", "2", "--seed", "3"});
    MakePage("b.png", {"--turn", "2", "--seed", "4"});
    MakePage("c.png", {"--grey", "--turn", "1", "--skew", "1.5", "--seed", "5"});
    // One page for each compression, so the joined file has to keep three different forms apart.
    MakePdf("three.pdf", {{"a.png", Stored(PixelKind::Bilevel, PageCompression::CcittG4)},
                          {"b.png", Stored(PixelKind::Rgb, PageCompression::Jpeg)},
                          {"c.png", Stored(PixelKind::Grey, PageCompression::Deflate)}});
    Finished run = Tool({"fix", "three.pdf", "-j", "3"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::string reason;
    EXPECT_EQ(3, CountFormPages((work_ / "three-fixed.pdf").c_str(), &reason)) << reason;
    // Indexed from 0 while Form counts pages from 1, hence the page - 1 below.
    const PageCompression stored[] = {PageCompression::CcittG4, PageCompression::Jpeg, PageCompression::Deflate};
    for (int page = 1; page <= 3; page++) {
        PageForm form = Form("three-fixed.pdf", page);
        // The page must still be one image and nothing else for its stored form to be read at all
        // from a single stream.
        EXPECT_TRUE(form.pdfSingleImage) << "page " << page;
        EXPECT_EQ(stored[page - 1], form.compression) << "page " << page;
        EXPECT_EQ(150, form.dpi) << "page " << page;
    }
    // poppler, not our reader, says how the images are stored
    Finished listed = RunProgram({"/usr/bin/pdfimages", "-list", work_ / "three-fixed.pdf"}, work_.Path());
    ASSERT_EQ(0, listed.exitCode) << listed.err;
    // pdfimages has the words ccitt and jpeg for these two encodings. Deflate has no word of its
    // own there, so that page is checked through Form alone.
    EXPECT_NE(std::string::npos, listed.out.find("ccitt")) << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("jpeg")) << listed.out;
    // every page comes back upright and straight
    Finished measured = Tool({"measure", "three-fixed.pdf"});
    ASSERT_EQ(0, measured.exitCode) << measured.err;
    EXPECT_EQ(3, CountLines(measured.out)) << measured.out;
    // The same walk as for the TIFF: each turn must be 0 and the skew after it less than half a
    // degree either way.
    for (std::size_t at = 0; (at = measured.out.find("turn ", at)) != std::string::npos; at++) {
        EXPECT_EQ(0, std::atof(measured.out.c_str() + at + 5)) << measured.out;
        std::size_t skew = measured.out.find("skew ", at);
        ASSERT_NE(std::string::npos, skew);
        EXPECT_LT(std::fabs(std::atof(measured.out.c_str() + skew + 5)), 0.5) << measured.out;
    }
    // fixed again: nothing to correct, every page's image stream is kept untouched
    Finished again = Tool({"fix", "three-fixed.pdf"});
    ASSERT_EQ(0, again.exitCode) << again.err;
    // Compares the images page by page and not the PDF files, whose other objects may be numbered
    // or dated anew.
    EXPECT_TRUE(PdfImageStreams(work_ / "three-fixed.pdf") == PdfImageStreams(work_ / "three-fixed-fixed.pdf"));
    // The second run adds its own suffix to the first one's, and MakePdf's parts must be gone.
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.png", "c.png", "three-fixed-fixed.pdf", "three-fixed.pdf",
                                        "three.pdf"}),
              ListFolder(work_.Path()));
}

TEST_F(ToolForm, AnInterruptedMultiPageFileLeavesNothingBehind)
{
    MakePage("a.png", {"--skew", "2", "--seed", "3"});
    Bitmap a = Load("a.png");
    ASSERT_TRUE(a);
    // Eight entries share one bitmap, which gives a long enough job without generating eight
    // pages.
    std::vector<TiffOutputPage> pages(8, TiffOutputPage{a.get(), PixelKind::Grey, PageCompression::Deflate, true, 0});
    std::string reason;
    ASSERT_TRUE(WriteTiffFile((work_ / "book.tif").c_str(), pages, &reason)) << reason;
    // One worker and one file keep the pages in sequence, so after the first is reported there are
    // still others to do.
    Child child({BuildProgram("autorotate"), "deskew", "-j", "1", "book.tif"}, work_.Path());
    // Waiting for a finished page matters here: by then a part of the output may exist that the
    // interrupt has to clean up.
    ASSERT_TRUE(child.WaitForLines(1, 60)) << "no page finished";
    kill(child.Pid(), SIGINT);
    Finished done = child.Finish(60);
    // The interrupted run reports 128 plus SIGINT's number 2, the same code as in the tests of
    // single pages.
    EXPECT_EQ(130, done.exitCode) << done.err;
    // no half-made file under the output's name, and no parts or temporaries
    EXPECT_EQ((std::vector<std::string>{"a.png", "book.tif"}), ListFolder(work_.Path())) << done.err;
}

TEST_F(ToolForm, APdfPagesTextLayerAndAnnotationsAreNamedAsNotCarriedOver)
{
    MakePage("a.png", {"--bilevel", "--skew", "2"});
    MakePdf("plain.pdf", {{"a.png", Stored(PixelKind::Bilevel, PageCompression::CcittG4)}});
    {
        QPDF pdf;
        // The plain PDF is opened, given extra objects and saved under another name, so plain.pdf
        // remains for the comparison at the end.
        pdf.processFile((work_ / "plain.pdf").c_str());
        QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
        QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        // A font in the page's resources is enough to stand for a text layer here; no text is
        // drawn on the page.
        page.getObjectHandle().getKey("/Resources").replaceKey("/Font", fonts);
        page.getObjectHandle().replaceKey(
            "/Annots", QPDFObjectHandle::parse("[ << /Type /Annot /Subtype /Text /Rect [0 0 10 10] >> ]"));
        std::string layered = work_ / "layered.pdf";  // the writer keeps the name's pointer
        QPDFWriter writer(pdf, layered.c_str());
        // The file is written and closed within this block, before the tool opens it.
        writer.write();
    }
    Finished run = Tool({"deskew", "layered.pdf"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // Losing these parts is reported by name but does not fail the run, which still ends with 0.
    EXPECT_NE(std::string::npos, run.err.find("text layer and annotations are not carried over")) << run.err;
    // The image's own compression has to survive even though the rest of the page is left behind.
    EXPECT_EQ(PageCompression::CcittG4, Form("layered-deskewed.pdf").compression);
    Finished plain = Tool({"deskew", "plain.pdf"});
    ASSERT_EQ(0, plain.exitCode) << plain.err;
    // The same page without font and annotation must not bring the message, so it is not simply
    // printed for any PDF.
    EXPECT_EQ(std::string::npos, plain.err.find("not carried over")) << plain.err;
}

}  // namespace
