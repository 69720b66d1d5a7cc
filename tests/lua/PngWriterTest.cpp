// PngWriterTest.cpp - the PNG writer: pages of every shape come back from
// libvips' reader with exactly their pixels, grey pages with one band, and
// the grey test sees a single coloured sample wherever it sits.
#include "host/images/PngWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/lua/LuaTestSupport.h"
#include "tests/lua/PngTestSupport.h"

namespace {

enum class Content { Grey, Colour, GreyNoise, ColourNoise };

// Pages that compress well (text-like blocks) and pages that do not (noise,
// which makes the writer grow its buffers).
Bitmap MakePage(int32_t width, int32_t height, int32_t dpi, Content content)
{
    Bitmap page(BitmapBuffer::Create(width, height, dpi));
    uint32_t state = 12345;
    unsigned char *p = page->Pixels();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, p += 3) {
            state = state * 1664525u + 1013904223u;
            const unsigned char noise = static_cast<unsigned char>(state >> 24);
            const unsigned char ink = ((x / 7 + y / 11) % 5 == 0) ? 20 : 250;
            switch (content) {
            case Content::Grey: p[0] = p[1] = p[2] = ink; break;
            case Content::GreyNoise: p[0] = p[1] = p[2] = noise; break;
            case Content::Colour: p[0] = ink, p[1] = static_cast<unsigned char>(x), p[2] = static_cast<unsigned char>(y); break;
            case Content::ColourNoise:
                p[0] = noise, p[1] = static_cast<unsigned char>(state >> 16), p[2] = static_cast<unsigned char>(state >> 8);
                break;
            }
        }
    }
    return page;
}

// A stricter reader than an image library's: every chunk's CRC must hold,
// and the image data must inflate to its end, Adler-32 checked. Gives the
// inflated stream; an empty one (with a failure) when anything is wrong.
std::vector<unsigned char> InflatedImageData(const std::string &path)
{
    const std::string file = ReadBytes(path);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(file.data());
    std::vector<unsigned char> compressed;
    std::size_t at = 8;
    bool ended = false;
    for (const ChunkPlace &chunk : Chunks(file)) {
        if (ended) break;
        const unsigned char *data = bytes + chunk.offset + 8;
        const uLong crc = crc32(crc32(0L, bytes + chunk.offset + 4, 4), data, static_cast<uInt>(chunk.length));
        EXPECT_EQ(crc, BigEndian32(data + chunk.length)) << "chunk at " << chunk.offset;
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), data, data + chunk.length);
        ended = chunk.type == "IEND";
        at = chunk.offset + 12 + chunk.length;
    }
    EXPECT_TRUE(ended && at == file.size()) << "chunks do not end with IEND at the end of the file";
    std::vector<unsigned char> out(1 << 20);
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = compressed.data();
    stream.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    std::size_t used = 0;
    while (result == Z_OK) {
        if (used == out.size()) out.resize(out.size() * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
        result = inflate(&stream, Z_NO_FLUSH);
        used = out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    EXPECT_EQ(Z_STREAM_END, result) << "the image data do not inflate to their end";
    EXPECT_EQ(0u, stream.avail_in) << "bytes after the end of the image data";
    out.resize(result == Z_STREAM_END ? used : 0);
    return out;
}

// The rows as the file should hold them: filter byte 0, then the samples.
std::vector<unsigned char> ExpectedImageData(const BitmapBuffer *page, int bands)
{
    std::vector<unsigned char> data;
    for (int32_t y = 0; y < page->Height(); ++y) {
        data.push_back(0);
        const unsigned char *row = page->Pixels() + page->RowBytes() * std::size_t(y);
        for (int32_t x = 0; x < page->Width(); ++x)
            for (int b = 0; b < bands; ++b) data.push_back(row[3 * x + b]);
    }
    return data;
}

TEST(PngWriter, PagesComeBackExactlyWithTheirBandsAndResolution)
{
    struct Case {
        int32_t width, height, dpi;
        Content content;
        int bands;
    };
    // Parts of the stream are cut every megabyte: the larger pages are
    // written in several parts (40000 wide: rows longer than deflate's
    // reach, so a part is primed with part of one row).
    const Case cases[] = {
        {1, 1, 300, Content::Grey, 1},          {7, 3, 0, Content::Colour, 3},
        {2000, 1500, 300, Content::Grey, 1},    {2000, 700, 150, Content::GreyNoise, 1},
        {1000, 1200, 600, Content::ColourNoise, 3}, {40000, 30, 300, Content::ColourNoise, 3},
        {2481, 3509, 300, Content::Colour, 3},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bitmap page = MakePage(c.width, c.height, c.dpi, c.content);
        const std::string path = dir / "page.png";
        std::string error;
        ASSERT_TRUE(SaveImageFile(page.get(), path.c_str(), &error)) << error;
        EXPECT_TRUE(InflatedImageData(path) == ExpectedImageData(page.get(), c.bands));

        VipsImage *file = vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_ERROR, NULL);
        ASSERT_NE(nullptr, file) << vips_error_buffer();
        EXPECT_EQ(c.bands, vips_image_get_bands(file));
        g_object_unref(file);

        ImageInfo info;
        Bitmap back(LoadImageFile(path.c_str(), ImageLoadOptions(), &info, &error));
        ASSERT_NE(nullptr, back) << error;
        EXPECT_EQ(c.dpi, info.dpi);
        ASSERT_EQ(c.width, back->Width());
        ASSERT_EQ(c.height, back->Height());
        EXPECT_EQ(0, std::memcmp(page->Pixels(), back->Pixels(), page->RowBytes() * std::size_t(c.height)));
    }
}

TEST(PngWriter, TheFileDoesNotDependOnTheThreads)
{
    ScratchDir dir;
    Bitmap page = MakePage(2000, 1500, 300, Content::ColourNoise);  // five parts
    setenv("KEL_THREADS", "1", 1);
    std::string error;
    ASSERT_TRUE(SaveImageFile(page.get(), (dir / "alone.png").c_str(), &error)) << error;
    setenv("KEL_THREADS", "8", 1);
    ASSERT_TRUE(SaveImageFile(page.get(), (dir / "shared.png").c_str(), &error)) << error;
    unsetenv("KEL_THREADS");
    EXPECT_TRUE(ReadBytes(dir / "alone.png") == ReadBytes(dir / "shared.png"));
}

TEST(PngWriter, AGreyPageIsTheFileOfItsRgbBitmap)
{
    // one part and several; with a resolution and without
    const struct { int32_t width, height, dpi; } cases[] = {{1, 1, 300}, {13, 7, 0}, {2000, 1500, 300}, {999, 2100, 200}};
    ScratchDir dir;
    for (const auto &c : cases) {
        Bitmap page = MakePage(c.width, c.height, c.dpi, Content::GreyNoise);
        std::vector<unsigned char> grey(static_cast<std::size_t>(c.width) * c.height);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                grey[static_cast<std::size_t>(y) * c.width + x] = page->Pixels()[page->RowBytes() * y + 3 * x];
        std::string error;
        ASSERT_TRUE(SaveImageFile(page.get(), (dir / "rgb.png").c_str(), &error)) << error;
        ASSERT_TRUE(SaveGreyPngFile(grey.data(), c.width, c.height, c.dpi, (dir / "grey.png").c_str(), &error)) << error;
        EXPECT_TRUE(ReadBytes(dir / "rgb.png") == ReadBytes(dir / "grey.png")) << c.width << " x " << c.height;
    }
    std::string error;
    EXPECT_FALSE(SaveGreyPngFile(nullptr, 5, 5, 300, (dir / "none.png").c_str(), &error));
    EXPECT_FALSE(error.empty());
}

TEST(PngWriter, OneColouredSampleAnywhereMakesAColourPage)
{
    // Width 21: two full 8-pixel blocks and a tail of five pixels.
    const int32_t width = 21, height = 3;
    Bitmap page = MakePage(width, height, 300, Content::GreyNoise);
    EXPECT_TRUE(IsAchromatic(page.get()));
    for (std::size_t at = 0; at < page->RowBytes() * height; ++at) {
        unsigned char &sample = page->Pixels()[at];
        const unsigned char kept = sample;
        sample = static_cast<unsigned char>(sample ^ 1);
        EXPECT_FALSE(IsAchromatic(page.get())) << "sample " << at;
        sample = kept;
    }
    EXPECT_TRUE(IsAchromatic(page.get()));
}

TEST(PngWriter, AFullDiskIsAClearFailure)
{
    // The writer writes through the descriptor it is given; /dev/full fails
    // every write as a full disk does.
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    for (Content content : {Content::Grey, Content::ColourNoise}) {
        Bitmap page = MakePage(300, 200, 300, content);
        std::string reason;
        EXPECT_FALSE(WritePngFile(page.get(), content == Content::Grey, fd, &reason));
        EXPECT_NE(std::string::npos, reason.find("cannot write the image (cannot write to the file: No space left"))
            << reason;
    }
    close(fd);
}

}  // namespace
