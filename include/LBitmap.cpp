// LBitmap.cpp - wraps a host bitmap into an LBitmap userdata; releases a
// bitmap that no userdata owns.
//   LBitmapUserdata *pushBitmap(BitmapBuffer *bitmap, lua_State *L)
//   void ReleaseBitmap(BitmapBuffer *bitmap)
// Method: the block holds the bitmap pointer and its own address; the host's
//   "LBitmap" metatable makes it a host bitmap object, which the host frees.
//   Three DEBUG records describe each new block (the address, the bitmap, its
//   size), written only when the shared logger is enabled for DEBUG.
//   Lua sees only the small block, not the pixels behind it: the collector is
//   told of them by a step in proportion to their size (Lua 5.1 has no other
//   way), so a script that makes copies in a loop frees the dead ones as it
//   goes instead of piling up pages until its own small heap asks for a cycle.
// Invariants: once the block holds the bitmap nothing raises a Lua error
//   (the collector's step runs protected), so a caller that sees pushBitmap
//   fail knows the bitmap still is its own.
#include "include/LBitmap.h"

#include <algorithm>
#include <climits>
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

// Runs under lua_cpcall: a collector step worth *kilobytes of allocation.
int StepCollector(lua_State *L)
{
    lua_gc(L, LUA_GCSTEP, *static_cast<const int *>(lua_touserdata(L, 1)));
    return 0;
}

// Tells the collector about bitmap's pixels, just given to a block. An error
// of a script's finalizer run by the step is dropped here.
void NotePixels(lua_State *L, const BitmapBuffer *bitmap)
{
    if (bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
    uint64_t bytes = static_cast<uint64_t>(bitmap->Width()) * static_cast<uint64_t>(bitmap->Height()) * 3;
    int kilobytes = static_cast<int>(std::min<uint64_t>(bytes >> 10, INT_MAX));
    if (kilobytes > 0 && lua_cpcall(L, StepCollector, &kilobytes) != 0) lua_pop(L, 1);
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
    NotePixels(L, bitmap);
    return block;
}

void ReleaseBitmap(BitmapBuffer *bitmap)
{
    if (bitmap == nullptr) return;
    bitmap->~BitmapBuffer();
    GlobalFree(bitmap);
}
