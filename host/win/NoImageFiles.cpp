// NoImageFiles.cpp - the Windows build's image files: none. Its pages live in
// memory only (kelhost.new, kelwin.loadraw), so every file operation of the
// kelhost functions answers with the same clear refusal.
//   bool StartImageLibrary(std::string *error)
//   bool ReadImageInfo(...), BitmapBuffer *LoadImageFile(...), bool SaveImageFile(...)
#include "host/images/ImageFiles.h"

namespace {

const char *const NoFiles = "image files are not supported in the Windows build";

std::string Refusal(const char *path)
{
    return std::string("'") + (path != nullptr ? path : "") + "': " + NoFiles;
}

}  // namespace

bool StartImageLibrary(std::string *)
{
    return true;  // nothing to start
}

bool ReadImageInfo(const char *path, const ImageLoadOptions &, ImageInfo *info, std::string *error)
{
    *info = ImageInfo{};
    *error = Refusal(path);
    return false;
}

BitmapBuffer *LoadImageFile(const char *path, const ImageLoadOptions &, ImageInfo *info, std::string *error)
{
    *info = ImageInfo{};
    *error = Refusal(path);
    return nullptr;
}

bool SaveImageFile(const BitmapBuffer *, const char *path, std::string *error)
{
    *error = Refusal(path);
    return false;
}
