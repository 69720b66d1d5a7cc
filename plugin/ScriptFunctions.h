// ScriptFunctions.h - the two script functions the plug-in registers.
#pragma once

struct lua_State;

// AutoRotate({"IM", page}, {"OR", n}, {"LR", n}) -> {page turned upright, angle}
// Deskew({"IM", page}, {"OR", n})                -> {page straightened, angle}
// Each returns 1 (the result table) on success and 0 (no results) on every
// failure; only Lua's own argument checks raise errors, while the parameter
// tables are read.
int AutoRotate(lua_State *L);
int Deskew(lua_State *L);
