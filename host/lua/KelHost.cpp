// KelHost.cpp - the kelhost Lua module: image files, new pages, rotation and
// this process's cancellation event, for scripts and the tests that drive them.
//   int luaopen_kelhost(lua_State *L)
//   bool SignalCancelEvent()
// Script functions (all raise a Lua error naming the file and the reason on
// bad input, except rotate, which answers nil and a message):
//   kelhost.load(path [, {dpi = N, page = N}]) -> bitmap, info
//   kelhost.info(path [, {dpi = N, page = N}]) -> info (no pixels decoded)
//   kelhost.save(bitmap, path) -> true
//   kelhost.new(width, height, dpi [, r, g, b]) -> bitmap (white by default)
//   kelhost.rotate(bitmap, angleDegrees) -> bitmap | nil, message
//   kelhost.setpixel(bitmap, x, y, r, g, b)
//   kelhost.cancel() -> true when the event was signalled
//   kelhost.eventname() -> "Local\QORVANTE_CANCELED_EVENT_<pid>"
//   info = {width, height, pages, dpi (nil when the file has none), format}
// Pages are numbered from 1, as a reader of the document counts them.
// Method: every function checks its arguments before it makes anything; an
//   LBitmap block is made before its bitmap, so the bitmap always has an
//   owner; errors are pushed while C++ objects live and raised after they died.
// Invariants: one cancellation event per process, shared by all Lua states
//   that loaded the module; the last state to close removes its name. When
//   the name is taken (another user's object, a live process of another PID
//   namespace), there is no event: a line on stderr says so, and nothing
//   under that name is ever opened as this process's.
#include "host/lua/KelHost.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <lauxlib.h>
#include <lua.h>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/ImageFiles.h"
#include "host/lua/LBitmapType.h"
#include "host/platform/Platform.h"

namespace {

const char *EventHoldKey = "kelhost.cancelevent";  // registry: this state's hold on the event
const int MaxOptionDpi = MaxResolution;

// ---- the cancellation event ------------------------------------------------------

std::mutex eventMutex;
int eventHolders = 0;  // Lua states holding the event
std::atomic<HANDLE> cancelEvent{nullptr};
char eventName[64];

// __gc of a state's hold: the last holder closes the event and removes its name.
int ReleaseEventHold(lua_State *L)
{
    bool *held = static_cast<bool *>(lua_touserdata(L, 1));
    if (held == nullptr || !*held) return 0;
    *held = false;
    std::lock_guard<std::mutex> guard(eventMutex);
    if (--eventHolders > 0) return 0;
    HANDLE event = cancelEvent.exchange(nullptr);
    if (event != nullptr) {
        CloseHandle(event);
        RemoveNamedEvent(eventName);
    }
    return 0;
}

// Makes the event on the first hold in the process; a state holds it once.
// Stack: [-0, +0].
void HoldCancelEvent(lua_State *L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, EventHoldKey);
    bool alreadyHeld = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (alreadyHeld) return;
    bool *held = static_cast<bool *>(lua_newuserdata(L, sizeof(bool)));  // +1
    *held = false;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, ReleaseEventHold);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, EventHoldKey);  // -1; the registry keeps it until the state closes
    std::lock_guard<std::mutex> guard(eventMutex);
    if (eventHolders++ == 0) {
        CancelEventName(eventName, sizeof eventName);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, eventName);
        cancelEvent.store(event);
        // Without its own event the process cannot be canceled, and must not
        // heed an object someone else put under its name: say so once.
        if (event == nullptr)
            std::fprintf(stderr,
                         "kelhost: cannot make this process's cancellation event %s: %s; "
                         "its work cannot be canceled\n",
                         eventName, NamedEventProblem());
    }
    *held = true;
}

// ---- argument checks -------------------------------------------------------------

// A whole number in [low, high] at arg, else an argument error.
int CheckWhole(lua_State *L, int arg, int low, int high, const char *what)
{
    if (lua_type(L, arg) != LUA_TNUMBER) luaL_typerror(L, arg, "number");
    lua_Number value = lua_tonumber(L, arg);
    if (!(value >= low && value <= high) || value != std::floor(value))
        luaL_argerror(L, arg, lua_pushfstring(L, "%s must be a whole number from %d to %d", what, low, high));
    return static_cast<int>(value);
}

int OptionalWhole(lua_State *L, int arg, int low, int high, int fallback, const char *what)
{
    return lua_isnoneornil(L, arg) ? fallback : CheckWhole(L, arg, low, high, what);
}

// Reads {dpi = N, page = N} at arg (absent or nil = defaults).  Stack: [-0, +0].
ImageLoadOptions CheckLoadOptions(lua_State *L, int arg)
{
    ImageLoadOptions options;
    if (lua_isnoneornil(L, arg)) return options;
    luaL_checktype(L, arg, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, arg) != 0) {  // +2: key, value
        const char *key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "";
        int value = lua_gettop(L);
        if (std::strcmp(key, "dpi") == 0) options.dpi = CheckWhole(L, value, 1, MaxOptionDpi, "option dpi");
        else if (std::strcmp(key, "page") == 0) options.page = CheckWhole(L, value, 1, 1 << 30, "option page");
        else luaL_argerror(L, arg, "unknown option (the options are dpi and page)");
        lua_pop(L, 1);  // the key stays for lua_next
    }
    return options;
}

// ---- results -----------------------------------------------------------------------

// Stack: [-0, +1].
void PushInfo(lua_State *L, const ImageInfo &info)
{
    lua_createtable(L, 0, 5);
    lua_pushinteger(L, info.width);
    lua_setfield(L, -2, "width");
    lua_pushinteger(L, info.height);
    lua_setfield(L, -2, "height");
    lua_pushinteger(L, info.pages);
    lua_setfield(L, -2, "pages");
    if (info.dpi > 0) {
        lua_pushinteger(L, info.dpi);
        lua_setfield(L, -2, "dpi");
    }
    lua_pushstring(L, info.format);
    lua_setfield(L, -2, "format");
}

// The C++ side of load and info; on failure the message is pushed instead.
// Gives: the bitmap to block (when block is given).  Stack: [-0, +1] on failure.
bool ReadOrPushError(lua_State *L, const char *function, const char *path, const ImageLoadOptions &options,
                     LBitmapBlock *block, ImageInfo *info)
{
    std::string error;
    bool done = block != nullptr ? (block->bitmap = LoadImageFile(path, options, info, &error)) != nullptr
                                 : ReadImageInfo(path, options, info, &error);
    if (!done) lua_pushfstring(L, "kelhost.%s: %s", function, error.c_str());
    return done;
}

// ---- script functions ----------------------------------------------------------------

int HostLoad(lua_State *L)
{
    const char *path = CheckPath(L, 1);
    ImageLoadOptions options = CheckLoadOptions(L, 2);
    LBitmapBlock *block = NewBitmapBlock(L);
    ImageInfo info;
    if (!ReadOrPushError(L, "load", path, options, block, &info)) return lua_error(L);
    NoteBitmapMemory(L, block->bitmap);
    PushInfo(L, info);
    return 2;
}

int HostInfo(lua_State *L)
{
    const char *path = CheckPath(L, 1);
    ImageLoadOptions options = CheckLoadOptions(L, 2);
    ImageInfo info;
    if (!ReadOrPushError(L, "info", path, options, nullptr, &info)) return lua_error(L);
    PushInfo(L, info);
    return 1;
}

int HostSave(lua_State *L)
{
    const BitmapBuffer *bitmap = CheckHostBitmap(L, 1);
    const char *path = CheckPath(L, 2);
    if (!SaveBitmapOrPushError(L, bitmap, path, "kelhost.save")) return lua_error(L);
    lua_pushboolean(L, 1);
    return 1;
}

void FillBitmap(BitmapBuffer *bitmap, int red, int green, int blue)
{
    if (red == 255 && green == 255 && blue == 255) return;  // Create made it white
    unsigned char *pixel = bitmap->Pixels();
    std::size_t count = std::size_t(bitmap->Width()) * std::size_t(bitmap->Height());
    for (std::size_t i = 0; i < count; i++, pixel += 3) {
        pixel[0] = static_cast<unsigned char>(red);
        pixel[1] = static_cast<unsigned char>(green);
        pixel[2] = static_cast<unsigned char>(blue);
    }
}

int HostNew(lua_State *L)
{
    int width = CheckWhole(L, 1, 1, MaxImageSide, "width");
    int height = CheckWhole(L, 2, 1, MaxImageSide, "height");
    int dpi = CheckWhole(L, 3, 0, MaxResolution, "dpi");
    int red = OptionalWhole(L, 4, 0, 255, 255, "red");
    int green = OptionalWhole(L, 5, 0, 255, 255, "green");
    int blue = OptionalWhole(L, 6, 0, 255, 255, "blue");
    if (std::size_t(width) * std::size_t(height) * 3 > MaxImagePixelBytes)
        return luaL_error(L, "kelhost.new: %d x %d pixels exceed 1 GiB", width, height);
    LBitmapBlock *block = NewBitmapBlock(L);
    block->bitmap = BitmapBuffer::Create(width, height, dpi);
    if (block->bitmap == nullptr) return luaL_error(L, "kelhost.new: not enough memory for %d x %d pixels", width, height);
    FillBitmap(block->bitmap, red, green, blue);
    NoteBitmapMemory(L, block->bitmap);
    return 1;
}

int HostRotate(lua_State *L)
{
    const BitmapBuffer *source = CheckHostBitmap(L, 1);
    lua_Number angleDegrees = luaL_checknumber(L, 2);
    if (!std::isfinite(angleDegrees)) luaL_argerror(L, 2, "the angle must be a finite number of degrees");
    LBitmapBlock *block = NewBitmapBlock(L);
    progress_callback progress{L, "kelhost.rotate", 0, 0, 0, 100, 1};
    block->bitmap = bbTransformations::CreateRotated(source, angleDegrees, &progress);
    if (block->bitmap != nullptr) {
        NoteBitmapMemory(L, block->bitmap);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, progress.proceed ? "kelhost.rotate: the rotation failed (not enough memory)"
                                       : "kelhost.rotate: canceled");
    return 2;
}

int HostSetPixel(lua_State *L)
{
    BitmapBuffer *bitmap = CheckHostBitmap(L, 1);
    int x = CheckWhole(L, 2, 0, bitmap->Width() - 1, "x");
    int y = CheckWhole(L, 3, 0, bitmap->Height() - 1, "y");
    unsigned char *pixel = bitmap->Pixels() + bitmap->RowBytes() * std::size_t(y) + std::size_t(x) * 3;
    pixel[0] = static_cast<unsigned char>(CheckWhole(L, 4, 0, 255, "red"));
    pixel[1] = static_cast<unsigned char>(CheckWhole(L, 5, 0, 255, "green"));
    pixel[2] = static_cast<unsigned char>(CheckWhole(L, 6, 0, 255, "blue"));
    return 0;
}

int HostCancel(lua_State *L)
{
    lua_pushboolean(L, SignalCancelEvent());
    return 1;
}

int HostEventName(lua_State *L)
{
    char name[64];
    lua_pushstring(L, CancelEventName(name, sizeof name));
    return 1;
}

const luaL_Reg HostFunctions[] = {
    {"load", HostLoad},     {"info", HostInfo},         {"save", HostSave},
    {"new", HostNew},       {"rotate", HostRotate},     {"setpixel", HostSetPixel},
    {"cancel", HostCancel}, {"eventname", HostEventName}, {nullptr, nullptr},
};

// Stack: [-0, +0] on success, [-0, +1] (the message) on failure.
bool StartOrPushError(lua_State *L)
{
    std::string error;
    if (StartImageLibrary(&error)) return true;
    lua_pushfstring(L, "kelhost: %s", error.c_str());
    return false;
}

}  // namespace

bool SignalCancelEvent()
{
    HANDLE event = cancelEvent.load();
    return event != nullptr && SetEvent(event);
}

extern "C" int luaopen_kelhost(lua_State *L)
{
    if (!StartOrPushError(L)) return lua_error(L);
    RegisterLBitmapType(L);
    HoldCancelEvent(L);
    luaL_register(L, "kelhost", HostFunctions);  // +1: package.loaded.kelhost, also the global
    return 1;
}
