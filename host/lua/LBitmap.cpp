// LBitmap.cpp - the "LBitmap" Lua type: a userdata block {bitmap, self} whose
// metatable sits in the registry under "LBitmap".
//   void RegisterLBitmapType(lua_State *L)
//   LBitmapBlock *NewBitmapBlock(lua_State *L)
//   void PushHostBitmap(lua_State *L, BitmapBuffer *bitmap)
//   BitmapBuffer *ToHostBitmap(lua_State *L, int index)
//   BitmapBuffer *CheckHostBitmap(lua_State *L, int arg)
// Methods: width(), height(), dpi(), save(path), pixel(x, y) -> r, g, b;
//   __tostring; __gc destroys the bitmap and clears the field, so a second
//   collection (or a later method call) finds nothing to free; it leaves a
//   locked bitmap alone. __metatable hides the metatable from getmetatable.
//   Each new bitmap is announced to the collector by a step in proportion to
//   its pixels, which Lua does not see.
// Invariants: a userdata counts as an LBitmap only when it carries the
//   registry's metatable and is large enough for a block; no C++ object with
//   a destructor is alive where a Lua error can be raised.
#include "host/lua/LBitmapType.h"

#include <cstring>
#include <string>

#include <lauxlib.h>
#include <lua.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"

namespace {

const char *PendingBlockKey = "kelhost.pendingblock";  // registry slot used by PushHostBitmap

int AbsoluteIndex(lua_State *L, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The block at index when it is an LBitmap, else null.  Stack: [-0, +0].
LBitmapBlock *ToBitmapBlock(lua_State *L, int index)
{
    index = AbsoluteIndex(L, index);
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < sizeof(LBitmapBlock)) return nullptr;
    if (!lua_getmetatable(L, index)) return nullptr;       // +1
    lua_getfield(L, LUA_REGISTRYINDEX, LBitmapTypeName);  // +2
    bool isBitmap = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return isBitmap ? static_cast<LBitmapBlock *>(lua_touserdata(L, index)) : nullptr;
}

LBitmapBlock *CheckBitmapBlock(lua_State *L, int arg)
{
    LBitmapBlock *block = ToBitmapBlock(L, arg);
    if (block == nullptr) luaL_typerror(L, arg, LBitmapTypeName);
    return block;
}

int CheckIndex(lua_State *L, int arg, int limit, const char *what)
{
    lua_Number value = luaL_checknumber(L, arg);
    if (!(value >= 0 && value < limit) || value != static_cast<lua_Number>(static_cast<int>(value)))
        luaL_argerror(L, arg, lua_pushfstring(L, "%s must be a whole number from 0 to %d", what, limit - 1));
    return static_cast<int>(value);
}

// __gc: frees the bitmap once; the block stays, empty. A locked bitmap is in
// use (a correction reads it, and holds the block so the collector cannot
// reach it): only a script calling __gc by hand gets here then, and the
// bitmap is left alone, to be freed when the block is collected.
int CollectBitmap(lua_State *L)
{
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) < sizeof(LBitmapBlock)) return 0;
    LBitmapBlock *block = static_cast<LBitmapBlock *>(lua_touserdata(L, 1));
    BitmapBuffer *bitmap = block->bitmap;
    if (bitmap != nullptr && bitmap->LockCount() > 0) return 0;
    block->bitmap = nullptr;
    BitmapBuffer::Destroy(bitmap);
    return 0;
}

int BitmapToString(lua_State *L)
{
    LBitmapBlock *block = ToBitmapBlock(L, 1);
    if (block == nullptr || block->bitmap == nullptr) {
        lua_pushliteral(L, "LBitmap (empty)");
        return 1;
    }
    const BitmapBuffer *bitmap = block->bitmap;
    lua_pushfstring(L, "LBitmap %d x %d, %d dpi", int(bitmap->Width()), int(bitmap->Height()),
                    int(bitmap->Resolution()));
    return 1;
}

int BitmapWidth(lua_State *L)
{
    lua_pushinteger(L, CheckHostBitmap(L, 1)->Width());
    return 1;
}

int BitmapHeight(lua_State *L)
{
    lua_pushinteger(L, CheckHostBitmap(L, 1)->Height());
    return 1;
}

int BitmapDpi(lua_State *L)
{
    lua_pushinteger(L, CheckHostBitmap(L, 1)->Resolution());
    return 1;
}

// bitmap:pixel(x, y) -> r, g, b
int BitmapPixel(lua_State *L)
{
    const BitmapBuffer *bitmap = CheckHostBitmap(L, 1);
    int x = CheckIndex(L, 2, bitmap->Width(), "x");
    int y = CheckIndex(L, 3, bitmap->Height(), "y");
    const unsigned char *pixel = bitmap->Pixels() + bitmap->RowBytes() * std::size_t(y) + std::size_t(x) * 3;
    lua_pushinteger(L, pixel[0]);
    lua_pushinteger(L, pixel[1]);
    lua_pushinteger(L, pixel[2]);
    return 3;
}

// bitmap:save(path) -> true
int BitmapSave(lua_State *L)
{
    const BitmapBuffer *bitmap = CheckHostBitmap(L, 1);
    const char *path = CheckPath(L, 2);
    if (!SaveBitmapOrPushError(L, bitmap, path, "save")) return lua_error(L);
    lua_pushboolean(L, 1);
    return 1;
}

const luaL_Reg BitmapMethods[] = {
    {"width", BitmapWidth}, {"height", BitmapHeight}, {"dpi", BitmapDpi},
    {"pixel", BitmapPixel}, {"save", BitmapSave},     {nullptr, nullptr},
};

// Sets t[name] = value (on top, popped) unless t already has that field.
// t is at the absolute index table.  Stack: [-1, +0].
void SetFieldIfAbsent(lua_State *L, int table, const char *name)
{
    lua_getfield(L, table, name);
    bool absent = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (absent) lua_setfield(L, table, name);
    else lua_pop(L, 1);
}

// Runs under lua_cpcall: wraps the bitmap and parks the userdata in the
// registry, since lua_cpcall returns no values.
int PushBlockProtected(lua_State *L)
{
    BitmapBuffer *bitmap = static_cast<BitmapBuffer *>(lua_touserdata(L, 1));
    LBitmapBlock *block = NewBitmapBlock(L);
    block->bitmap = bitmap;
    lua_setfield(L, LUA_REGISTRYINDEX, PendingBlockKey);
    return 0;
}

}  // namespace

void RegisterLBitmapType(lua_State *L)
{
    luaL_newmetatable(L, LBitmapTypeName);  // +1, new or the existing one
    int table = lua_gettop(L);
    lua_pushcfunction(L, CollectBitmap);
    SetFieldIfAbsent(L, table, "__gc");
    lua_pushcfunction(L, BitmapToString);
    SetFieldIfAbsent(L, table, "__tostring");
    lua_createtable(L, 0, 5);
    luaL_register(L, nullptr, BitmapMethods);
    SetFieldIfAbsent(L, table, "__index");
    // getmetatable(page) answers the type's name: a script cannot reach __gc
    // or change the methods without the debug library.
    lua_pushstring(L, LBitmapTypeName);
    SetFieldIfAbsent(L, table, "__metatable");
    lua_pop(L, 1);
}

LBitmapBlock *NewBitmapBlock(lua_State *L)
{
    LBitmapBlock *block = static_cast<LBitmapBlock *>(lua_newuserdata(L, sizeof(LBitmapBlock)));
    block->bitmap = nullptr;
    block->self = block;
    luaL_getmetatable(L, LBitmapTypeName);
    lua_setmetatable(L, -2);
    return block;
}

void PushHostBitmap(lua_State *L, BitmapBuffer *bitmap)
{
    if (bitmap == nullptr) {
        lua_pushnil(L);
        return;
    }
    if (lua_cpcall(L, PushBlockProtected, bitmap) != 0) {
        BitmapBuffer::Destroy(bitmap);  // no block took it: nothing else will free it
        lua_error(L);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, PendingBlockKey);  // from here the block owns the bitmap
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, PendingBlockKey);
    NoteBitmapMemory(L, bitmap);
}

void NoteBitmapMemory(lua_State *L, const BitmapBuffer *bitmap)
{
    if (bitmap == nullptr) return;
    std::size_t bytes = bitmap->RowBytes() * std::size_t(bitmap->Height());
    // A step in proportion to the pixels, as if Lua had allocated them: for a
    // page much larger than the Lua heap it finishes the current cycle,
    // freeing pages already dead. Bitmaps are at most 1 GiB, so it fits an int.
    int kilobytes = static_cast<int>(bytes >> 10);
    if (kilobytes > 0) lua_gc(L, LUA_GCSTEP, kilobytes);
}

BitmapBuffer *ToHostBitmap(lua_State *L, int index)
{
    LBitmapBlock *block = ToBitmapBlock(L, index);
    return block != nullptr ? block->bitmap : nullptr;
}

BitmapBuffer *CheckHostBitmap(lua_State *L, int arg)
{
    LBitmapBlock *block = CheckBitmapBlock(L, arg);
    if (block->bitmap == nullptr) luaL_argerror(L, arg, "the LBitmap holds no bitmap");
    return block->bitmap;
}

const char *CheckPath(lua_State *L, int arg)
{
    std::size_t length = 0;
    const char *path = luaL_checklstring(L, arg, &length);
    if (length == 0) luaL_argerror(L, arg, "the path is empty");
    if (std::strlen(path) != length) luaL_argerror(L, arg, "the path holds a NUL byte");
    return path;
}

bool SaveBitmapOrPushError(lua_State *L, const BitmapBuffer *bitmap, const char *path, const char *prefix)
{
    std::string error;
    if (SaveImageFile(bitmap, path, &error)) return true;
    lua_pushfstring(L, "%s: %s", prefix, error.c_str());
    return false;
}
