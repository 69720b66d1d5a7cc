// TiffFile.cpp - one open TIFF file through libtiff, its errors kept as text.
// Method: libtiff's per-file handlers (TIFFOpenExt) receive this object, so
//   messages of files open at the same time on several threads never mix;
//   warnings (unknown tags and the like) are dropped.
#include "host/images/TiffFile.h"

#include <cstdarg>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int TiffFile::OnError(TIFF *, void *self, const char *module, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    auto *file = static_cast<TiffFile *>(self);
    file->error_ = (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int TiffFile::OnWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

bool TiffFile::Open(const char *path, const char *mode) { return OpenEither(-1, path, mode); }

bool TiffFile::OpenDescriptor(int fd, const char *name, const char *mode) { return OpenEither(fd, name, mode); }

bool TiffFile::OpenEither(int fd, const char *name, const char *mode)
{
    Close();
    error_.clear();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        if (fd >= 0) close(fd);
        error_ = "not enough memory";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, this);
    tiff_ = fd >= 0 ? TIFFFdOpenExt(fd, name, mode, options) : TIFFOpenExt(name, mode, options);
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr && fd >= 0) close(fd);
    return tiff_ != nullptr;
}

bool TiffFile::Close()
{
    if (tiff_ == nullptr) return true;
    bool flushed = TIFFFlush(tiff_) == 1 || TIFFGetMode(tiff_) == O_RDONLY;
    TIFFClose(tiff_);
    tiff_ = nullptr;
    return flushed;
}
