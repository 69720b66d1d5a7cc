// ImageLoadFuzzer.cpp - LoadImageFile and ReadImageInfo (what kelhost.load
// and kelhost.info run) on arbitrary bytes written to a file, with the page
// and resolution asked for taken from the input: PNG, JPEG, TIFF (one and
// several pages), WebP, GIF and PDF seeds and whatever the fuzzer makes of
// them.
// Input: a page selector, a dpi selector (FuzzInput::Pick: a table value,
//   or four bytes as they stand), a flags byte (bit 0: libvips reads plain
//   PNG files too), then the file's bytes.
// Allowed outcomes: a bitmap of the size the header gave, with three bytes
// a pixel, the resolution asked for or the file's, and a page the file has;
// or null with a message that names the file. A crash, a sanitizer report or
// a leak is a finding (the image libraries are not instrumented, so only
// what reaches our code is seen in full).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "host/images/PixelLimit.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

const int32_t Pages[] = {1, 2, 3, 1, 5, 0, -1, 10000};
const int32_t Dpis[] = {0, 300, 150, 0, 72, 600, 1, 20000, 100000, -5};
// Pages are kept small so a unit stays fast: a PDF asked for at 20000 dpi
// is refused from its header, as any page over the limit is.
const std::uint64_t FuzzPixelLimit = 4000000;

const std::string &FilePath() { return fuzz::ScratchFile("kel-fuzz-image"); }

void WriteFile(const uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(FilePath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the scratch file opens");
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size, "the bytes are written");
    FUZZ_CHECK(std::fclose(file) == 0, "the scratch file closes");
}

bool NamesFile(const std::string &error)
{
    return error.compare(0, FilePath().size() + 2, "'" + FilePath() + "'") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static bool limited = (SetPixelLimit(FuzzPixelLimit, "for fuzzing"), true);
    (void)limited;
    fuzz::FuzzInput in(data, size);
    ImageLoadOptions options;
    options.page = in.Pick(Pages);
    options.dpi = in.Pick(Dpis);
    options.ownPngReader = (in.Byte() & 1) == 0;
    WriteFile(in.Rest(), in.Left());
    const char *path = FilePath().c_str();

    ImageInfo header;
    std::string error;
    bool readable = ReadImageInfo(path, options, &header, &error);
    FUZZ_CHECK(readable || NamesFile(error), "a header error names the file");
    FUZZ_CHECK(!readable || options.page >= 1, "a page below 1 is refused");

    ImageInfo info;
    error.clear();
    BitmapBuffer *bitmap = LoadImageFile(path, options, &info, &error);
    if (bitmap == nullptr) {
        FUZZ_CHECK(NamesFile(error), "a load error names the file");
        return 0;
    }
    FUZZ_CHECK(readable, "what loads has a readable header");
    FUZZ_CHECK(bitmap->Width() == info.width && bitmap->Height() == info.height, "the size of the header");
    FUZZ_CHECK(info.width == header.width && info.height == header.height && info.pages == header.pages,
               "the same header twice");
    FUZZ_CHECK(info.width <= MaxImageSide && info.height <= MaxImageSide, "within the size limits");
    FUZZ_CHECK(std::uint64_t(info.width) * std::uint64_t(info.height) <= FuzzPixelLimit, "within the pixel limit");
    FUZZ_CHECK(bitmap->Format() == BitmapBuffer::FormatRGB && bitmap->Pixels() != nullptr, "RGB pixels");
    FUZZ_CHECK(info.dpi >= 0 && info.dpi <= MaxResolution, "a file resolution within its limits");
    FUZZ_CHECK(bitmap->Resolution() == (options.dpi > 0 ? options.dpi : info.dpi),
               "the resolution asked for, else the file's");
    FUZZ_CHECK(options.page >= 1 && options.page <= info.pages, "a page the file has");
    BitmapBuffer::Destroy(bitmap);
    return 0;
}
