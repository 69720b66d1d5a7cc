// PageOutput.cpp - a corrected page saved under a temporary name, then given its own.
// Method: the writer of the input's form (FormOutput), or else the host's
//   SaveImageFile (what kelhost.save runs), writes the temporary (the format
//   follows its extension, the output's own); it is synced, then link(2)
//   gives it the output's name, or rename(2) when replacing is allowed or the
//   file system cannot link.
//   --in-place copies the input's permission bits first.
// Invariants: the temporary never outlives the call; an existing output is
//   replaced only with job.overwrite, and only whole.
#include "tools/PageOutput.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "tools/FormOutput.h"
#include "tools/PluginCalls.h"

namespace tool {
namespace {

bool IsLinkUnsupported(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK ||
           error == ENOSYS;
}

// Links without replacing. False with *done false when the file system
// cannot link (the caller renames instead); with *done true the temporary
// is gone and *error tells why, when it failed.
bool LinkOutput(const PageJob &job, bool *done, std::string *error)
{
    const char *temporary = job.temporary.c_str();
    *done = true;
    if (link(temporary, job.output.c_str()) == 0) {
        unlink(temporary);
        return true;
    }
    int linkError = errno;
    struct stat existing;
    if (linkError == EEXIST || (IsLinkUnsupported(linkError) && lstat(job.output.c_str(), &existing) == 0)) {
        unlink(temporary);
        *error = job.output + " exists (use --force to replace it)";
        return false;
    }
    if (!IsLinkUnsupported(linkError)) {
        unlink(temporary);
        *error = "cannot write " + job.output + ": " + std::strerror(linkError);
        return false;
    }
    *done = false;
    return false;
}


// The temporary's data reach the disk before it takes the output's name, so
// that after a power cut the name never stands for an empty or half-written
// file (which a --skip-existing resume would take for done): every writer's
// file, the TIFF, JPEG and PDF ones and a joined document too, not only
// those of the image writers that sync their own (a second sync of a synced
// file costs microseconds). A file system that cannot sync still gets the
// atomic rename; a sync that finds the data could not be written (an I/O
// error, a full disk or quota, which some file systems only find at this
// point) fails the page. False with *error set then.
bool SyncTemporary(const PageJob &job, std::string *error)
{
    int fd = open(job.temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;  // the link or rename below names what is wrong
    int failure = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (failure != EIO && failure != ENOSPC && failure != EDQUOT) return true;
    *error = "cannot write " + job.output + ": " + std::strerror(failure);
    return false;
}

}  // namespace

bool CommitOutput(const PageJob &job, std::string *error)
{
    const char *temporary = job.temporary.c_str();
    if (job.keepInputMode) {
        struct stat input;
        if (stat(job.input.c_str(), &input) == 0) chmod(temporary, input.st_mode & 07777);
    }
    if (!SyncTemporary(job, error)) {
        unlink(temporary);
        return false;
    }
    if (!job.overwrite) {
        bool done = false;
        bool linked = LinkOutput(job, &done, error);
        if (done) return linked;
    }
    if (rename(temporary, job.output.c_str()) == 0) return true;
    int renameError = errno;
    unlink(temporary);
    *error = "cannot write " + job.output + ": " + std::strerror(renameError);
    return false;
}

void DropCachedOutput(const std::string &path)
{
#if defined(POSIX_FADV_DONTNEED)
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
#else
    (void)path;
#endif
}

bool WriteOutput(const BitmapBuffer *bitmap, double angleDegrees, const PageJob &job, std::string *error)
{
    // --plugin-only: the file a host writes of the plug-in's copy (kelhost.save),
    // where the host's image files write the format at all
    bool hostFile = job.pluginOnly && FormatOfName(job.output) != "pdf";
    OutputWrite written = hostFile ? OutputWrite::NotMine : WriteFormOutput(job, bitmap, angleDegrees, error);
    if (written == OutputWrite::Failed) return false;
    if (written == OutputWrite::NotMine) {
        std::string message;
        if (!SaveImageFile(bitmap, job.temporary.c_str(), &message)) {
            unlink(job.temporary.c_str());
            *error = ReasonOnly(message, job.temporary);
            return false;
        }
    }
    return CommitOutput(job, error);
}

bool WriteGreyOutput(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi, double angleDegrees,
                     const PageJob &job, std::string *error)
{
    const GreyForm form = ChooseGreyForm(job, pixels, static_cast<std::size_t>(width) * height, error);
    if (form == GreyForm::Failed) return false;
    if (form == GreyForm::Other) {
        std::unique_ptr<BitmapBuffer, void (*)(BitmapBuffer *)> bitmap(CreateUnfilledBitmap(width, height, dpi),
                                                                       BitmapBuffer::Destroy);
        if (bitmap == nullptr) {
            *error = "not enough memory to finish the page";
            return false;
        }
        for (int32_t y = 0; y < height; ++y) {
            const unsigned char *from = pixels + static_cast<std::size_t>(y) * width;
            unsigned char *to = bitmap->Pixels() + static_cast<std::size_t>(y) * bitmap->RowBytes();
            for (int32_t x = 0; x < width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
        }
        return WriteOutput(bitmap.get(), angleDegrees, job, error);
    }
    std::string message;
    if (!SaveGreyPngFile(pixels, width, height, dpi, job.temporary.c_str(), &message)) {
        unlink(job.temporary.c_str());
        *error = ReasonOnly(message, job.temporary);
        return false;
    }
    return CommitOutput(job, error);
}

}  // namespace tool
