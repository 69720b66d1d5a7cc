// LayoutTest.cpp - the 32-bit layouts the plug-in shares with the host: the
// LBitmap userdata block, the progress_callback record and the fields of a
// BitmapBuffer the plug-in reads at raw byte offsets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>
#include <windows.h>

#include "host/bitmap/BitmapBuffer.h"
#include "include/LBitmap.h"

namespace {

int32_t FieldAt(const BitmapBuffer *bitmap, std::size_t offset)
{
    int32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const unsigned char *>(bitmap) + offset, sizeof value);
    return value;
}

TEST(Layout, PointersAreFourBytes)
{
    EXPECT_EQ(4u, sizeof(void *));
}

TEST(Layout, LBitmapBlockIsTheBitmapThenItsOwnAddress)
{
    EXPECT_EQ(8u, sizeof(LBitmapUserdata));
    EXPECT_EQ(0u, offsetof(LBitmapUserdata, bitmap));
    EXPECT_EQ(4u, offsetof(LBitmapUserdata, self));
}

TEST(Layout, ProgressRecordIsTwentyEightBytes)
{
    struct Field {
        const char *name;
        std::size_t offset, want;
    };
    const Field fields[] = {
        {"luaState", offsetof(progress_callback, luaState), 0},
        {"functionName", offsetof(progress_callback, functionName), 4},
        {"reportedPosition", offsetof(progress_callback, reportedPosition), 8},
        {"checkedPosition", offsetof(progress_callback, checkedPosition), 12},
        {"percentFrom", offsetof(progress_callback, percentFrom), 16},
        {"percentTo", offsetof(progress_callback, percentTo), 20},
        {"proceed", offsetof(progress_callback, proceed), 24},
    };
    for (const Field &f : fields) EXPECT_EQ(f.want, f.offset) << f.name;
    EXPECT_EQ(28u, sizeof(progress_callback));
    EXPECT_EQ(1u, sizeof(progress_callback::proceed));
}

TEST(Layout, BitmapFieldsSitAtTheirByteOffsets)
{
    BitmapBuffer *bitmap = BitmapBuffer::Create(321, 123, 299);
    ASSERT_NE(nullptr, bitmap);
    EXPECT_EQ(321, FieldAt(bitmap, 16)) << "width";
    EXPECT_EQ(123, FieldAt(bitmap, 20)) << "height";
    EXPECT_EQ(3, FieldAt(bitmap, 28)) << "pixel format";
    EXPECT_EQ(299, FieldAt(bitmap, 32)) << "resolution";
    const unsigned char *pixels = bitmap->Lock(0, 123);
    ASSERT_NE(nullptr, pixels);
    EXPECT_EQ(bitmap->Pixels(), pixels) << "rows packed from row 0";
    bitmap->Unlock(pixels);
    // the plug-in's ReleaseBitmap: the destructor, then the object's storage
    // back to the heap the library took it from
    bitmap->~BitmapBuffer();
    EXPECT_EQ(nullptr, GlobalFree(bitmap));
}

}  // namespace
