// ImageFilesTest.cpp - kelhost.load / info / save on real files: round trips,
// every kind of source turned into 8-bit RGB, resolutions, pages, PDF, bad
// input and the atomic save. Source images that kelhost cannot write itself
// (16-bit, alpha, CMYK, 1-bit, several pages) are made with libvips.
#include "tests/lua/LuaTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vips/vips.h>

namespace {

// Writes samples (w x h x bands of format) to path; options go in the name
// the way libvips reads them ("page.tif[bitdepth=1]").
void WriteVips(const std::string &path, const void *samples, std::size_t bytes, int width, int height,
               int bands, VipsBandFormat format, VipsInterpretation interpretation, int pageHeight = 0)
{
    // libvips takes a copy of the samples here, so the caller's buffer need not outlive the call.
    VipsImage *raw = vips_image_new_from_memory_copy(samples, bytes, width, height, bands, format);
    ASSERT_NE(nullptr, raw);
    VipsImage *labelled = nullptr;
    // The interpretation tells the bands apart: four bytes per pixel can be CMYK or RGB with
    // alpha. A failed ASSERT returns from this helper alone, and the calling test runs on without
    // the file.
    ASSERT_EQ(0, vips_copy(raw, &labelled, "interpretation", interpretation, NULL)) << vips_error_buffer();
    // With a page height the tall image is taken as pages stacked from top to bottom: 6 rows with
    // a page height of 2 are written as three pages.
    if (pageHeight > 0) vips_image_set_int(labelled, "page-height", pageHeight);
    EXPECT_EQ(0, vips_image_write_to_file(labelled, path.c_str(), NULL)) << vips_error_buffer();
    // The error buffer is shared by the whole process; text left in it could turn up in the
    // message of a later failure.
    vips_error_clear();
    g_object_unref(labelled);
    g_object_unref(raw);
}

// A minimal uncompressed RGB TIFF with no resolution tags.
std::string TiffWithoutResolution(int width, int height)
{
    // Low byte first, as the "II" mark at the start of the file promises: 300 becomes the bytes 2C
    // 01.
    auto u16 = [](unsigned v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto u32 = [&](unsigned v) { return u16(v & 0xffff) + u16(v >> 16); };
    // The directory starts at byte 8 and takes 2 + 9 * 12 + 4 = 114 bytes, so the bit depths lie
    // at 122 and the pixels at 128. A 4 x 3 page has 36 bytes of pixels and makes a file of 164
    // bytes.
    const unsigned entries = 9, ifdOffset = 8, bitsOffset = ifdOffset + 2 + entries * 12 + 4;
    const unsigned dataOffset = bitsOffset + 6, dataBytes = unsigned(width * height * 3);
    // Type 3 is a 16-bit value. It fills the first half of the four-byte value field, and the zero
    // after it keeps the entry at 12 bytes.
    auto shortTag = [&](unsigned tag, unsigned value) { return u16(tag) + u16(3) + u32(1) + u16(value) + u16(0); };
    // The last field holds the value itself when it fits into four bytes and an offset otherwise.
    // The three bit depths take six bytes, so tag 258 passes their offset.
    auto longTag = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        return u16(tag) + u16(type) + u32(count) + u32(value);
    };
    // The zero byte is added apart because a plain literal would end at it and leave the signature
    // one byte short.
    std::string tiff = "II*" + std::string(1, '\0') + u32(ifdOffset) + u16(entries);
    // TIFF wants the tags in ascending order, and their number must stay equal to entries, from
    // which the offsets are computed. Rows per strip equals the height, so one strip holds the
    // whole image.
    tiff += shortTag(256, width) + shortTag(257, height) + longTag(258, 3, 3, bitsOffset) + shortTag(259, 1) +
            shortTag(262, 2) + longTag(273, 4, 1, dataOffset) + shortTag(277, 3) + shortTag(278, height) +
            longTag(279, 4, 1, dataBytes);
    // The zero offset says that no further directory follows. The three depths fill the six bytes
    // between bitsOffset and dataOffset, so the order of these parts must match the offsets above.
    tiff += u32(0) + u16(8) + u16(8) + u16(8) + std::string(dataBytes, '\x80');
    return tiff;
}

// A one-page PDF of 1 x 0.5 inch whose left quarter is filled black.
std::string SmallPdf() { return MakePdf({"0 0 0 rg 0 0 18 36 re f"}); }

// A page with a gradient and a black block, saved by kelhost as path.
const char *PatternPage = R"lua(
    local page = kelhost.new(64, 48, 300)
    for y = 0, 47 do
        for x = 0, 63 do
            local ink = (x >= 8 and x < 24 and y >= 8 and y < 24) and 0 or 255
            kelhost.setpixel(page, x, y, math.min(ink, x * 4), math.min(ink, y * 5), ink)
        end
    end
)lua";

TEST(LuaImageFiles, RoundTripsKeepPixelsSizeAndResolution)
{
    struct Case {
        const char *name;
        const char *format;
        int tolerance;  // per sample
    };
    // The upper-case TIF checks that the extension's case does not matter. JPEG loses detail and
    // gets a tolerance of 24 per sample, while WebP must come back exactly and so has to be saved
    // without loss.
    const Case cases[] = {
        {"page.png", "png", 0}, {"page.TIF", "tiff", 0}, {"page.webp", "webp", 0}, {"page.jpeg", "jpeg", 24},
    };
    ScratchDir dir;
    LuaHost host;
    for (const Case &c : cases) {
        host.SetString("path", dir / c.name);
        host.SetString("format", c.format);
        host.SetString("tolerance", std::to_string(c.tolerance));
        // Both Lua texts are joined into one chunk, so the local page of PatternPage is visible to
        // the code after it. A failed assert comes back as the text Run returns; an empty string
        // means that the chunk ran to its end.
        EXPECT_EQ("", host.Run(std::string(PatternPage) + R"lua(
            assert(kelhost.save(page, path) == true)
            local copy, info = kelhost.load(path)
            assert(info.format == format, info.format)
            assert(info.width == 64 and info.height == 48 and info.pages == 1)
            assert(info.dpi == 300 and copy:dpi() == 300, tostring(info.dpi))
            local worst = 0
            for y = 0, 47 do
                for x = 0, 63 do
                    local a = {page:pixel(x, y)}
                    local b = {copy:pixel(x, y)}
                    for i = 1, 3 do worst = math.max(worst, math.abs(a[i] - b[i])) end
                end
            end
            assert(worst <= tonumber(tolerance), "worst difference " .. worst)
            local same = kelhost.info(path)
            assert(same.width == 64 and same.dpi == 300 and same.format == format)
            page:save(path)  -- the method writes the same file
        )lua")) << c.name;
    }
}

TEST(LuaImageFiles, ResolutionOnlyWhenTheFileGivesOne)
{
    ScratchDir dir;
    LuaHost host;
    host.SetString("path", dir / "base.png");
    // An ASSERT, because the PNG variants below are edited from the bytes of this file.
    ASSERT_EQ("", host.Run("kelhost.new(8, 8, 150):save(path)"));
    std::string png = ReadBytes(dir / "base.png");
    struct Case {
        const char *name;
        std::string bytes;
        int dpi;  // 0: none
    };
    // pHYs counts pixels per metre: 11811 * 0.0254 = 299.9994 gives 300 dpi, and 2835 * 0.0254 =
    // 72.009 gives 72. With a unit byte of 0 the two numbers are just an aspect ratio, so no
    // resolution may be made of them.
    const Case cases[] = {
        {"11811 ppm.png", EditPng(png, "pHYs", PhysChunk(11811)), 300},
        {"2835 ppm.png", EditPng(png, "pHYs", PhysChunk(2835)), 72},
        {"no pHYs.png", EditPng(png, "pHYs"), 0},
        {"aspect only.png", EditPng(png, "pHYs", PngChunk("pHYs", BigEndian(1) + BigEndian(1) + std::string(1, '\0'))), 0},
        {"zero ppm.png", EditPng(png, "pHYs", PhysChunk(0)), 0},
        {"no tags.tif", TiffWithoutResolution(4, 3), 0},
    };
    for (const Case &c : cases) {
        WriteBytes(dir / c.name, c.bytes);
        host.SetString("path", dir / c.name);
        host.SetString("dpi", std::to_string(c.dpi));
        // A missing resolution shows in two ways: info.dpi is nil, while the bitmap reports 0. The
        // dpi option changes the bitmap alone, and info goes on telling what the file says.
        EXPECT_EQ("", host.Run(R"lua(
            local want = tonumber(dpi)
            local page, info = kelhost.load(path)
            if want == 0 then
                assert(info.dpi == nil and page:dpi() == 0, tostring(info.dpi))
            else
                assert(info.dpi == want and page:dpi() == want, tostring(info.dpi))
            end
            assert(kelhost.info(path).dpi == info.dpi)
            local forced, forcedInfo = kelhost.load(path, {dpi = 240})
            assert(forced:dpi() == 240 and forcedInfo.dpi == info.dpi, "the option sets the bitmap's dpi")
        )lua")) << c.name;
    }
    // a JPEG without JFIF density or EXIF has no resolution either
    unsigned char grey[4] = {10, 20, 30, 40};
    // The part in brackets is an option for the libvips writer and not part of the file name, so
    // the file read below is bare.jpg.
    WriteVips(dir / "bare.jpg[strip]", grey, sizeof grey, 2, 2, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    host.SetString("path", dir / "bare.jpg");
    EXPECT_EQ("", host.Run("assert(kelhost.info(path).dpi == nil)"));
    // and a page of unknown resolution stays unknown through a save
    host.SetString("path", dir / "unknown.png");
    EXPECT_EQ("", host.Run("kelhost.new(3, 3, 0):save(path); assert(kelhost.info(path).dpi == nil)"));
}

TEST(LuaImageFiles, EverySourceBecomesEightBitRgb)
{
    struct Case {
        const char *name;
        std::vector<unsigned char> samples;  // two pixels side by side
        int bands;
        VipsBandFormat format;
        VipsInterpretation interpretation;
        int want[6];  // the two RGB pixels
        int tolerance;
    };
    // The values are laid out in the machine's own byte order, as libvips reads 16-bit samples
    // from memory. The temporary vector lives until memcpy has returned.
    auto u16 = [](std::vector<unsigned> values) {
        std::vector<unsigned char> bytes(values.size() * 2);
        std::memcpy(bytes.data(), std::vector<uint16_t>(values.begin(), values.end()).data(), bytes.size());
        return bytes;
    };
    // Sixteen-bit samples keep their high byte: 40000 / 256 gives 156 and 1000 / 256 gives 3,
    // where rounding to the nearest of 255 steps would give 4. Pixels with alpha 0 come out white
    // whatever their colour. Full black ink in CMYK has a wide tolerance, anything from 0 to 60
    // per sample.
    const Case cases[] = {
        {"grey.tif", {77, 200}, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {77, 77, 77, 200, 200, 200}, 0},
        {"onebit.tif[bitdepth=1]", {0, 255}, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {0, 0, 0, 255, 255, 255}, 0},
        {"grey16.png", u16({40000, 256}), 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, {156, 156, 156, 1, 1, 1}, 0},
        {"rgb16.tif", u16({1000, 30000, 65535, 0, 0, 0}), 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
         {3, 117, 255, 0, 0, 0}, 0},
        {"rgba.png", {255, 0, 0, 255, 0, 0, 255, 0}, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
         {255, 0, 0, 255, 255, 255}, 0},
        {"greyalpha.png", {0, 255, 0, 0}, 2, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {0, 0, 0, 255, 255, 255}, 0},
        {"cmyk.jpg", {0, 0, 0, 0, 0, 0, 0, 255}, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK,
         {255, 255, 255, 30, 30, 30}, 30},
    };
    ScratchDir dir;
    // The host must exist before the first WriteVips call, since creating it starts libvips.
    LuaHost host;
    for (const Case &c : cases) {
        std::string name = c.name;
        WriteVips(dir / name, c.samples.data(), c.samples.size(), 2, 1, c.bands, c.format, c.interpretation);
        // Drops the writer's options from the name. Without a bracket find gives npos, and substr
        // then keeps the whole name.
        host.SetString("path", dir / name.substr(0, name.find('[')));
        // Builds a Lua table as text, such as {77,77,77,200,200,200,}; Lua accepts the comma
        // before the closing brace.
        std::string want = "{";
        for (int v : c.want) want += std::to_string(v) + ",";
        EXPECT_EQ("", host.Run("local want, tolerance = " + want + "}, " + std::to_string(c.tolerance) + R"lua(
            local page = kelhost.load(path)
            assert(page:width() == 2 and page:height() == 1)
            local got = {page:pixel(0, 0)}
            for _, v in ipairs({page:pixel(1, 0)}) do got[#got + 1] = v end
            for i = 1, 6 do
                assert(math.abs(got[i] - want[i]) <= tolerance, table.concat(got, " "))
            end
        )lua")) << c.name;
    }
}

TEST(LuaImageFiles, PagesAreCountedFromOne)
{
    LuaHost host;  // starts libvips
    ScratchDir dir;
    std::vector<unsigned char> samples;
    // Each page is filled with a single value, so one pixel is enough to tell which page was
    // loaded: 10, 20 or 30.
    for (unsigned char value : {10, 20, 30}) samples.insert(samples.end(), 4 * 2, value);  // 4 x 2 per page
    WriteVips(dir / "three.tif", samples.data(), samples.size(), 4, 6, 1, VIPS_FORMAT_UCHAR,
              VIPS_INTERPRETATION_B_W, 2);
    host.SetString("path", dir / "three.tif");
    host.SetString("png", dir / "one.png");
    // Asking info for page 3 must still give the count of the whole file. The brackets in the
    // expected messages are escaped with % because find takes a Lua pattern.
    EXPECT_EQ("", host.Run(R"lua(
        local first, info = kelhost.load(path)
        assert(info.pages == 3 and info.width == 4 and info.height == 2, info.height)
        assert(first:pixel(0, 0) == 10)
        local second = kelhost.load(path, {page = 2})
        assert(second:pixel(3, 1) == 20)
        assert(kelhost.info(path, {page = 3}).pages == 3)
        local ok, message = pcall(kelhost.load, path, {page = 4})
        assert(not ok and message:find("has no page 4 %(it has 3 pages%)"), message)
        kelhost.new(2, 2, 72):save(png)
        ok, message = pcall(kelhost.load, png, {page = 2})
        assert(not ok and message:find("has no page 2 %(it has 1 page%)"), message)
    )lua"));
}

TEST(LuaImageFiles, PdfPagesRenderAtTheAskedResolution)
{
    LuaHost host;
    ScratchDir dir;
    WriteBytes(dir / "card.pdf", SmallPdf());
    host.SetString("path", dir / "card.pdf");
    // libvips keeps its PDF reader in a module, opened when a PDF is first
    // read; the modules of readers the host never runs are never opened
    EXPECT_EQ(0u, vips_type_find("VipsOperation", "magickload"));
    // libvips can be built or installed without a PDF reader; that skips the test, while any other
    // message fails it.
    std::string probe = host.Run("kelhost.info(path)");
    if (probe.find("has no PDF reader") != std::string::npos) GTEST_SKIP() << probe;
    EXPECT_EQ("", probe);
    // The page is 72 x 36 points, so 300 dpi, used when none is asked for, gives 300 x 150 pixels.
    // The black quarter is 18 points or 75 pixels wide: x = 10 lies inside it and x = 200 on bare
    // paper.
    EXPECT_EQ("", host.Run(R"lua(
        local page, info = kelhost.load(path)
        assert(info.format == "pdf" and info.pages == 1 and info.dpi == 300)
        assert(page:width() == 300 and page:height() == 150 and page:dpi() == 300, page:width())
        assert(page:pixel(10, 75) < 20, "the black quarter")
        assert(page:pixel(200, 75) == 255, "white paper, not transparent black")
        local small = kelhost.load(path, {dpi = 100})
        assert(small:width() == 100 and small:height() == 50 and small:dpi() == 100)
    )lua"));
}

// A PDF whose catalog never closes and whose table lies past its end: the
// PDF reader's own repair, reading it through libvips, never ended.
const char *const UnclosedCatalogPdf =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pagej\n<< /Length 26 >>\nstream\n0 0 0 rg 10 10 100 20 re f\n"
    "endstream\nendobj\nxref\n0 5\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
    "0000000115 00000 n \n0000000201 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n277\n%%EOF\n";

TEST(LuaImageFiles, DamagedAndLockedPdfsAreRepairedReadOrRefusedAtOnce)
{
    LuaHost host;
    ScratchDir dir;
    std::string sound = SmallPdf();
    // Cuts the sound file before its last startxref and points that entry at byte 99999, far past
    // the end, so the table can no longer be found where the file says it is.
    std::string moved = sound.substr(0, sound.rfind("startxref")) + "startxref\n99999\n%%EOF\n";
    WriteBytes(dir / "card.pdf", sound);
    WriteBytes(dir / "moved.pdf", moved);
    WriteBytes(dir / "unclosed.pdf", UnclosedCatalogPdf);
    host.SetString("dir", dir.path());
    std::string probe = host.Run("kelhost.info(dir .. '/card.pdf')");
    if (probe.find("has no PDF reader") != std::string::npos) GTEST_SKIP() << probe;
    alarm(120);  // a reader that never ends fails the test instead of holding the suite
    // The repaired file must show the same picture as the sound one, not merely open. Comparing
    // every seventh row keeps the number of calls into the host low.
    EXPECT_EQ("", host.Run(R"lua(
        local card = kelhost.load(dir .. '/card.pdf')
        local moved = kelhost.load(dir .. '/moved.pdf')  -- its table is found again
        assert(moved:width() == card:width() and moved:height() == card:height())
        for y = 0, card:height() - 1, 7 do
            for x = 0, card:width() - 1 do
                assert(moved:pixel(x, y) == card:pixel(x, y), x .. "," .. y)
            end
        end
    )lua"));
    std::string refused = host.Run("kelhost.load(dir .. '/unclosed.pdf')");
    EXPECT_NE(std::string::npos, refused.find("unclosed.pdf': cannot be read as a PDF (")) << refused;
    // the repaired copy kept for a file's other pages is not the file once it changes
    WriteBytes(dir / "moved.pdf", UnclosedCatalogPdf);
    // This path was loaded with success just before. A copy found again by its name alone would
    // still give the old page, so success here would mean a stale copy.
    std::string changed = host.Run("kelhost.load(dir .. '/moved.pdf')");
    // Cancels the timer, whose signal would otherwise end the whole test process later on.
    alarm(0);
    EXPECT_NE(std::string::npos, changed.find("moved.pdf': cannot be read as a PDF (")) << changed;
    // locked: a password for reading is not ours to guess; one for the owner's
    // rights alone does not keep the page from being read
    for (const char *user : {"secret", ""}) {
        std::string locked = dir / (std::string(*user ? "locked" : "owner-only") + ".pdf");
        // The user password comes first, then the owner's, then the key length in bits. The single
        // quotes keep the empty password as an argument of its own; without them the shell would
        // drop it and shift the others.
        std::string command = "qpdf --encrypt '" + std::string(user) + "' owner 256 -- '" + (dir / "card.pdf") +
                              "' '" + locked + "'";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        host.SetString("path", locked);
        std::string outcome = host.Run("kelhost.load(path)");
        if (*user) {
            EXPECT_NE(std::string::npos, outcome.find("cannot be read as a PDF (invalid password)")) << outcome;
        } else {
            EXPECT_EQ("", outcome);
        }
    }
}

TEST(LuaImageFiles, BadInputGivesAClearErrorNamingTheFile)
{
    ScratchDir dir;
    LuaHost host;
    host.SetString("path", dir / "noise.png");
    // Noise hardly compresses, so the files are long and made up mostly of pixel data; a cut at
    // half their length then falls into the pixels and not into the header.
    ASSERT_EQ("", host.Run(R"lua(
        local page = kelhost.new(300, 200, 300)
        local seed = 1
        for y = 0, 199 do
            for x = 0, 299 do
                seed = (seed * 1103515245 + 12345) % 2147483648
                local v = seed % 256
                kelhost.setpixel(page, x, y, v, (v * 7) % 256, (v * 13) % 256)
            end
        end
        page:save(path)
        page:save(path:gsub("png$", "jpg"))
        page:save(path:gsub("png$", "tif"))
    )lua"));
    std::string png = ReadBytes(dir / "noise.png");
    std::string jpeg = ReadBytes(dir / "noise.jpg");
    std::string tiff = ReadBytes(dir / "noise.tif");
    WriteBytes(dir / "empty.png", "");
    WriteBytes(dir / "text.png", "this is not an image at all\n");
    WriteBytes(dir / "cut.png", png.substr(0, png.size() / 2));
    WriteBytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    WriteBytes(dir / "cut.tif", tiff.substr(0, tiff.size() / 2));
    // The new header declares another size while the pixel data stays that of the 300 x 200 page,
    // so these files are small and must be refused by what they declare.
    WriteBytes(dir / "huge.png", ResizePngHeader(png, 100000, 100000));
    // 40001 x 1 is fewer pixels than the 60000 of the noise page, so this one is refused for the
    // length of its side. The next has sides half as long but 400 million pixels, and is refused
    // for their number.
    WriteBytes(dir / "wide.png", ResizePngHeader(png, 40001, 1));
    WriteBytes(dir / "gig.png", ResizePngHeader(png, 20000, 20000));
    mkdir((dir / "folder.png").c_str(), 0755);
    // An ordinary open of a pipe for reading waits for a writer, and none ever comes here, so the
    // loader must find out the kind of file without blocking.
    mkfifo((dir / "pipe.png").c_str(), 0600);

    struct Case {
        const char *file;
        const char *reason;
    };
    // The reason for cut.tif is kept loose because a TIFF's directory may lie behind its pixels; a
    // cut can then make the file fail before any decoding starts.
    const Case cases[] = {
        {"empty.png", "is empty (0 bytes)"},
        {"text.png", "is not an image file of a known format"},
        {"cut.png", "cannot decode"},
        {"cut.jpg", "cannot decode"},
        {"cut.tif", "cannot"},
        {"huge.png", "100000 x 100000 pixels is refused"},
        {"wide.png", "40001 x 1 pixels is refused"},
        {"gig.png", "20000 x 20000 pixels is refused"},
        {"folder.png", "is a directory"},
        {"pipe.png", "is not a regular file"},
        {"missing.png", "No such file or directory"},
    };
    for (const Case &c : cases) {
        host.SetString("path", dir / c.file);
        // The steady clock is not moved by changes to the system time, so the measured span holds.
        auto start = std::chrono::steady_clock::now();
        std::string error = host.Run("kelhost.load(path)");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(std::string::npos, error.find("kelhost.load: '" + (dir / c.file) + "': ")) << error;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.file << ": " << error;
        EXPECT_LT(seconds, 2.0) << c.file << " must be refused at once";
    }
    // path still names missing.png, the last case of the loop.
    EXPECT_NE(std::string::npos, host.Run("kelhost.info(path)").find("No such file"));
    host.SetString("path", dir / "huge.png");
    EXPECT_NE(std::string::npos, host.Run("kelhost.info(path)").find("is refused"));

    // Root may read a file whatever its mode, so the check for denied permission would fail when
    // the tests run as root.
    if (geteuid() != 0) {
        WriteBytes(dir / "locked.png", png);
        chmod((dir / "locked.png").c_str(), 0);
        host.SetString("path", dir / "locked.png");
        EXPECT_NE(std::string::npos, host.Run("kelhost.load(path)").find("Permission denied"));
    }
}

// Names in dir, sorted: a save must leave no temporary behind.
std::vector<std::string> Listing(const std::string &dir)
{
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." and gives the names in no fixed order, hence the sort
    // before they are compared.
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LuaImageFiles, SaveReplacesAFileOnlyWhenComplete)
{
    ScratchDir dir;
    LuaHost host;
    WriteBytes(dir / "page.png", "old contents");
    WriteBytes(dir / "page.webp", "old contents");
    // Stands where the path /plain/page.png needs a folder, so that save fails for another reason
    // than the one into a missing folder.
    WriteBytes(dir / "plain", "a file, not a folder");
    host.SetString("dir", dir.path());
    // The first save must replace the old file; the later ones must fail with an error that Lua
    // can catch. The arguments 1, true make find search for plain text, as a path may hold
    // characters such as - that mean something in a Lua pattern.
    EXPECT_EQ("", host.Run(R"lua(
        local page = kelhost.new(5, 4, 300)
        page:save(dir .. "/page.png")
        assert(kelhost.load(dir .. "/page.png"):width() == 5)
        -- libwebp takes at most 16383 pixels a side: the writer fails part way
        local ok, message = pcall(kelhost.save, kelhost.new(16384, 1, 300), dir .. "/page.webp")
        assert(not ok and message:find("cannot write the image"), message)
        for _, target in ipairs({"/missing/page.png", "/plain/page.png"}) do
            ok, message = pcall(kelhost.save, page, dir .. target)
            assert(not ok and message:find("kelhost.save: '" .. dir .. target .. "'", 1, true), message)
        end
        ok, message = pcall(kelhost.save, page, dir)
        assert(not ok and message:find("unknown image file extension"), message)
    )lua"));
    // The WebP save failed after it had begun, so the old bytes prove that it did not write into
    // the target itself.
    EXPECT_EQ("old contents", ReadBytes(dir / "page.webp"));
    // The exact list shows that neither the good save nor the failed ones left an extra file
    // behind.
    EXPECT_EQ((std::vector<std::string>{"page.png", "page.webp", "plain"}), Listing(dir.path()));

    if (geteuid() != 0) {
        // Mode 0555 lets the folder be listed but takes no new files, so the save cannot even
        // create its output there. Root is not held back by this, hence the check above.
        mkdir((dir / "locked").c_str(), 0555);
        host.SetString("path", dir / "locked/page.png");
        EXPECT_NE(std::string::npos, host.Run("kelhost.new(2, 2, 1):save(path)").find("cannot write"));
        EXPECT_TRUE(Listing(dir / "locked").empty());
        chmod((dir / "locked").c_str(), 0755);
    }
}

TEST(LuaImageFiles, RealScansLoadWithTheirResolution)
{
    struct Case {
        const char *file;
        int width, height, dpi;
    };
    const Case cases[] = {
        {"phototest.tif", 640, 480, 200},
        {"phototest-rotated-R.png", 480, 640, 200},
        {"witten.tif", 2293, 3106, 1200},
    };
    const char *source = std::getenv("KEL_SOURCE_DIR");
    std::string samples = std::string(source != nullptr ? source : ".") + "/../shared/samples/";
    // Looks for one scan alone and takes the others to be there with it; if one of them is
    // missing, its load fails the test.
    if (!std::filesystem::exists(samples + "phototest.tif")) GTEST_SKIP() << "no sample scans at " << samples;
    LuaHost host;
    for (const Case &c : cases) {
        host.SetString("path", samples + c.file);
        // The three numbers travel as one string, such as "640 480 200", and Lua builds the same
        // form from the loaded page, so one comparison covers them and the message shows all
        // three.
        host.SetString("want", std::to_string(c.width) + " " + std::to_string(c.height) + " " + std::to_string(c.dpi));
        EXPECT_EQ("", host.Run(R"lua(
            local page, info = kelhost.load(path)
            local got = page:width() .. " " .. page:height() .. " " .. page:dpi()
            assert(got == want, got)
            local r, g, b = page:pixel(0, 0)
            assert(r == g and g == b, "grey pages come out grey")
        )lua")) << c.file;
    }
}

}  // namespace
