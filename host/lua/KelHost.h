// KelHost.h - the host's script side: the "LBitmap" Lua type and the kelhost
// module (image files through libvips, new pages, rotation, cancellation).
// Built both as the Lua C module kelhost.so and as the static library
// kelhost_core, which embedding programs and tests link.
#pragma once

struct lua_State;
class BitmapBuffer;

// Name of the metatable in the Lua registry.
constexpr const char *LBitmapTypeName = "LBitmap";

// Layout of an LBitmap userdata block: the bitmap, then the block's own address.
struct LBitmapBlock {
    BitmapBuffer *bitmap;
    void *self;
};

// Opens the module: registers the "LBitmap" metatable (if not yet there),
// creates this process's cancellation event (removed again when the state
// closes) and returns the kelhost table.  Stack: [-0, +1].
extern "C" int luaopen_kelhost(lua_State *L);

// Gives: bitmap to a new LBitmap userdata, left on top (nil for a null
// bitmap). If Lua runs out of memory the bitmap is destroyed before the error
// is raised, so it is never left without an owner.  Stack: [-0, +1].
void PushHostBitmap(lua_State *L, BitmapBuffer *bitmap);

// Borrows: the bitmap of the LBitmap at index, or null when the value there
// is not an LBitmap or holds none.  Stack: [-0, +0].
BitmapBuffer *ToHostBitmap(lua_State *L, int index);

// Signals this process's cancellation event (the one the module made), so the
// running correction or rotation stops at its next check. Safe in a signal
// handler while a Lua state holds the module. False when there is no event.
bool SignalCancelEvent();
