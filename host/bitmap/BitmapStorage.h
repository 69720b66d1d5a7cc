// BitmapStorage.h - inside the bitmap library only: allocation of a bitmap
// whose pixels the caller is about to overwrite in full, so filling them
// white first would be wasted work.
#pragma once

#include "host/bitmap/BitmapBuffer.h"

// Gives: a new bitmap with undefined pixels, or null when the size is refused
// (not positive, a side above MaxSide, more than MaxPixelBytes) or memory is
// short. Free it with BitmapBuffer::Destroy.
BitmapBuffer *CreateUninitialisedBitmap(int32_t width, int32_t height, int32_t dpi);

// The same for pixels that fillingThreads threads will write: with one, a
// large block stays on the system's small pages (see HugeBlocks.h; used for
// the lossless turns and copies).
BitmapBuffer *CreateUninitialisedBitmap(int32_t width, int32_t height, int32_t dpi, unsigned fillingThreads);

// Largest pixel block a bitmap may hold: 1 GiB.
constexpr std::size_t MaxPixelBytes = std::size_t(1) << 30;
