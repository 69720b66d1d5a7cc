// ImageSaveFuzzer.cpp - SaveImageFile (what kelhost.save runs): our PNG
// writer and libvips' JPEG, TIFF and WebP writers on pages of every size,
// resolution and content the input describes, into a target that may
// already exist, be a symbolic link to someone else's file, or be a folder.
// Input: a control byte (bits 0-1 the format: png jpg tif webp; bit 2 the
//   extension in capitals; bits 3-4 the target: none, a file, a link to the
//   victim, a folder), width and height (two bytes each), a dpi selector
//   (FuzzInput::Pick), a fill byte (0 uniform grey, 1 grey strokes, 2
//   coloured strokes, 3 the rest of the input as pixels), then the strokes
//   or pixels.
// After every save: it succeeded unless the target is a folder; the file
// reads back with the page's size, exactly its pixels in the lossless
// formats, its resolution in PNG and TIFF; the victim is untouched; the
// folder holds nothing but the target and the victim.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

const char *const Extensions[] = {"png", "jpg", "tif", "webp"};
const int32_t Dpis[] = {300, 0, 150, 600, 72, 1, 99999, 100000, -3, 2400};
const int MaxSide = 700;      // past the writer's 1 MiB parts of image data
const int MaxWebpSide = 200;  // libwebp's lossless coder is slow on more
const char *const VictimText = "the victim's own file";

const std::string &Folder()
{
    static std::string folder = [] {
        std::string pattern = fuzz::ScratchFile("kel-fuzz-save") + "-dir";
        mkdir(pattern.c_str(), 0700);
        std::atexit([] { rmdir(Folder().c_str()); });
        return pattern;
    }();
    return folder;
}

void RemoveAll(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) rmdir(path.c_str());
    else unlink(path.c_str());
}

// The names in the folder, sorted by nothing but kept few.
std::string Listing()
{
    std::string names;
    DIR *dir = opendir(Folder().c_str());
    FUZZ_CHECK(dir != nullptr, "the folder opens");
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names += std::string(entry->d_name) + "/";
    }
    closedir(dir);
    return names;
}

std::string ReadAll(const std::string &path)
{
    std::string bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

void Fill(fuzz::FuzzInput &in, BitmapBuffer *page)
{
    const uint8_t mode = in.Byte() % 4;
    const std::size_t bytes = page->RowBytes() * std::size_t(page->Height());
    unsigned char *pixels = page->Pixels();
    if (mode == 0) {
        std::memset(pixels, in.Byte(), bytes);
    } else if (mode == 3) {
        const uint8_t *source = nullptr;
        std::size_t count = in.Take(in.Left(), &source);
        for (std::size_t i = 0; i < bytes; i++) pixels[i] = count > 0 ? source[i % count] : 0;
    } else {
        std::memset(pixels, 255, bytes);
        const uint8_t red = in.Byte(), green = mode == 1 ? red : in.Byte(), blue = mode == 1 ? red : in.Byte();
        fuzz::DrawStrokes(in, page->Width(), page->Height(), [&](int32_t x, int32_t y) {
            unsigned char *pixel = pixels + page->RowBytes() * std::size_t(y) + std::size_t(x) * 3;
            pixel[0] = red, pixel[1] = green, pixel[2] = blue;
        });
    }
}

void CheckReadBack(const std::string &path, const BitmapBuffer *page, int format)
{
    for (bool ownReader : {true, false}) {
        ImageLoadOptions options;
        options.ownPngReader = ownReader;
        ImageInfo info;
        std::string error;
        BitmapBuffer *back = LoadImageFile(path.c_str(), options, &info, &error);
        FUZZ_CHECK(back != nullptr, "what was written reads back");
        FUZZ_CHECK(back->Width() == page->Width() && back->Height() == page->Height(), "with the page's size");
        if (format != 1) {
            FUZZ_CHECK(std::memcmp(back->Pixels(), page->Pixels(), page->RowBytes() * std::size_t(page->Height())) == 0,
                       "a lossless format gives the pixels back");
        }
        const int dpi = page->Resolution();
        if (format == 0 || format == 2) {
            const int expected = dpi >= 1 && dpi <= MaxResolution ? dpi : 0;
            FUZZ_CHECK(std::abs(info.dpi - expected) <= (expected > 0 ? 1 : 0), "PNG and TIFF keep the resolution");
        }
        BitmapBuffer::Destroy(back);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static bool started = [] {
        std::string error;
        return StartImageLibrary(&error);
    }();
    FUZZ_CHECK(started, "the image library starts");
    fuzz::FuzzInput in(data, size);
    const uint8_t control = in.Byte();
    const int format = control & 3;
    const int target = (control >> 3) & 3;
    const int side = format == 3 ? MaxWebpSide : MaxSide;
    const int width = 1 + in.U16() % side, height = 1 + in.U16() % side;
    const int dpi = in.Pick(Dpis);
    BitmapBuffer *page = BitmapBuffer::Create(width, height, dpi);
    FUZZ_CHECK(page != nullptr, "a small page is made");
    Fill(in, page);

    std::string extension = Extensions[format];
    if (control & 4)
        for (char &c : extension) c = char(c - 'a' + 'A');
    const std::string name = "page." + extension;
    const std::string path = Folder() + "/" + name, victim = Folder() + "/victim";
    std::FILE *file = std::fopen(victim.c_str(), "wb");
    FUZZ_CHECK(file != nullptr && std::fputs(VictimText, file) >= 0 && std::fclose(file) == 0, "the victim");
    if (target == 1) {
        file = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(file != nullptr && std::fclose(file) == 0, "an old file at the target");
    } else if (target == 2) {
        FUZZ_CHECK(symlink(victim.c_str(), path.c_str()) == 0, "a link at the target");
    } else if (target == 3) {
        FUZZ_CHECK(mkdir(path.c_str(), 0700) == 0, "a folder at the target");
    }

    std::string error;
    const bool saved = SaveImageFile(page, path.c_str(), &error);
    if (target == 3) {
        FUZZ_CHECK(!saved && error == "'" + path + "': is a directory", "a folder is refused as such");
    } else {
        FUZZ_CHECK(saved, "a page is always written");
        struct stat status;
        FUZZ_CHECK(lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode), "a file of its own");
        CheckReadBack(path, page, format);
    }
    FUZZ_CHECK(ReadAll(victim) == VictimText, "the victim is untouched");
    FUZZ_CHECK(Listing() == name + "/victim/" || Listing() == "victim/" + name + "/", "no temporary is left");
    RemoveAll(path);
    RemoveAll(victim);
    BitmapBuffer::Destroy(page);
    return 0;
}
