// LBitmap.h - the host's LBitmap userdata as the plug-in makes it, and the
// release of a host bitmap that never reached one. Includes the declarations
// of the host bitmap library that the plug-in relies on.
#pragma once

#include "host/bitmap/BitmapBuffer.h"

struct lua_State;

// Name of the host's metatable for LBitmap userdata in the Lua registry.
constexpr const char *LBitmapMetatable = "LBitmap";

// Layout of an LBitmap userdata block: the bitmap, then the block's own
// address (two pointers: 8 bytes on a 32-bit host, 16 on a 64-bit one).
struct LBitmapUserdata {
    BitmapBuffer *bitmap;
    void *self;
};
static_assert(sizeof(LBitmapUserdata) == 2 * sizeof(void *), "LBitmap block is two pointers");

// Gives: bitmap to a new LBitmap userdata (and so to the host's garbage
// collection), left on top of the stack. Returns the block, or null and
// pushes nothing when bitmap is null.
// Stack: [-0, +1] (or [-0, +0] for a null bitmap).
LBitmapUserdata *pushBitmap(BitmapBuffer *bitmap, lua_State *L);

// Frees a bitmap the plug-in owns: its destructor, then GlobalFree of the
// object's storage, the heap the library allocates its objects on.
// Null is allowed and does nothing.
void ReleaseBitmap(BitmapBuffer *bitmap);
