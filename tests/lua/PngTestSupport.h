// PngTestSupport.h - for the PNG reader and writer tests: an owner for
// bitmaps and where a PNG file's chunks are.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/PngBytes.h"

struct BitmapDeleter {
    void operator()(BitmapBuffer *bitmap) const { BitmapBuffer::Destroy(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

struct ChunkPlace {
    std::size_t offset, length;  // of the chunk's length field; of its data
    std::string type;
};

// The chunks of a PNG file, in order, up to the first that does not fit.
inline std::vector<ChunkPlace> Chunks(const std::string &file)
{
    std::vector<ChunkPlace> chunks;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(file.data());
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = BigEndian32(bytes + at);
        if (at + 12 + length > file.size()) break;
        chunks.push_back({at, length, file.substr(at + 4, 4)});
        at += 12 + length;
    }
    return chunks;
}
