// JpegTransform.cpp - quarter and half turns of a JPEG file without decoding it.
//   JpegTurnResult TurnJpegFile(const char *input, int quarterTurns, const char *output, std::string *reason)
//   JpegTurnResult TurnJpegBytes(bytes, int quarterTurns, std::vector<unsigned char> *turned, std::string *reason)
// Method: TurboJPEG's lossless transform moves the quantised DCT blocks
//   (tjTransform, TJXOP_ROT90/180/270), so every pixel of the turned file
//   is the input's pixel, decoded the same way. It is exact only where the
//   blocks that move to the top or left edge are whole: a turn by 90 needs
//   a height of whole MCU rows, by 270 a width of whole MCU columns, by 180
//   both. libjpeg-turbo has no transform that keeps a partial edge block in
//   place, so for such a size nothing is written and the caller re-encodes.
// Invariants: the markers of the input (JFIF resolution, EXIF, ICC) are
//   copied; the output is created with O_EXCL.
#include "host/images/JpegWriter.h"

#include <turbojpeg.h>

#include "host/images/FileBytes.h"

namespace {

class TurboHandle {
public:
    explicit TurboHandle(tjhandle handle) : handle_(handle) {}
    ~TurboHandle() { if (handle_ != nullptr) tjDestroy(handle_); }
    TurboHandle(const TurboHandle &) = delete;
    TurboHandle &operator=(const TurboHandle &) = delete;
    tjhandle get() const { return handle_; }

private:
    tjhandle handle_;
};

int Operation(int quarterTurns)
{
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: return TJXOP_ROT90;
    case 2: return TJXOP_ROT180;
    case 3: return TJXOP_ROT270;
    default: return TJXOP_NONE;
    }
}

bool IsWhole(int operation, int width, int height, int subsampling)
{
    if (subsampling < 0 || subsampling >= TJ_NUMSAMP) return false;
    bool wholeColumns = width % tjMCUWidth[subsampling] == 0;
    bool wholeRows = height % tjMCUHeight[subsampling] == 0;
    if (operation == TJXOP_ROT90) return wholeRows;
    if (operation == TJXOP_ROT270) return wholeColumns;
    return wholeRows && wholeColumns;
}

}  // namespace

JpegTurnResult TurnJpegBytes(const std::vector<unsigned char> &bytes, int quarterTurns,
                             std::vector<unsigned char> *turned, std::string *reason)
{
    int operation = Operation(quarterTurns);
    if (operation == TJXOP_NONE) {
        *turned = bytes;
        return JpegTurnResult::Done;
    }
    TurboHandle handle(tjInitTransform());
    if (handle.get() == nullptr) {
        *reason = "cannot start the JPEG transform";
        return JpegTurnResult::Failed;
    }
    int width = 0, height = 0, subsampling = -1, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        *reason = std::string("cannot read the JPEG header (") + tjGetErrorStr2(handle.get()) + ")";
        return JpegTurnResult::Failed;
    }
    if (!IsWhole(operation, width, height, subsampling)) return JpegTurnResult::NotWhole;
    tjtransform transform{};
    transform.op = operation;
    transform.options = TJXOPT_PERFECT;
    unsigned char *data = nullptr;
    unsigned long size = 0;
    if (tjTransform(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), 1, &data, &size,
                    &transform, 0) != 0) {
        *reason = std::string("cannot turn the JPEG data (") + tjGetErrorStr2(handle.get()) + ")";
        tjFree(data);
        return JpegTurnResult::Failed;
    }
    turned->assign(data, data + size);
    tjFree(data);
    return JpegTurnResult::Done;
}

JpegTurnResult TurnJpegFile(const char *input, int quarterTurns, const char *output, std::string *reason)
{
    std::vector<unsigned char> bytes, turned;
    if (!ReadFileBytes(input, &bytes, reason)) return JpegTurnResult::Failed;
    JpegTurnResult result = TurnJpegBytes(bytes, quarterTurns, &turned, reason);
    if (result != JpegTurnResult::Done) return result;
    return WriteNewFile(output, turned.data(), turned.size(), reason) ? JpegTurnResult::Done : JpegTurnResult::Failed;
}
