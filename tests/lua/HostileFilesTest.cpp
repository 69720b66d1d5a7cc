// HostileFilesTest.cpp - small files that declare huge things: chunks longer
// than the file, and pages of more pixels than the limit. Each is refused
// from its bytes or its header with a message naming what it declares,
// before any image library allocates by it.
#include "tests/lua/LuaTestSupport.h"

#include <algorithm>
#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "host/images/PixelLimit.h"

namespace {

const char *const Signature = "\x89PNG\r\n\x1a\n";

std::string Ihdr(uint32_t width, uint32_t height)
{
    return PngChunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x08\x00\x00\x00\x00", 5));
}

// A chunk head that declares length bytes, followed by only the data given.
std::string LyingChunk(const std::string &type, uint32_t length, const std::string &data)
{
    return BigEndian(length) + type + data;
}

// A real page saved by kelhost, as bytes.
std::string SmallPng(LuaHost &host, const std::string &path)
{
    host.SetString("path", path);
    EXPECT_EQ("", host.Run("kelhost.new(6, 4, 300):save(path)"));
    return ReadBytes(path);
}

// Restores the process' pixel limit when a test has changed it.
class LimitKeeper {
public:
    LimitKeeper() : pixels_(PixelLimit(&origin_)) {}
    ~LimitKeeper() { SetPixelLimit(pixels_, origin_); }

private:
    std::string origin_;
    std::uint64_t pixels_;
};

TEST(HostileFiles, ChunksLongerThanTheFileAreRefusedFromItsBytes)
{
    ScratchDir dir;
    LuaHost host;
    const std::string png = SmallPng(host, dir / "small.png");
    const std::string afterIhdr = png.substr(8 + 25);  // pHYs, IDAT, IEND of the real page
    const std::string riff = "RIFF" + std::string("\xff\xff\xff\x7f", 4) + "WEBPVP8L" + std::string(20, '\0');
    struct Case {
        const char *file;
        std::string bytes;
        const char *reason;
    };
    const Case cases[] = {
        // 67 bytes whose text chunk declares 2 GB: libpng would allocate it
        {"text.png", Signature + Ihdr(10, 10) + LyingChunk("tEXt", 0x7fffffff, std::string("Comment\0", 8) + std::string(22, 'x')),
         "is damaged: its tEXt chunk at byte 33 declares 2147483647 bytes, more than the file holds (71 bytes)"},
        // after the image data, where a reader meets it only once the pixels are done
        {"late.png", Signature + Ihdr(6, 4) + afterIhdr.substr(0, afterIhdr.size() - 12) +
                         LyingChunk("zTXt", 1u << 30, "x") + PngChunk("IEND", ""),
         "its zTXt chunk at byte"},
        {"profile.png", Signature + Ihdr(6, 4) + LyingChunk("iCCP", 500000000, "icc"), "declares 500000000 bytes"},
        // a length beyond the 2^31 - 1 that PNG allows, of an unnamed chunk
        {"beyond.png", Signature + Ihdr(6, 4) + LyingChunk(std::string("\x01\x02\x03\x04", 4), 0xfffffff0u, ""),
         "is damaged: its chunk at byte 33 declares 4294967280 bytes"},
        {"riff.webp", riff, "is damaged: it declares 2147483655 bytes, more than the file holds (36 bytes)"},
    };
    for (const Case &c : cases) {
        WriteBytes(dir / c.file, c.bytes);
        host.SetString("path", dir / c.file);
        for (const char *call : {"kelhost.info(path)", "kelhost.load(path)"}) {
            std::string error = host.Run(call);
            EXPECT_NE(std::string::npos, error.find("'" + (dir / c.file) + "': ")) << error;
            EXPECT_NE(std::string::npos, error.find(c.reason)) << c.file << ", " << call << ": " << error;
        }
    }
    // a file cut short inside its image data is still read, and fails as
    // damaged pixels every time (libvips once let a second load succeed)
    WriteBytes(dir / "cut.png", png.substr(0, png.size() - 20));
    host.SetString("path", dir / "cut.png");
    for (int time = 1; time <= 4; time++) {
        const std::string cut = host.Run("kelhost.load(path)");
        EXPECT_NE(std::string::npos, cut.find("cannot decode")) << "load " << time << ": " << cut;
    }
}

TEST(HostileFiles, PagesOverThePixelLimitAreRefusedFromTheHeader)
{
    LimitKeeper keeper;
    ScratchDir dir;
    LuaHost host;
    const std::string png = SmallPng(host, dir / "small.png");
    WriteBytes(dir / "wide.png", ResizePngHeader(png, 18000, 18000));  // 324 million pixels in 180 bytes
    host.SetString("path", dir / "wide.png");
    struct Case {
        std::uint64_t limit;
        const char *expected;  // "" = read
    };
    const Case cases[] = {
        {100000000, "an image of 18000 x 18000 pixels is refused (324.0 million pixels; the limit is 100.0 million "
                    "pixels, set by the test)"},
        {323999999, "the limit is 324.0 million pixels"},
        {324000000, ""},
    };
    for (const Case &c : cases) {
        SetPixelLimit(c.limit, "set by the test");
        std::string error = host.Run("local info = kelhost.info(path); assert(info.width == 18000, info.width)");
        if (*c.expected == '\0') {
            EXPECT_EQ("", error) << c.limit;
            continue;
        }
        EXPECT_NE(std::string::npos, error.find(c.expected)) << c.limit << ": " << error;
        // the load is refused from the same header, before any pixel is decoded
        EXPECT_NE(std::string::npos, host.Run("kelhost.load(path)").find("is refused")) << c.limit;
    }
    // the default: a share of the memory, never below the floor nor above the fixed limit
    std::string origin;
    const std::uint64_t one = DefaultPixelLimit(1, &origin), many = DefaultPixelLimit(64);
    EXPECT_NE(std::string::npos, origin.find("memory for 1 page at once")) << origin;
    EXPECT_GE(one, many);
    for (std::uint64_t limit : {one, many}) {
        EXPECT_GE(limit, MinPixelLimit);
        EXPECT_LE(limit, MaxImagePixelBytes / 3);
    }
}

TEST(HostileFiles, AResolutionPastTheLimitIsWrittenAsNone)
{
    // libvips refuses such a resolution and keeps its own default, which
    // would have read back as 25 dpi
    ScratchDir dir;
    BitmapBuffer *page = BitmapBuffer::Create(8, 6, 2000000);
    ASSERT_NE(nullptr, page);
    for (const char *name : {"page.png", "page.tif", "page.jpg", "page.webp"}) {
        std::string error;
        ASSERT_TRUE(SaveImageFile(page, (dir / name).c_str(), &error)) << error;
        ImageInfo info;
        ASSERT_TRUE(ReadImageInfo((dir / name).c_str(), ImageLoadOptions{}, &info, &error)) << error;
        EXPECT_EQ(0, info.dpi) << name;
    }
    BitmapBuffer::Destroy(page);
}

}  // namespace
