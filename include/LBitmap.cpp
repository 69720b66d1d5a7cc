// LBitmap.cpp - wraps a host bitmap into an LBitmap userdata; releases a
// bitmap that no userdata owns.
//   LBitmapUserdata *pushBitmap(BitmapBuffer *bitmap, lua_State *L)
//   void ReleaseBitmap(BitmapBuffer *bitmap)
// Method: the block holds the bitmap pointer and its own address; the host's
//   "LBitmap" metatable makes it a host bitmap object, which the host frees.
//   Three DEBUG records describe each new block (the address, the bitmap, its
//   size), written only when the shared logger is enabled for DEBUG.
#include "include/LBitmap.h"

#include <cstdint>

#include <lua.hpp>

#include "host/platform/Platform.h"
#include "include/LogRecord.h"

namespace {

const char *const LBitmapSource = "Include/LBitmap";  // source path of pushBitmap's records

void LogNewBlock(const LBitmapUserdata *block, const BitmapBuffer *bitmap)
{
    WriteLogRecord(log4cplus::DEBUG_LOG_LEVEL, LBitmapSource, 416, [block](std::ostringstream &text) {
        text << "pushBitmap : " << reinterpret_cast<std::intptr_t>(block);
    });
    WriteLogRecord(log4cplus::DEBUG_LOG_LEVEL, LBitmapSource, 417, [bitmap](std::ostringstream &text) {
        text << "pushBitmap image : " << static_cast<const void *>(bitmap);
    });
    WriteLogRecord(log4cplus::DEBUG_LOG_LEVEL, LBitmapSource, 418, [bitmap](std::ostringstream &text) {
        text << "pushBitmap image w,h: " << static_cast<uint32_t>(bitmap->Width()) << " "
             << static_cast<uint32_t>(bitmap->Height());
    });
}

}  // namespace

LBitmapUserdata *pushBitmap(BitmapBuffer *bitmap, lua_State *L)
{
    if (bitmap == nullptr) return nullptr;
    auto *block = static_cast<LBitmapUserdata *>(lua_newuserdata(L, sizeof(LBitmapUserdata)));  // +1
    block->bitmap = bitmap;
    block->self = block;
    LogNewBlock(block, bitmap);
    luaL_getmetatable(L, LBitmapMetatable);  // +1
    lua_setmetatable(L, -2);                 // -1
    return block;
}

void ReleaseBitmap(BitmapBuffer *bitmap)
{
    if (bitmap == nullptr) return;
    bitmap->~BitmapBuffer();
    GlobalFree(bitmap);
}
