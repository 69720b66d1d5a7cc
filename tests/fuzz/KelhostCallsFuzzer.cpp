// KelhostCallsFuzzer.cpp - the kelhost module's own functions called under
// pcall from a real Lua 5.1 state, in sequences the input chooses: new,
// load and info (of a file whose bytes come from the input, of a missing
// file, a folder, or a value that is no path) with option tables of every
// shape (page and dpi as numbers whole and not, strings, booleans, NaN,
// unknown keys), save (of every bitmap and non-bitmap, to names of every
// extension, into a missing folder, onto a folder), rotate (by angles
// quarter, small, huge, NaN, infinite) and setpixel.
// Input: a sequence of calls, each an operation byte then its arguments
//   (see the functions below); the file's bytes are given by a length byte
//   and that many bytes, written before the first load or info.
// After every call: an error is a string naming kelhost or a bad argument;
// a bitmap loaded has the size its info gives, one rotated by a quarter turn
// the swapped size; the stack holds what it held; and once the sequence is
// done and collected, the Lua heap is back where it was.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/PixelLimit.h"
#include "host/lua/KelHost.h"
#include "host/lua/LBitmapType.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

const int MaxCalls = 24;
const int MaxBitmaps = 6;
const int HeapSlackKb = 256;
const std::uint64_t FuzzPixelLimit = 4000000;

const double Numbers[] = {1, 2, 3, 17, 64, 0, -1, 2.5, 300, 150, 72, 40001, 1e300, -1e300, 255, 256,
                          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          1 << 30, 2147483648.0, 10000};
const double Angles[] = {0, 90, -90, 180, 270, 0.5, -7.25, 45, 1e300, 360.0001, -0.0,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
const char *const Names[] = {"a.png", "b.jpg", "c.TIF", "d.webp", "e.tiff", "f.jpeg", "g.bmp", "noext",
                             "missing/x.png", "folder", ".hidden.png", "page."};
const char *const OptionKeys[] = {"page", "dpi", "Page", "", "pages"};

lua_State *L = nullptr;
std::string folder, imagePath;
size_t heapBaselineKb = 0;

void PushNumberOrOther(fuzz::FuzzInput &in)
{
    uint8_t pick = in.Byte();
    switch (pick % 8) {
    case 0: lua_pushstring(L, "2"); break;
    case 1: lua_pushboolean(L, 1); break;
    case 2: lua_pushnil(L); break;
    case 3: lua_pushnumber(L, in.Double()); break;
    default: lua_pushnumber(L, Numbers[(pick >> 3) % (sizeof Numbers / sizeof *Numbers)]); break;
    }
}

// A path (mostly the input's file) or a value that is none.  Stack: [-0, +1].
void PushReadPath(fuzz::FuzzInput &in)
{
    uint8_t pick = in.Byte() % 8;
    if (pick < 4) lua_pushstring(L, imagePath.c_str());
    else if (pick == 4) lua_pushstring(L, (folder + "/no such file.png").c_str());
    else if (pick == 5) lua_pushstring(L, folder.c_str());
    else if (pick == 6) lua_pushstring(L, (folder + "/" + Names[in.Byte() % 12]).c_str());  // a file saved before
    else lua_pushnumber(L, 5);
}

// nil, a table of options, or no table.  Stack: [-0, +1].
void PushOptions(fuzz::FuzzInput &in)
{
    uint8_t shape = in.Byte();
    if (shape % 4 == 0) {
        lua_pushnil(L);
        return;
    }
    if (shape % 4 == 3) {
        lua_pushstring(L, "page=2");
        return;
    }
    lua_newtable(L);
    for (int i = 0; i < (shape >> 2) % 4; i++) {
        lua_pushstring(L, OptionKeys[in.Byte() % 5]);
        PushNumberOrOther(in);
        if (lua_isnil(L, -1)) lua_pop(L, 2);
        else lua_rawset(L, -3);
    }
}

// One of the bitmaps made so far (the table "bitmaps"), or another value.  Stack: [-0, +1].
void PushBitmap(fuzz::FuzzInput &in)
{
    uint8_t pick = in.Byte();
    if (pick % 8 == 7) {
        lua_pushstring(L, "not a bitmap");
        return;
    }
    lua_getglobal(L, "bitmaps");
    lua_rawgeti(L, -1, 1 + pick % MaxBitmaps);
    lua_remove(L, -2);
}

// Keeps the bitmap at the top in the table "bitmaps" when it is one.  Stack: [-1, +0].
void KeepBitmap(uint8_t slot)
{
    if (ToHostBitmap(L, -1) == nullptr) {
        lua_pop(L, 1);
        return;
    }
    lua_getglobal(L, "bitmaps");
    lua_insert(L, -2);
    lua_rawseti(L, -2, 1 + slot % MaxBitmaps);
    lua_pop(L, 1);
}

void CheckError(int base)
{
    FUZZ_CHECK(lua_gettop(L) == base + 1, "pcall leaves one message");
    const char *message = lua_tostring(L, -1);
    FUZZ_CHECK(message != nullptr &&
                   (std::strstr(message, "kelhost.") != nullptr || std::strstr(message, "bad argument") != nullptr),
               "an error names kelhost or the bad argument");
}

int Field(int table, const char *name)
{
    lua_getfield(L, table, name);
    int value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return value;
}

void Call(fuzz::FuzzInput &in)
{
    const int base = lua_gettop(L);
    const uint8_t op = in.Byte();
    lua_getglobal(L, "kelhost");
    switch (op % 6) {
    case 0: {  // new(width, height, dpi [, r, g, b])
        lua_getfield(L, -1, "new");
        lua_pushinteger(L, 1 + in.Byte() % 48);
        lua_pushinteger(L, 1 + in.Byte() % 48);
        PushNumberOrOther(in);
        int extra = (op >> 3) % 4;
        for (int i = 0; i < extra; i++) PushNumberOrOther(in);
        if (op & 64) {  // a size from the awkward numbers instead
            PushNumberOrOther(in);
            lua_replace(L, base + 3);
        }
        if (lua_pcall(L, 3 + extra, 1, 0) != 0) CheckError(base + 1);
        else KeepBitmap(op >> 3);
        break;
    }
    case 1:
    case 2: {  // load(path [, options]), info(path [, options])
        const bool load = op % 6 == 1;
        lua_getfield(L, -1, load ? "load" : "info");
        PushReadPath(in);
        PushOptions(in);
        if (lua_pcall(L, 2, load ? 2 : 1, 0) != 0) {
            CheckError(base + 1);
            break;
        }
        const int info = lua_gettop(L);
        FUZZ_CHECK(lua_type(L, info) == LUA_TTABLE, "an info table");
        FUZZ_CHECK(Field(info, "pages") >= 1, "at least one page");
        if (load) {
            BitmapBuffer *bitmap = ToHostBitmap(L, info - 1);
            FUZZ_CHECK(bitmap != nullptr && bitmap->Width() == Field(info, "width") &&
                           bitmap->Height() == Field(info, "height"),
                       "the bitmap has the size of its info");
            lua_pop(L, 1);
            KeepBitmap(op >> 3);
        }
        break;
    }
    case 3: {  // save(bitmap, path)
        lua_getfield(L, -1, "save");
        PushBitmap(in);
        lua_pushstring(L, (folder + "/" + Names[in.Byte() % 12]).c_str());
        if (lua_pcall(L, 2, 1, 0) != 0) CheckError(base + 1);
        else FUZZ_CHECK(lua_toboolean(L, -1), "save answers true");
        break;
    }
    case 4: {  // rotate(bitmap, angle)
        lua_getfield(L, -1, "rotate");
        PushBitmap(in);
        const BitmapBuffer *source = ToHostBitmap(L, -1);
        const int width = source != nullptr ? source->Width() : 0, height = source != nullptr ? source->Height() : 0;
        const double angle = Angles[in.Byte() % (sizeof Angles / sizeof *Angles)];
        lua_pushnumber(L, angle);
        if (lua_pcall(L, 2, 2, 0) != 0) {
            CheckError(base + 1);
            break;
        }
        const BitmapBuffer *turned = ToHostBitmap(L, -2);
        FUZZ_CHECK(turned != nullptr || lua_isstring(L, -1), "a bitmap, or nil and a message");
        if (turned != nullptr && (angle == 90 || angle == -90 || angle == 270))
            FUZZ_CHECK(turned->Width() == height && turned->Height() == width, "a quarter turn swaps the sides");
        lua_pop(L, 1);
        KeepBitmap(op >> 3);
        break;
    }
    default: {  // setpixel(bitmap, x, y, r, g, b)
        lua_getfield(L, -1, "setpixel");
        PushBitmap(in);
        for (int i = 0; i < 5; i++) {
            if (in.Byte() & 1) PushNumberOrOther(in);
            else lua_pushinteger(L, in.Byte() % 50);
        }
        if (lua_pcall(L, 6, 0, 0) != 0) CheckError(base + 1);
        break;
    }
    }
    lua_settop(L, base + 1);
    lua_pop(L, 1);  // kelhost
    FUZZ_CHECK(lua_gettop(L) == base, "the stack holds what it held");
}

void WriteImage(fuzz::FuzzInput &in)
{
    const uint8_t *bytes = nullptr;
    std::size_t length = in.Take(std::size_t(in.U16()), &bytes);
    std::FILE *file = std::fopen(imagePath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the image file opens");
    FUZZ_CHECK(length == 0 || std::fwrite(bytes, 1, length, file) == length, "the image bytes are written");
    FUZZ_CHECK(std::fclose(file) == 0, "the image file closes");
}

void SetUp()
{
    SetPixelLimit(FuzzPixelLimit, "for fuzzing");
    folder = fuzz::ScratchFile("kel-fuzz-kelhost") + "-dir";
    mkdir(folder.c_str(), 0700);
    mkdir((folder + "/folder").c_str(), 0700);
    imagePath = folder + "/input";
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_kelhost);
    lua_call(L, 0, 1);
    lua_setglobal(L, "kelhost");
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    heapBaselineKb = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static bool ready = (SetUp(), true);
    (void)ready;
    fuzz::FuzzInput in(data, size);
    lua_newtable(L);
    lua_setglobal(L, "bitmaps");
    WriteImage(in);
    for (int call = 0; call < MaxCalls && in.Left() > 0; call++) Call(in);
    lua_pushnil(L);
    lua_setglobal(L, "bitmaps");
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    FUZZ_CHECK(static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) <= heapBaselineKb + HeapSlackKb,
               "the heap is back where it was");
    for (const char *name : Names) unlink((folder + "/" + name).c_str());
    return 0;
}
