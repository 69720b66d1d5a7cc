// Registration.cpp - the module's one export.
//   extern "C" int register_in_engine(lua_State *L)
// Method: stores AutoRotate and Deskew in the table of globals of the host's
//   state and announces the plug-in once on the standard output stream.
#include <iostream>

#include <lua.hpp>

#include "plugin/ScriptFunctions.h"

#if defined(_WIN32)
#define KEL_PLUGIN_EXPORT __declspec(dllexport)
#define KEL_CDECL __cdecl
#else
#define KEL_PLUGIN_EXPORT __attribute__((visibility("default")))
#define KEL_CDECL
#endif

// Stack: [-0, +0]. Always returns 0.
extern "C" KEL_PLUGIN_EXPORT int KEL_CDECL register_in_engine(lua_State *L)
{
    lua_pushcclosure(L, AutoRotate, 0);               // +1
    lua_setfield(L, LUA_GLOBALSINDEX, "AutoRotate");  // -1
    lua_pushcclosure(L, Deskew, 0);                   // +1
    lua_setfield(L, LUA_GLOBALSINDEX, "Deskew");      // -1
    std::cout << "registered - AutoRotate plug-in" << std::endl;
    return 0;
}
