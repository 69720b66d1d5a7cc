// ImageToRaw.cpp - kel-image-to-raw: converts an image file into a raw page
// file (host/win/RawPage.h) for the Windows build, which reads no images.
//   kel-image-to-raw IN.(png|tif|jpg) OUT.raw
// An existing OUT is replaced only once the new file is complete.
#include <cstdio>
#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "host/win/RawPage.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kel-image-to-raw IN.(png|tif|jpg) OUT.raw\n");
        return 2;
    }
    std::string error;
    ImageInfo info;
    BitmapBuffer *page = StartImageLibrary(&error) ? LoadImageFile(argv[1], ImageLoadOptions{}, &info, &error)
                                                   : nullptr;
    bool written = page != nullptr &&
                   WriteRawPage(argv[2], page->Pixels(), page->Width(), page->Height(), page->Resolution(), &error);
    BitmapBuffer::Destroy(page);
    if (!written) std::fprintf(stderr, "kel-image-to-raw: %s\n", error.c_str());
    return written ? 0 : 1;
}
