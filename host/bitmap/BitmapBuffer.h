// BitmapBuffer.h - the host's bitmap library: a page of pixels with its size,
// pixel format and resolution, and bbTransformations::CreateRotated, which
// makes a turned copy. The library is its own shared object (libkelbitmap),
// as the host's is; the plug-in reaches it only through this header.
//
// Layout the plug-in relies on (32-bit signed fields at fixed byte offsets):
//   16 width, 20 height, 28 pixel format (3 = RGB, three bytes a pixel),
//   32 resolution in dots per inch.
// Objects and their pixels live on the GlobalAlloc heap: a bitmap is freed by
// running its destructor and handing its storage to GlobalFree.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define KEL_BITMAP_API __declspec(dllexport)
#else
#define KEL_BITMAP_API __attribute__((visibility("default")))
#endif

struct lua_State;

// The host library's progress record (28 bytes where pointers are 4 bytes).
struct progress_callback {
    lua_State *luaState;       // state in which progress texts are run
    const char *functionName;  // prefix of every progress text
    int32_t reportedPosition;  // per cent of the range reached by the last step
    int32_t checkedPosition;   // per cent at which cancellation was last checked
    int32_t percentFrom;       // percentage reported at the start of the range
    int32_t percentTo;         // percentage reported at the end of the range
    unsigned char proceed;     // 1 = go on, 0 = cancelled: stop
};

class KEL_BITMAP_API BitmapBuffer {
public:
    static constexpr int32_t FormatRGB = 3;
    static constexpr int32_t MaxSide = 40000;  // pixels; larger pages are refused

    // Gives: a new bitmap on the GlobalAlloc heap, pixels white (255), or null
    // when the size is not positive, exceeds MaxSide, would need more than
    // 1 GiB of pixels, or memory is short.
    // Free it with BitmapBuffer::Destroy (or destructor + GlobalFree).
    static BitmapBuffer *Create(int32_t width, int32_t height, int32_t dpi);
    // Runs the destructor and frees the object's storage; null is allowed.
    static void Destroy(BitmapBuffer *bitmap);

    ~BitmapBuffer();

    // Rows first..first+count-1 become readable; the plug-in passes 0 and the
    // height. Returns the first row's pixels (rows packed, 3 * width bytes each),
    // or null when the rows are out of range or the bitmap holds no pixels.
    const unsigned char *Lock(unsigned first, unsigned count) const;
    void Unlock(const unsigned char *pixels) const;

    // Host-side access (not used by the plug-in).
    unsigned char *Pixels() { return pixels_; }
    const unsigned char *Pixels() const { return pixels_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Format() const { return format_; }
    int32_t Resolution() const { return resolution_; }
    void SetResolution(int32_t dpi) { resolution_ = dpi; }
    int32_t LockCount() const { return lockCount_; }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * 3; }

    // Used only by Create: placement-constructed on the GlobalAlloc heap.
    BitmapBuffer(unsigned char *pixels, int32_t width, int32_t height, int32_t dpi);
    BitmapBuffer(const BitmapBuffer &) = delete;
    BitmapBuffer &operator=(const BitmapBuffer &) = delete;

private:
    union {
        unsigned char *pixels_;  // offset 0, GlobalAlloc block of height rows
        uint64_t pixelSlot_;     // keeps the fields below at the same offsets on 32-bit builds
    };
    [[maybe_unused]] int32_t reserved_ = 0;       // 8
    mutable int32_t lockCount_ = 0;  // 12: Lock calls not yet matched by Unlock
    int32_t width_;                  // 16
    int32_t height_;                 // 20
    [[maybe_unused]] int32_t bytesPerPixel_ = 3;  // 24
    int32_t format_ = FormatRGB;     // 28
    int32_t resolution_;             // 32

    friend struct BitmapLayoutCheck;
};

namespace bbTransformations {

// Gives: a new bitmap turned by angleDegrees, or null.
// A positive angle turns the page clockwise as displayed with row 0 at the top.
// Multiples of 90 degrees are exact pixel moves; other angles are resampled
// bilinearly onto a canvas grown to the turned page's bounding box, new area
// white. The resolution is copied. Polls the process's cancellation event
// before the first output row and after every 64 output rows' worth of
// pixels: on a cancellation it resets the event, clears
// progress->proceed and returns null. On lack of memory it returns null with
// proceed left set. progress may be null (no cancellation polling then).
KEL_BITMAP_API BitmapBuffer *CreateRotated(const BitmapBuffer *source, double angleDegrees,
                                           progress_callback *progress);

}  // namespace bbTransformations

// The cancellation event's name for this process:
// "Local\QORVANTE_CANCELED_EVENT_" followed by the process id in decimal.
// Writes into buffer (at least 64 bytes) and returns it.
KEL_BITMAP_API const char *CancelEventName(char *buffer, std::size_t size);
