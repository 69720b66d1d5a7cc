// VipsTiffSource.cpp - one page of a TIFF file as a libvips source of its own.
//   VipsSource *OpenTiffPageSource(const char *path, const TiffPage &page, std::string *error)
// Method: a custom libvips source whose read and seek handlers read the open
//   file with pread at the source's own position, and lay the patches over
//   the bytes read wherever they overlap. Nothing is copied but what is read.
// Invariants: the patched file is owned by the source (freed, and the file
//   closed, when the source is finalised); reads never pass the file's end.
// Units: byte offsets into the file.
#include "host/images/VipsTiffSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/images/ImageErrors.h"

namespace {

struct PatchedFile {
    int fd = -1;
    gint64 size = 0;
    gint64 position = 0;
    BytePatch patches[2];
};

void LayPatch(const BytePatch &patch, gint64 start, unsigned char *bytes, gint64 count)
{
    gint64 from = std::max<gint64>(start, gint64(patch.offset));
    gint64 to = std::min<gint64>(start + count, gint64(patch.offset + patch.length));
    for (gint64 at = from; at < to; at++) bytes[at - start] = patch.bytes[at - gint64(patch.offset)];
}

gint64 ReadPatched(VipsSourceCustom *, void *buffer, gint64 length, gpointer data)
{
    PatchedFile *file = static_cast<PatchedFile *>(data);
    length = std::min(length, file->size - file->position);
    if (length <= 0) return 0;
    ssize_t got;
    do {
        got = pread(file->fd, buffer, std::size_t(length), off_t(file->position));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got < 0 ? -1 : 0;
    for (const BytePatch &patch : file->patches)
        LayPatch(patch, file->position, static_cast<unsigned char *>(buffer), got);
    file->position += got;
    return got;
}

gint64 SeekPatched(VipsSourceCustom *, gint64 offset, int whence, gpointer data)
{
    PatchedFile *file = static_cast<PatchedFile *>(data);
    gint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : -1;
    if (base < 0 || base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

void ClosePatched(gpointer data)
{
    PatchedFile *file = static_cast<PatchedFile *>(data);
    if (file->fd >= 0) close(file->fd);
    delete file;
}

}  // namespace

VipsSource *OpenTiffPageSource(const char *path, const TiffPage &page, std::string *error)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        FailFile(error, path, std::strerror(errno));
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        FailFile(error, path, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    PatchedFile *file = new PatchedFile;
    file->fd = fd;
    file->size = status.st_size;
    file->patches[0] = page.firstDirectory;
    file->patches[1] = page.nextLink;
    VipsSourceCustom *source = vips_source_custom_new();
    g_object_set_data_full(G_OBJECT(source), "kel-patched-file", file, ClosePatched);
    g_signal_connect(source, "read", G_CALLBACK(ReadPatched), file);
    g_signal_connect(source, "seek", G_CALLBACK(SeekPatched), file);
    return VIPS_SOURCE(source);
}
