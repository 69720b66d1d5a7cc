// LBitmapType.h - inside the kelhost module: the "LBitmap" userdata type.
#pragma once

#include "host/lua/KelHost.h"

// Registers the "LBitmap" metatable in the registry, or completes one that
// another part of the host registered first (only fields it lacks are set).
// Stack: [-0, +0].
void RegisterLBitmapType(lua_State *L);

// A new LBitmap holding no bitmap yet, on top of the stack; the caller stores
// its bitmap in the block. Made before the bitmap, so a Lua memory error
// cannot leave a bitmap without an owner. Stack: [-0, +1].
LBitmapBlock *NewBitmapBlock(lua_State *L);

// Tells the garbage collector about a bitmap just given to a block on
// the stack: Lua sees only the small block, so without this a loop of loads
// could hold many dead pages before a collection. Stack: [-0, +0].
void NoteBitmapMemory(lua_State *L, const BitmapBuffer *bitmap);

// Borrows: the bitmap of the LBitmap argument arg; raises a Lua argument
// error when arg is no LBitmap or its bitmap is gone. Stack: [-0, +0].
BitmapBuffer *CheckHostBitmap(lua_State *L, int arg);

// The path argument arg: a string without NUL bytes, else an argument error.
// Stack: [-0, +0].
const char *CheckPath(lua_State *L, int arg);

// Saves bitmap to path; on failure pushes "prefix: message" and returns
// false, so the caller can raise it once nothing of C++ is left to clean up.
// Stack: [-0, +0] on success, [-0, +1] on failure.
bool SaveBitmapOrPushError(lua_State *L, const BitmapBuffer *bitmap, const char *path, const char *prefix);
