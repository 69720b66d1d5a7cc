// BitmapBuffer.h - the host's bitmap library: a page of pixels with its size,
// pixel format and resolution, and bbTransformations::CreateRotated, which
// makes a turned copy. The library is its own shared object (libkelbitmap),
// as the host's is. What the plug-in relies on of it (the class layout, with
// its fields at 16 width, 20 height, 28 pixel format, 32 resolution; Lock,
// Unlock, the destructor, CreateRotated and the progress_callback record) is
// the plug-in's own view, include/LBitmap.h; this header adds the rest.
// Objects and their pixels live on the GlobalAlloc heap: a bitmap is freed by
// running its destructor and handing its storage to GlobalFree.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KEL_BITMAP_PLUGIN_VIEW_ONLY)
#error "include host/bitmap/BitmapBuffer.h before include/LBitmap.h: the library adds its members to that class"
#endif

// The library's own members, beside those the plug-in relies on (declared,
// with the whole layout, in include/LBitmap.h). Creation and host-side access:
//   MaxSide: pixels; larger pages are refused.
//   Create: a new bitmap on the GlobalAlloc heap, pixels white (255), or null
//     when the size is not positive, exceeds MaxSide, would need more than
//     1 GiB of pixels, or memory is short. Free it with Destroy (or the
//     destructor + GlobalFree).
//   Destroy: runs the destructor and frees the object's storage; null is allowed.
//   Pixels, Width, Height, ...: host-side access; the plug-in uses none of them.
//   The constructor: used only by Create, placement-constructed on the heap.
#define KEL_BITMAP_LIBRARY_MEMBERS                                                      \
    static constexpr int32_t MaxSide = 40000;                                           \
    static BitmapBuffer *Create(int32_t width, int32_t height, int32_t dpi);            \
    static void Destroy(BitmapBuffer *bitmap);                                          \
    unsigned char *Pixels() { return pixels_; }                                         \
    const unsigned char *Pixels() const { return pixels_; }                             \
    void SetResolution(int32_t dpi) { resolution_ = dpi; }                              \
    int32_t LockCount() const { return lockCount_; }                                    \
    std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * 3; }       \
    BitmapBuffer(unsigned char *pixels, int32_t width, int32_t height, int32_t dpi);

#include "include/LBitmap.h"

// bbTransformations::CreateRotated (declared in include/LBitmap.h):
// A positive angle turns the page clockwise as displayed with row 0 at the top.
// Multiples of 90 degrees are exact pixel moves; other angles are resampled
// bilinearly onto a canvas grown to the turned page's bounding box, new area
// white. The resolution is copied. Polls the process's cancellation event
// before the first output row and after every 64 output rows' worth of
// pixels: on a cancellation it resets the event, clears
// progress->proceed and returns null. On lack of memory it returns null with
// proceed left set. progress may be null (no cancellation polling then).

// For the host's own programs, not the plug-in: while set on the calling
// thread, every turn (by an angle, by quarter turns, or none: a copy) gives a
// bitmap of the right size and resolution without computing its pixels
// (they are unset and must never be read), for a caller that wants only the
// plug-in's answer and throws the turned copy away. Cancellation is still
// polled once.
namespace bbTransformations {
KEL_BITMAP_API void SetTurnedPixelsUnwanted(bool unwanted);
// The same for a turn by none only (a multiple of 360 degrees: a copy of the
// source's pixels); quarter turns and angles are computed as usual. For a
// caller that reads the source itself where it would read the copy.
KEL_BITMAP_API void SetCopiedPixelsUnwanted(bool unwanted);
}

// For the host's own image readers: a new bitmap as BitmapBuffer::Create
// gives, but with its pixels left undefined, for a caller that writes every
// pixel before anything reads them (and destroys the bitmap otherwise); its
// pixel block holds room bytes more after the last row, a reader's space to
// work in (at most 1 GiB). smallPages: the block stays on the system's
// small pages, never offered for huge ones (a block one thread fills: see
// HugeBlocks.h).
KEL_BITMAP_API BitmapBuffer *CreateUnfilledBitmap(int32_t width, int32_t height, int32_t dpi, std::size_t room = 0,
                                                  bool smallPages = false);

// The cancellation event's name for this process:
// "Local\QORVANTE_CANCELED_EVENT_" followed by the process id in decimal.
// Writes into buffer (at least 64 bytes) and returns it.
KEL_BITMAP_API const char *CancelEventName(char *buffer, std::size_t size);
