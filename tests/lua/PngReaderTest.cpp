// PngReaderTest.cpp - our PNG reader against libvips': it takes exactly the
// plain, whole files, and a load of any file, plain or not, gives what a
// load through libvips alone gives.
#include "host/images/PngReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <vips/vips.h>
#include <zlib.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/lua/LuaTestSupport.h"
#include "tests/lua/PngTestSupport.h"

namespace {

// Samples of a page: text-like blocks with noise, so that libpng's adaptive
// filtering picks every filter somewhere.
std::vector<unsigned char> PageSamples(int width, int height, int bands)
{
    // Samples are interleaved and rows follow each other without padding. The cast comes first so
    // that the product is computed in std::size_t, not int.
    std::vector<unsigned char> samples(std::size_t(width) * height * bands);
    // A fixed seed gives the same page on each run.
    uint32_t state = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b) {
                // The unsigned arithmetic wraps modulo 2^32 by definition. The top four bits are
                // used below as noise from 0 to 15.
                state = state * 1664525u + 1013904223u;
                const int ink = ((x / 5 + y / 3) % 4 == 0) ? 30 : 230;
                // Blocks of 5 x 3 pixels are dark in one of four steps. Band 0 stays within 22 to
                // 37 or 222 to 237, while band 2 can reach 230 + 45 - 8 + 16 = 283, which is why
                // the value is clamped.
                const int value = ink + static_cast<int>(state >> 28) * (b + 1) - 8 + (x * b) % 17;
                samples[(std::size_t(y) * width + x) * bands + b] =
                    static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
    return samples;
}

// The defaults describe a plain file, 8-bit RGB without interlacing or palette, so a test sets
// just the fields that matter to it.
struct SaveOptions {
    int bands = 3;
    VipsForeignPngFilter filter = VIPS_FOREIGN_PNG_FILTER_ALL;
    int bitdepth = 8;
    bool interlace = false;
    bool palette = false;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this function but not the
// calling test.
void WritePng(const std::string &path, int width, int height, const SaveOptions &o)
{
    std::vector<unsigned char> samples = PageSamples(width, height, o.bands);
    VipsImage *image = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height, o.bands,
                                                       VIPS_FORMAT_UCHAR);
    ASSERT_NE(nullptr, image);
    VipsImage *typed = nullptr;
    VipsInterpretation kind = o.bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    // libvips counts resolution in pixels per millimetre, so 300 dpi is 300 / 25.4, about 11.81.
    ASSERT_EQ(0, vips_copy(image, &typed, "interpretation", kind, "xres", 300 / 25.4, "yres", 300 / 25.4, NULL));
    g_object_unref(image);
    // The shift moves the 8-bit values up into the 16-bit range; without it they would stay at 255
    // or below and look almost black. The save call is not given this depth, which comes from the
    // image itself.
    if (o.bitdepth == 16) {
        VipsImage *wide = nullptr, *labelled = nullptr;
        ASSERT_EQ(0, vips_cast(typed, &wide, VIPS_FORMAT_USHORT, "shift", TRUE, NULL));
        g_object_unref(typed);
        ASSERT_EQ(0, vips_copy(wide, &labelled, "interpretation", VIPS_INTERPRETATION_RGB16, NULL));
        g_object_unref(wide);
        typed = labelled;
    }
    // Below 8 bits the depth is passed on and interlace and palette are ignored, so those options
    // cannot be combined with it.
    const bool fewBits = o.bitdepth < 8;
    int failed = fewBits ? vips_pngsave(typed, path.c_str(), "filter", o.filter, "bitdepth", o.bitdepth, NULL)
                         : vips_pngsave(typed, path.c_str(), "filter", o.filter, "interlace", o.interlace ? TRUE : FALSE,
                                        "palette", o.palette ? TRUE : FALSE, NULL);
    g_object_unref(typed);
    ASSERT_EQ(0, failed) << vips_error_buffer();
}

// Whether our reader takes the file (on a bitmap of the file's size).
bool Taken(const std::string &path)
{
    // A header that cannot be read also counts as not taken, so false does not tell which of the
    // two steps refused the file.
    std::string error;
    ImageInfo info;
    if (!ReadImageInfo(path.c_str(), ImageLoadOptions(), &info, &error)) return false;
    Bitmap bitmap(BitmapBuffer::Create(info.width, info.height, 0));
    return ReadPlainPng(path.c_str(), bitmap.get());
}

// The default load and the load through libvips alone agree.
void ExpectSameAsLibvips(const std::string &path)
{
    ImageLoadOptions ours, theirs;
    // The sole difference between the two loads, so a mismatch points to our reader.
    theirs.ownPngReader = false;
    ImageInfo oursInfo, theirsInfo;
    std::string oursError, theirsError;
    Bitmap a(LoadImageFile(path.c_str(), ours, &oursInfo, &oursError));
    Bitmap b(LoadImageFile(path.c_str(), theirs, &theirsInfo, &theirsError));
    // Both loads must succeed or both fail. When both fail, the same error text is full agreement
    // and there are no pixels to compare.
    ASSERT_EQ(b == nullptr, a == nullptr) << oursError << " / " << theirsError;
    EXPECT_EQ(theirsError, oursError);
    if (a == nullptr) return;
    EXPECT_EQ(theirsInfo.dpi, oursInfo.dpi);
    EXPECT_EQ(b->Resolution(), a->Resolution());
    // Sizes are asserted, not just expected, because the memcmp below would read past the smaller
    // bitmap if they differed.
    ASSERT_EQ(b->Width(), a->Width());
    ASSERT_EQ(b->Height(), a->Height());
    // Compares whole rows, so any padding bytes at their ends must match too.
    EXPECT_EQ(0, std::memcmp(a->Pixels(), b->Pixels(), a->RowBytes() * std::size_t(a->Height())));
}

TEST(PngReader, PlainFilesGiveLibvipsPixelsWithEveryFilter)
{
    struct Kind {
        const char *name;
        int bands, bitdepth;
    };
    // Bilevel is one band saved at 1 bit. At width 13 its rows take two bytes with three bits
    // unused, and at 2001 they take 251 bytes with seven unused.
    const Kind kinds[] = {{"rgb", 3, 8}, {"grey", 1, 8}, {"bilevel", 1, 1}};
    const VipsForeignPngFilter filters[] = {VIPS_FOREIGN_PNG_FILTER_NONE, VIPS_FOREIGN_PNG_FILTER_SUB,
                                            VIPS_FOREIGN_PNG_FILTER_UP, VIPS_FOREIGN_PNG_FILTER_AVG,
                                            VIPS_FOREIGN_PNG_FILTER_PAETH, VIPS_FOREIGN_PNG_FILTER_ALL};
    // Odd widths: 1-bit rows end inside a byte.
    const int sizes[][2] = {{1, 1}, {13, 7}, {257, 33}, {2001, 120}};
    ScratchDir dir;
    for (const Kind &kind : kinds)
        for (VipsForeignPngFilter filter : filters)
            for (const auto &size : sizes) {
                SCOPED_TRACE(std::string(kind.name) + " filter " + std::to_string(int(filter)) + " " +
                             std::to_string(size[0]) + "x" + std::to_string(size[1]));
                SaveOptions o;
                o.bands = kind.bands;
                o.bitdepth = kind.bitdepth;
                o.filter = filter;
                const std::string path = dir / "plain.png";
                WritePng(path, size[0], size[1], o);
                // Checked apart from the pixels: if our reader refused the file, the load could
                // fall back to libvips and the comparison would still pass.
                EXPECT_TRUE(Taken(path));
                ExpectSameAsLibvips(path);
            }
}

// The counterpart of the test above: each file departs from the plain form, so our reader must
// refuse it and the default load must still match libvips.
TEST(PngReader, OtherFilesGoToLibvips)
{
    struct Case {
        const char *name;
        SaveOptions options;
    };
    SaveOptions interlaced, palette, sixteen, greyAlpha, rgbAlpha, twoBit;
    interlaced.interlace = true;
    palette.palette = true;
    sixteen.bitdepth = 16;
    greyAlpha.bands = 2;
    rgbAlpha.bands = 4;
    twoBit.bands = 1;
    twoBit.bitdepth = 2;
    const Case cases[] = {{"interlaced", interlaced}, {"palette", palette},       {"16-bit", sixteen},
                          {"grey+alpha", greyAlpha},  {"rgb+alpha", rgbAlpha},    {"2-bit", twoBit}};
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "other.png";
        WritePng(path, 61, 23, c.options);
        EXPECT_FALSE(Taken(path));
        ExpectSameAsLibvips(path);
    }
}

TEST(PngReader, DamagedOrOddFilesAreLeftToLibvips)
{
    ScratchDir dir;
    SaveOptions o;
    const std::string good = dir / "good.png";
    WritePng(good, 300, 200, o);
    const std::string file = ReadBytes(good);
    // The image data (libpng writes them in chunks of 8 KiB), what comes
    // before them and the IEND chunk.
    std::size_t idat = 0, iend = 0;
    // The payloads of all IDAT chunks joined, which form one zlib stream however they are divided.
    // That lets the cases below cut it at other places.
    std::string data;
    for (const ChunkPlace &chunk : Chunks(file)) {
        if (chunk.type == "IDAT") {
            if (idat == 0) idat = chunk.offset;
            // Skips the 4-byte length and 4-byte type in front of the payload.
            data += file.substr(chunk.offset + 8, chunk.length);
        }
        if (chunk.type == "IEND") iend = chunk.offset;
    }
    // More than 200 bytes are needed so that cutting at 100 leaves two real pieces.
    ASSERT_TRUE(idat > 0 && iend > idat && data.size() > 200);
    // Builds a chunk with a correct CRC, so a refusal comes from the chunk's type, place or
    // content and not from its checksum. The length is big-endian, 100 becoming 00 00 00 64, and
    // the CRC covers type and data but not the length. The type must have four characters.
    auto chunk = [](const std::string &type, const std::string &data) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(data.size() >> (24 - 8 * i));
        uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, reinterpret_cast<const Bytef *>(type.data()), 4),
                                                   reinterpret_cast<const Bytef *>(data.data()), data.size()));
        std::string tail(4, '\0');
        for (int i = 0; i < 4; ++i) tail[i] = static_cast<char>(crc >> (24 - 8 * i));
        return out + type + data + tail;
    };
    // Everything before the first IDAT, and the IEND chunk to the end of the file: the frame for
    // rebuilt image data.
    const std::string head = file.substr(0, idat), end = file.substr(iend);
    struct Case {
        const char *name;
        std::string bytes;
        bool taken;
    };
    std::string flipped = file;
    // Past the 8 header bytes this is byte 12 of the image data, so the chunk's length and type
    // stay readable.
    flipped[idat + 20] ^= 0x10;  // the CRC no longer holds
    // The tEXt payload is given its length because the literal holds a NUL. The short image data
    // loses the last 4 bytes of the zlib stream, its Adler-32 checksum, while the chunk's own CRC
    // is right, so the loss shows up just at the end of decompression.
    const Case cases[] = {
        // the image data in two chunks of other sizes: still a plain file
        {"split image data", head + chunk("IDAT", data.substr(0, 100)) + chunk("IDAT", data.substr(100)) + end, true},
        {"bad CRC", flipped, false},
        {"truncated", file.substr(0, idat + (iend - idat) / 2), false},
        {"no IEND", file.substr(0, iend), false},
        {"bytes after IEND", file + "junk", false},
        {"text between image data", head + chunk("IDAT", data.substr(0, 100)) + chunk("tEXt", std::string("a\0b", 3)) +
                                        chunk("IDAT", data.substr(100)) + end, false},
        {"unknown critical chunk", head + chunk("CRIT", "x") + file.substr(idat), false},
        {"transparent colour", head + chunk("tRNS", std::string(6, '\0')) + file.substr(idat), false},
        {"short image data", head + chunk("IDAT", data.substr(0, data.size() - 4)) + end, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "odd.png";
        WriteBytes(path, c.bytes);
        EXPECT_EQ(c.taken, Taken(path));
        // A refused file takes the libvips path either way; on a damaged file
        // libvips' own answer may vary from one read to the next.
        if (c.taken) ExpectSameAsLibvips(path);
    }
}

// A header read (kelhost.info) and a load give what libvips alone gives:
// the size, one page and the resolution, for every way a file may state its
// resolution or state none; a page over the limits is refused in the same
// words.
TEST(PngReader, HeadersAndResolutionsAreLibvips)
{
    ScratchDir dir;
    SaveOptions o;
    const std::string good = dir / "good.png";
    WritePng(good, 40, 30, o);
    // Removes the resolution that WritePng stored, so each case below starts from a file that
    // states none.
    const std::string plain = EditPng(ReadBytes(good), "pHYs");
    // A unit byte of 0 means the unit is unknown, so the two numbers give a ratio and no
    // resolution.
    const std::string aspectOnly = PngChunk("pHYs", BigEndian(3000) + BigEndian(6000) + std::string(1, '\0'));
    // The unit byte 1 means metres: 11811 x 0.0254 is about 300 dpi across, and 5906 about 150 dpi
    // down.
    const std::string ownWidth = PngChunk("pHYs", BigEndian(11811) + BigEndian(5906) + std::string(1, '\1'));
    struct Case {
        const char *name;
        std::string bytes;
    };
    // An empty drop type matches no chunk, so EditPng just inserts the new one after IHDR. The
    // names follow from pixels per metre x 0.0254: 3921 gives about 99.6 dpi and 16 about 0.4.
    // ResizePngHeader writes a fresh CRC, so the too wide file has a valid header and is refused
    // for its size.
    const Case cases[] = {
        {"no pHYs", plain},
        {"300 dpi", EditPng(plain, "", PhysChunk(11811))},
        {"72 dpi", EditPng(plain, "", PhysChunk(2835))},
        {"99.6 dpi", EditPng(plain, "", PhysChunk(3921))},
        {"1200 dpi", EditPng(plain, "", PhysChunk(47244))},
        {"0.4 dpi", EditPng(plain, "", PhysChunk(16))},
        {"0 per metre", EditPng(plain, "", PhysChunk(0))},
        {"beyond the largest", EditPng(plain, "", PhysChunk(4000000))},
        {"aspect ratio only", EditPng(plain, "", aspectOnly)},
        {"axes differ", EditPng(plain, "", ownWidth)},
        {"two pHYs", EditPng(plain, "", PhysChunk(11811) + PhysChunk(2835))},
        {"too wide", ResizePngHeader(plain, MaxImageSide + 1, 30)},
    };
    ImageLoadOptions theirs;
    theirs.ownPngReader = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "header.png";
        WriteBytes(path, c.bytes);
        ImageInfo a, b;
        std::string aError, bError;
        const bool aRead = ReadImageInfo(path.c_str(), ImageLoadOptions(), &a, &aError);
        // Both header reads must agree on success before their results are compared; a refusal by
        // both is fine when the messages match.
        ASSERT_EQ(ReadImageInfo(path.c_str(), theirs, &b, &bError), aRead) << aError << " / " << bError;
        EXPECT_EQ(bError, aError);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.pages, a.pages);
        EXPECT_EQ(b.dpi, a.dpi);
        // Compares the text of the format names, since the two pointers may differ.
        EXPECT_STREQ(b.format, a.format);
        // The load is compared as well, since agreement on the header says nothing about the
        // pixels or the bitmap's own resolution.
        ExpectSameAsLibvips(path);
    }
}

}  // namespace
