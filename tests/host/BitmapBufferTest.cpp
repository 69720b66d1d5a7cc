// BitmapBufferTest.cpp - the bitmap object: the byte layout the plug-in reads,
// refused sizes, white pixels, Lock ranges and counts, the event name.
#include "host/bitmap/BitmapBuffer.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/platform/Platform.h"

namespace {

// Reads four bytes at a raw offset from the start of the object, going round the accessors, so a
// moved member shows even when the getters still agree. memcpy keeps the read free of alignment
// and aliasing rules.
int32_t FieldAt(const BitmapBuffer *bitmap, std::size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const unsigned char *>(bitmap) + offset, sizeof value);
    return value;
}

TEST(BitmapBuffer, FieldsSitWhereThePluginReadsThem)
{
    BitmapBuffer *bitmap = BitmapBuffer::Create(7, 5, 300);
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(7, FieldAt(bitmap, 16));
    EXPECT_EQ(5, FieldAt(bitmap, 20));
    EXPECT_EQ(3, FieldAt(bitmap, 28));
    EXPECT_EQ(300, FieldAt(bitmap, 32));
    // 7 pixels of 3 bytes make 21: rows are packed, not padded to a multiple of four.
    EXPECT_EQ(21u, bitmap->RowBytes());
    BitmapBuffer::Destroy(bitmap);
}

TEST(BitmapBuffer, NewPixelsAreWhite)
{
    BitmapBuffer *bitmap = BitmapBuffer::Create(13, 11, 150);
    ASSERT_NE(nullptr, bitmap);
    // ASSERT stops at the first byte that is not white, out of 13 * 3 * 11 = 429.
    for (std::size_t i = 0; i < bitmap->RowBytes() * 11; ++i) ASSERT_EQ(255, bitmap->Pixels()[i]) << i;
    BitmapBuffer::Destroy(bitmap);
}

TEST(BitmapBuffer, CreateRefusesBadSizes)
{
    struct SizeCase { const char *name; int32_t width, height; bool accepted; };
    // 20000 x 20000 pixels of 3 bytes are 1,200,000,000 bytes, above the 1,073,741,824 of 1 GiB.
    const SizeCase cases[] = {
        {"zero width", 0, 5, false},
        {"zero height", 5, 0, false},
        {"negative", -3, 5, false},
        {"side above the limit", BitmapBuffer::MaxSide + 1, 1, false},
        {"height above the limit", 1, BitmapBuffer::MaxSide + 1, false},
        {"more than 1 GiB of pixels", 20000, 20000, false},
        {"largest side", BitmapBuffer::MaxSide, 2, true},
        {"one pixel", 1, 1, true},
    };
    for (const SizeCase &c : cases) {
        BitmapBuffer *bitmap = BitmapBuffer::Create(c.width, c.height, 300);
        EXPECT_EQ(c.accepted, bitmap != nullptr) << c.name;
        // Refused sizes arrive here as null, so Destroy has to accept null.
        BitmapBuffer::Destroy(bitmap);
    }
    BitmapBuffer::Destroy(nullptr);
}

TEST(BitmapBuffer, LockGivesTheFirstRowAndCounts)
{
    BitmapBuffer *bitmap = BitmapBuffer::Create(4, 6, 300);
    ASSERT_NE(nullptr, bitmap);
    struct LockCase { unsigned first, count; bool given; };
    // An empty range is given inside the page (0+0) but refused when it starts past the end (7+0).
    // UINT_MAX+2 and 2+UINT_MAX both wrap to 1 in unsigned arithmetic, so a plain first + count <=
    // height test would let them through.
    const LockCase cases[] = {
        {0, 6, true}, {0, 0, true}, {2, 4, true}, {5, 1, true},
        {3, 4, false}, {0, 7, false}, {7, 0, false}, {UINT_MAX, 2, false}, {2, UINT_MAX, false},
    };
    for (const LockCase &c : cases) {
        const unsigned char *row = bitmap->Lock(c.first, c.count);
        EXPECT_EQ(c.given, row != nullptr) << c.first << "+" << c.count;
        if (row == nullptr) {
            EXPECT_EQ(0, bitmap->LockCount());
            continue;
        }
        // A row is 4 * 3 = 12 bytes, so a lock from row 2 must point 24 bytes into the pixels.
        EXPECT_EQ(bitmap->Pixels() + c.first * bitmap->RowBytes(), row);
        EXPECT_EQ(1, bitmap->LockCount());
        bitmap->Unlock(row);
        EXPECT_EQ(0, bitmap->LockCount());
    }
    // Locks may overlap: the count belongs to the whole bitmap, not to a range.
    const unsigned char *outer = bitmap->Lock(0, 6), *inner = bitmap->Lock(0, 6);
    EXPECT_EQ(2, bitmap->LockCount());
    bitmap->Unlock(inner);
    bitmap->Unlock(outer);
    bitmap->Unlock(outer);  // an extra unlock does not go below zero
    EXPECT_EQ(0, bitmap->LockCount());
    BitmapBuffer::Destroy(bitmap);
}

TEST(BitmapBuffer, FreedByDestructorAndGlobalFree)
{
    // The plug-in releases a copy the Windows way; that must free everything.
    BitmapBuffer *bitmap = BitmapBuffer::Create(64, 64, 300);
    ASSERT_NE(nullptr, bitmap);
    bitmap->~BitmapBuffer();
    // GlobalFree returns null on success. The block is gone after this, so Destroy must not
    // follow.
    EXPECT_EQ(nullptr, GlobalFree(bitmap));
}

TEST(BitmapBuffer, CancelEventNameCarriesTheProcessId)
{
    char buffer[64];
    std::string expected = "Local\\QORVANTE_CANCELED_EVENT_" + std::to_string(_getpid());
    // Two char pointers are compared by address here: the call returns the caller's own buffer.
    // The next line compares the text.
    EXPECT_EQ(buffer, CancelEventName(buffer, sizeof buffer));
    EXPECT_EQ(expected, buffer);
    // Eight bytes hold seven characters and the NUL, so the name is cut short but still
    // terminated.
    char tiny[8];
    CancelEventName(tiny, sizeof tiny);
    EXPECT_EQ("Local\\Q", std::string(tiny));
}

}  // namespace
