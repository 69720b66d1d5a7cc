// PngBytes.h - the byte-level pieces of the PNG format that the PNG reader,
// the PNG writer and the resolution check of the image files share.
#pragma once

#include <cstdint>

// The eight bytes every PNG file starts with.
constexpr unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG numbers are big-endian: chunk lengths, CRCs, sizes, resolutions.
inline uint32_t BigEndian32(const unsigned char *bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

inline void PutBigEndian32(uint32_t value, unsigned char *to)
{
    to[0] = static_cast<unsigned char>(value >> 24);
    to[1] = static_cast<unsigned char>(value >> 16);
    to[2] = static_cast<unsigned char>(value >> 8);
    to[3] = static_cast<unsigned char>(value);
}
