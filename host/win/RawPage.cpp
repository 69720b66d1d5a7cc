// RawPage.cpp - reads and writes the raw page files of RawPage.h.
// Method: the header is parsed field by field with bounds on every number;
//   the pixel block must fill the rest of the file exactly.
#include "host/win/RawPage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/bitmap/BitmapBuffer.h"

namespace {

// The string's own terminating NUL is not part of the format: the reader compares sizeof Magic - 1
// = 8 bytes, and the writer's %s stops before it.
const char Magic[] = "KELRAW1\n";
const long MaxDpi = 100000;

// Closes the handle on every return path; a null handle from a failed open is accepted.
struct File {
    std::FILE *handle;
    explicit File(std::FILE *f) : handle(f) {}
    ~File()
    {
        if (handle != nullptr) std::fclose(handle);
    }
};

// Reads a decimal number of at most 9 digits followed by the separator.
bool ReadNumber(std::FILE *file, char separator, long *value)
{
    *value = 0;
    // Counts digits so that an empty field fails: "640 " gives 640, a lone separator gives false.
    int digits = 0;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == separator) return digits > 0;
        // A tenth digit is refused, so the value stays at or below 999999999 and fits a 32-bit
        // long and the later int32_t casts.
        if (c < '0' || c > '9' || ++digits > 9) return false;
        *value = *value * 10 + (c - '0');
    }
    return false;
}

std::string Describe(const char *path, const char *reason)
{
    return std::string("'") + path + "': " + reason;
}

}  // namespace

BitmapBuffer *ReadRawPage(const char *path, std::string *error)
{
    File file(std::fopen(path, "rb"));
    if (file.handle == nullptr) {
        *error = Describe(path, std::strerror(errno));
        return nullptr;
    }
    char magic[sizeof Magic - 1];
    long width = 0, height = 0, dpi = 0;
    // The checks run left to right, each consuming its field and separator, so success leaves the
    // stream at the first pixel byte. A zero width or height passes here and is left to Create.
    if (std::fread(magic, 1, sizeof magic, file.handle) != sizeof magic ||
        std::memcmp(magic, Magic, sizeof magic) != 0 || !ReadNumber(file.handle, ' ', &width) ||
        !ReadNumber(file.handle, ' ', &height) || !ReadNumber(file.handle, '\n', &dpi) || dpi > MaxDpi) {
        *error = Describe(path, "not a raw page (header KELRAW1, width, height, dpi)");
        return nullptr;
    }
    BitmapBuffer *bitmap = BitmapBuffer::Create(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                static_cast<int32_t>(dpi));
    if (bitmap == nullptr) {
        *error = Describe(path, "the page size is refused or memory is short");
        return nullptr;
    }
    std::size_t bytes = bitmap->RowBytes() * static_cast<std::size_t>(height);
    // The extra fgetc must hit end of file: a single surplus byte is refused just like a short
    // block.
    if (std::fread(bitmap->Pixels(), 1, bytes, file.handle) != bytes || std::fgetc(file.handle) != EOF) {
        BitmapBuffer::Destroy(bitmap);
        *error = Describe(path, "the pixel block does not match the header");
        return nullptr;
    }
    return bitmap;
}

bool WriteRawPage(const char *path, const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi,
                  std::string *error)
{
    std::string temporary = std::string(path) + ".part";
    bool written = false;
    {
        // Binary mode keeps Windows from turning "\n" into "\r\n", which would break the header
        // match and the pixel bytes.
        File file(std::fopen(temporary.c_str(), "wb"));
        if (file.handle != nullptr) {
            // Widened before multiplying: 30000 x 30000 x 3 = 2700000000 would overflow int32_t.
            std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
            written = std::fprintf(file.handle, "%s%d %d %d\n", Magic, int(width), int(height), int(dpi)) > 0 &&
                      std::fwrite(pixels, 1, bytes, file.handle) == bytes;
            // fclose comes first in the condition so it runs even after a failed write; its result
            // counts because buffered bytes may only reach the disk here.
            written = std::fclose(file.handle) == 0 && written;
            // Keeps the destructor from closing the handle twice.
            file.handle = nullptr;
        }
    }
    if (written) {
#ifdef _WIN32
        std::remove(path);  // Windows renames over no existing file
#endif
        written = std::rename(temporary.c_str(), path) == 0;
    }
    if (!written) {
        std::remove(temporary.c_str());
        *error = Describe(path, "cannot be written");
    }
    return written;
}
