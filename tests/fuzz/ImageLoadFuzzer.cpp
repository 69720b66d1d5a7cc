// ImageLoadFuzzer.cpp - LoadImageFile (what kelhost.load runs) on arbitrary
// bytes written to a file: PNG, JPEG, TIFF, WebP, GIF and PDF seeds and
// whatever the fuzzer makes of them.
// Allowed outcomes: a bitmap of the size the header gave, with three bytes
// a pixel and the resolution rules kept; or null with a message that names
// the file. A crash, a sanitizer report or a leak is a finding (the image
// libraries are not instrumented, so only what reaches our code is seen in
// full).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

const std::string &FilePath() { return fuzz::ScratchFile("kel-fuzz-image"); }

void WriteFile(const uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(FilePath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the scratch file opens");
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size, "the bytes are written");
    FUZZ_CHECK(std::fclose(file) == 0, "the scratch file closes");
}

bool NamesFile(const std::string &error)
{
    return error.compare(0, FilePath().size() + 2, "'" + FilePath() + "'") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    WriteFile(data, size);
    const char *path = FilePath().c_str();

    ImageLoadOptions options;
    ImageInfo header;
    std::string error;
    bool readable = ReadImageInfo(path, options, &header, &error);
    FUZZ_CHECK(readable || NamesFile(error), "a header error names the file");

    ImageInfo info;
    error.clear();
    BitmapBuffer *bitmap = LoadImageFile(path, options, &info, &error);
    if (bitmap == nullptr) {
        FUZZ_CHECK(NamesFile(error), "a load error names the file");
        return 0;
    }
    FUZZ_CHECK(readable, "what loads has a readable header");
    FUZZ_CHECK(bitmap->Width() == info.width && bitmap->Height() == info.height, "the size of the header");
    FUZZ_CHECK(info.width == header.width && info.height == header.height, "the same header twice");
    FUZZ_CHECK(info.width <= MaxImageSide && info.height <= MaxImageSide, "within the size limits");
    FUZZ_CHECK(bitmap->Format() == BitmapBuffer::FormatRGB && bitmap->Pixels() != nullptr, "RGB pixels");
    FUZZ_CHECK(info.dpi >= 0 && info.dpi <= MaxResolution && bitmap->Resolution() == info.dpi,
               "a resolution within its limits");
    FUZZ_CHECK(info.pages >= 1, "at least the page read");
    BitmapBuffer::Destroy(bitmap);
    return 0;
}
