// TiffFile.h - one open TIFF file through libtiff, with its errors kept as
// text for the caller instead of printed on stderr.
//   TiffFile file; file.Open(path, "r"); TIFF *tiff = file.get(); file.Error()
#pragma once

#include <cstdarg>
#include <string>

#include <tiffio.h>

class TiffFile {
public:
    TiffFile() = default;
    ~TiffFile() { Close(); }
    TiffFile(const TiffFile &) = delete;
    TiffFile &operator=(const TiffFile &) = delete;

    // mode as TIFFOpen's ("r", "w", "w8" for BigTIFF ...). False when libtiff
    // cannot open it; Error() then says why.
    bool Open(const char *path, const char *mode);
    // The same on an open descriptor, which the file then owns (closed by
    // Close, also when opening fails).
    bool OpenDescriptor(int fd, const char *name, const char *mode);
    // Writes what is pending and closes; false when that failed.
    bool Close();
    TIFF *get() const { return tiff_; }
    // libtiff's last error message, or "unknown TIFF error".
    std::string Error() const { return error_.empty() ? std::string("unknown TIFF error") : error_; }
    void ClearError() { error_.clear(); }

private:
    bool OpenEither(int fd, const char *name, const char *mode);
    static int OnError(TIFF *, void *self, const char *module, const char *format, va_list arguments);
    static int OnWarning(TIFF *, void *, const char *, const char *, va_list);

    TIFF *tiff_ = nullptr;
    std::string error_;
};
