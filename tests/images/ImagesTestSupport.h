// ImagesTestSupport.h - small helpers of the image-form tests: a scratch
// folder, generated pages, the real scans beside the project.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"

namespace imagestest {

struct BitmapDeleter {
    void operator()(BitmapBuffer *bitmap) const { BitmapBuffer::Destroy(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

// A folder of its own under the system's temporary folder, removed at the end.
class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/kel-forms-XXXXXX";
        const char *made = mkdtemp(pattern);
        folder_ = made != nullptr ? made : "/tmp";
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string Path(const std::string &name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
};

// The real scans (../shared/samples beside the project), or "" when absent.
inline std::string SamplePath(const char *file)
{
    const char *source = std::getenv("KEL_SOURCE_DIR");
    std::string path = std::string(source != nullptr ? source : ".") + "/../shared/samples/" + file;
    return std::filesystem::exists(path) ? path : std::string();
}

// A page of width x height: pixel (x, y) from colour(x, y, rgb).
template <typename Colour>
Bitmap MakePage(int width, int height, int dpi, Colour colour)
{
    Bitmap page(BitmapBuffer::Create(width, height, dpi));
    if (!page) return page;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) colour(x, y, page->Pixels() + page->RowBytes() * std::size_t(y) + 3 * x);
    return page;
}

}  // namespace imagestest
