// LBitmap.h - the host's LBitmap userdata as the plug-in makes it, the
// release of a host bitmap that never reached one, and what the plug-in
// relies on of the host bitmap library: the four fields it reads, Lock and
// Unlock, the destructor, bbTransformations::CreateRotated and the
// progress_callback record it lends to it.
// Layout: the fields and the record are read and written at fixed byte
// offsets by modules built apart from each other, so every offset that
// matters is checked at compile time below (on the 32-bit host the record is
// 28 bytes and the LBitmap block 8).
// The library's own header includes this one: it names the library's other
// members in KEL_BITMAP_LIBRARY_MEMBERS first, so both sides share one class
// layout and one declaration of every call the plug-in makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define KEL_BITMAP_API __declspec(dllexport)
#else
#define KEL_BITMAP_API __attribute__((visibility("default")))
#endif

// What the library adds to the class; nothing in the plug-in's own view.
#ifndef KEL_BITMAP_LIBRARY_MEMBERS
#define KEL_BITMAP_LIBRARY_MEMBERS
#define KEL_BITMAP_PLUGIN_VIEW_ONLY 1
#endif

struct lua_State;

// The host library's progress record. The script functions fill it, the
// driver's progress step works on it, and CreateRotated receives it.
struct progress_callback {
    lua_State *luaState;       // state in which progress texts are run
    const char *functionName;  // prefix of every progress text
    int32_t reportedPosition;  // per cent of the range reached by the last step
    int32_t checkedPosition;   // per cent at which cancellation was last checked
    int32_t percentFrom;       // percentage reported at the start of the range
    int32_t percentTo;         // percentage reported at the end of the range
    unsigned char proceed;     // 1 = go on, 0 = cancelled: stop
};

// A page of pixels owned by the host library. The plug-in reads four 32-bit
// signed fields (byte offsets 16 width, 20 height, 28 pixel format, 32
// resolution in dots per inch), locks and unlocks the pixels, and destroys a
// copy that never reached an LBitmap. Objects live on the GlobalAlloc heap.
class KEL_BITMAP_API BitmapBuffer {
public:
    static constexpr int32_t FormatRGB = 3;  // three bytes a pixel: red, green, blue

    // Frees what the bitmap holds (not the object's own storage).
    ~BitmapBuffer();

    // Rows first..first+count-1 become readable; the plug-in passes 0 and the
    // height. Returns the first row's pixels (rows packed, 3 * width bytes
    // each, row 0 first), or null when they cannot be provided.
    const unsigned char *Lock(unsigned first, unsigned count) const;
    // Ends the access that Lock gave (pixels: what it returned).
    void Unlock(const unsigned char *pixels) const;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Format() const { return format_; }
    int32_t Resolution() const { return resolution_; }

    BitmapBuffer(const BitmapBuffer &) = delete;
    BitmapBuffer &operator=(const BitmapBuffer &) = delete;

    KEL_BITMAP_LIBRARY_MEMBERS

private:
    // Bytes 0 to 15 and 24 to 27 are the library's own.
    union {
        unsigned char *pixels_;  // 0: the pixel rows
        uint64_t pixelSlot_;     // keeps the fields below at the same offsets on 32-bit builds
    };
    [[maybe_unused]] int32_t reserved_ = 0;       // 8
    mutable int32_t lockCount_ = 0;               // 12: Lock calls not yet matched by Unlock
    int32_t width_;                               // 16
    int32_t height_;                              // 20
    [[maybe_unused]] int32_t bytesPerPixel_ = 3;  // 24
    int32_t format_ = FormatRGB;                  // 28
    int32_t resolution_;                          // 32

    friend struct BitmapBufferLayout;
};

// The offsets the plug-in reads, checked on every build of either side.
struct BitmapBufferLayout {
    static_assert(std::is_standard_layout<BitmapBuffer>::value, "the plug-in reads raw offsets");
    static_assert(offsetof(BitmapBuffer, width_) == 16, "width at byte 16");
    static_assert(offsetof(BitmapBuffer, height_) == 20, "height at byte 20");
    static_assert(offsetof(BitmapBuffer, format_) == 28, "pixel format at byte 28");
    static_assert(offsetof(BitmapBuffer, resolution_) == 32, "resolution at byte 32");
};

// The record's fields in their order, without gaps between pointers and
// integers: 28 bytes where pointers are 4 bytes (the 32-bit host).
static_assert(offsetof(progress_callback, functionName) == sizeof(void *), "functionName after luaState");
static_assert(offsetof(progress_callback, reportedPosition) == 2 * sizeof(void *), "positions after the pointers");
static_assert(offsetof(progress_callback, checkedPosition) == 2 * sizeof(void *) + 4, "checkedPosition");
static_assert(offsetof(progress_callback, percentFrom) == 2 * sizeof(void *) + 8, "percentFrom");
static_assert(offsetof(progress_callback, percentTo) == 2 * sizeof(void *) + 12, "percentTo");
static_assert(offsetof(progress_callback, proceed) == 2 * sizeof(void *) + 16, "proceed last");
static_assert(sizeof(void *) != 4 || sizeof(progress_callback) == 28, "28 bytes on the 32-bit host");

namespace bbTransformations {

// Gives: a new bitmap turned by angleDegrees (owned by the caller), or null.
// After a null result a cleared progress->proceed means the work was stopped
// by a cancellation, a set one means failure (lack of memory).
KEL_BITMAP_API BitmapBuffer *CreateRotated(const BitmapBuffer *source, double angleDegrees,
                                           progress_callback *progress);

}  // namespace bbTransformations

// Name of the host's metatable for LBitmap userdata in the Lua registry.
constexpr const char *LBitmapMetatable = "LBitmap";

// Layout of an LBitmap userdata block: the bitmap, then the block's own
// address (two pointers: 8 bytes on a 32-bit host, 16 on a 64-bit one).
struct LBitmapUserdata {
    BitmapBuffer *bitmap;
    void *self;
};
static_assert(sizeof(LBitmapUserdata) == 2 * sizeof(void *), "LBitmap block is two pointers");

// Gives: bitmap to a new LBitmap userdata (and so to the host's garbage
// collection), left on top of the stack. Returns the block, or null and
// pushes nothing when bitmap is null.
// Stack: [-0, +1] (or [-0, +0] for a null bitmap).
LBitmapUserdata *pushBitmap(BitmapBuffer *bitmap, lua_State *L);

// Frees a bitmap the plug-in owns: its destructor, then GlobalFree of the
// object's storage, the heap the library allocates its objects on.
// Null is allowed and does nothing.
void ReleaseBitmap(BitmapBuffer *bitmap);
