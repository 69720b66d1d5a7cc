// BitmapBuffer.cpp - a page of RGB pixels on the GlobalAlloc heap.
//   BitmapBuffer *BitmapBuffer::Create(int32_t width, int32_t height, int32_t dpi)
//   BitmapBuffer *CreateUnfilledBitmap(int32_t width, int32_t height, int32_t dpi, std::size_t room,
//                                      bool smallPages)
//   BitmapBuffer *CreateUninitialisedBitmap(int32_t width, int32_t height, int32_t dpi, unsigned fillingThreads)
//   void BitmapBuffer::Destroy(BitmapBuffer *bitmap)
//   const unsigned char *BitmapBuffer::Lock(unsigned first, unsigned count) const
//   void BitmapBuffer::Unlock(const unsigned char *pixels) const
//   const char *CancelEventName(char *buffer, std::size_t size)
// Method: the object and its pixels are two GlobalAlloc blocks; the object is
//   placement-constructed, so a plug-in that only knows the Windows heap frees
//   it by running the destructor and calling GlobalFree on the object.
// Invariants: the fields the plug-in reads sit at fixed offsets (checked at
//   compile time in include/LBitmap.h); rows are packed, 3 * width bytes
//   each, row 0 first.
#include "host/bitmap/BitmapBuffer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/bitmap/BitmapStorage.h"
#include "host/platform/Platform.h"

namespace {

bool IsAcceptedSize(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    if (width > BitmapBuffer::MaxSide || height > BitmapBuffer::MaxSide) return false;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 <= MaxPixelBytes;
}

// The pixel block's flags for pixels that fillingThreads threads will write.
UINT PixelBlockFlags(unsigned fillingThreads)
{
#ifdef _WIN32
    (void)fillingThreads;
    return GMEM_FIXED;
#else
    return fillingThreads > 1 ? GMEM_FIXED : GMEM_FIXED | GMEM_KEL_SMALL_PAGES;
#endif
}

BitmapBuffer *CreateBitmapBlocks(int32_t width, int32_t height, int32_t dpi, std::size_t room, UINT pixelFlags)
{
    if (!IsAcceptedSize(width, height) || room > MaxPixelBytes) return nullptr;
    std::size_t pixelBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    void *storage = GlobalAlloc(GPTR, sizeof(BitmapBuffer));
    unsigned char *pixels = static_cast<unsigned char *>(GlobalAlloc(pixelFlags, pixelBytes + room));
    if (storage == nullptr || pixels == nullptr) {
        GlobalFree(storage);
        GlobalFree(pixels);
        return nullptr;
    }
    return new (storage) BitmapBuffer(pixels, width, height, dpi);
}

}  // namespace

BitmapBuffer *CreateUnfilledBitmap(int32_t width, int32_t height, int32_t dpi, std::size_t room, bool smallPages)
{
    return CreateBitmapBlocks(width, height, dpi, room, smallPages ? PixelBlockFlags(1) : GMEM_FIXED);
}

BitmapBuffer *CreateUninitialisedBitmap(int32_t width, int32_t height, int32_t dpi)
{
    return CreateUnfilledBitmap(width, height, dpi, 0);
}

BitmapBuffer *CreateUninitialisedBitmap(int32_t width, int32_t height, int32_t dpi, unsigned fillingThreads)
{
    return CreateBitmapBlocks(width, height, dpi, 0, PixelBlockFlags(fillingThreads));
}

BitmapBuffer *BitmapBuffer::Create(int32_t width, int32_t height, int32_t dpi)
{
    BitmapBuffer *bitmap = CreateUninitialisedBitmap(width, height, dpi);
    if (bitmap != nullptr) std::memset(bitmap->pixels_, 255, bitmap->RowBytes() * static_cast<std::size_t>(height));
    return bitmap;
}

void BitmapBuffer::Destroy(BitmapBuffer *bitmap)
{
    if (bitmap == nullptr) return;
    bitmap->~BitmapBuffer();
    GlobalFree(bitmap);
}

BitmapBuffer::BitmapBuffer(unsigned char *pixels, int32_t width, int32_t height, int32_t dpi)
    : pixelSlot_(0), width_(width), height_(height), resolution_(dpi)
{
    pixels_ = pixels;
}

BitmapBuffer::~BitmapBuffer()
{
    GlobalFree(pixels_);
    pixels_ = nullptr;
}

const unsigned char *BitmapBuffer::Lock(unsigned first, unsigned count) const
{
    if (pixels_ == nullptr || height_ <= 0) return nullptr;
    // 64-bit sum: first + count must not wrap around past the height.
    if (static_cast<uint64_t>(first) + count > static_cast<uint64_t>(height_)) return nullptr;
    ++lockCount_;
    return pixels_ + static_cast<std::size_t>(first) * RowBytes();
}

void BitmapBuffer::Unlock(const unsigned char *pixels) const
{
    if (pixels != nullptr && lockCount_ > 0) --lockCount_;
}

const char *CancelEventName(char *buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0) return buffer;
    std::snprintf(buffer, size, "Local\\QORVANTE_CANCELED_EVENT_%d", _getpid());
    return buffer;
}
