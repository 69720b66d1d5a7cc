// RowContent.h - what one row of RGB samples holds, tested a word at a time.
//   bool RowIsGrey(const unsigned char *p, int32_t width)
//   bool SamplesAreBlackOrWhite(const unsigned char *p, std::size_t bytes)
// The words are read with memcpy (any alignment), and every test holds
// whatever the byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Every pixel grey: byte j equals byte j + 1 wherever both are in one pixel
// (j % 3 != 2). Eight pixels at a time as three words, each compared with
// the word one byte further on under the mask of its position in the
// 24-byte period; the masks are read from bytes, as the data are.
inline bool RowIsGrey(const unsigned char *p, int32_t width)
{
    static const unsigned char KeepBytes[24] = {0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0,
                                                0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0};
    uint64_t keep[3];
    std::memcpy(keep, KeepBytes, sizeof keep);
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    std::size_t at = 0;
    uint64_t differences = 0;
    // the word at at + 17 reaches byte at + 24, one past the block: stay clear of the row's end
    for (; at + 25 <= bytes; at += 24) {
        for (int w = 0; w < 3; ++w) {
            uint64_t here, next;
            std::memcpy(&here, p + at + 8 * w, 8);
            std::memcpy(&next, p + at + 8 * w + 1, 8);
            differences |= (here ^ next) & keep[w];
        }
    }
    for (; at < bytes; at += 3) differences |= (p[at] ^ p[at + 1]) | (p[at] ^ p[at + 2]);
    return differences == 0;
}

// Every one of bytes samples is 0 or 255: a byte is one of those when all its
// bits agree, that is when it equals itself shifted by one bit in its lowest
// seven; a word shifted by one bit brings the next byte's low bit into each
// byte's top bit, which the mask leaves out.
inline bool SamplesAreBlackOrWhite(const unsigned char *p, std::size_t bytes)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    std::size_t at = 0;
    uint64_t differences = 0;
    for (; at + 8 <= bytes; at += 8) {
        uint64_t word;
        std::memcpy(&word, p + at, 8);
        differences |= (word ^ (word >> 1)) & low7;
    }
    for (; at < bytes; ++at) differences |= static_cast<unsigned char>(p[at] + 1) > 1;
    return differences == 0;
}
