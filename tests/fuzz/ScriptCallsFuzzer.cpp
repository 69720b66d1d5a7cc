// ScriptCallsFuzzer.cpp - AutoRotate and Deskew called under pcall from a
// real Lua 5.1 state (the kelhost module and the plug-in's own
// register_in_engine) with argument lists built from the input: values of
// every Lua type, parameter tables well and badly formed, nested tables,
// LBitmaps of small sizes (with odd resolutions, without a bitmap, with
// another pixel format, too short a block), numbers such as 2.7 and 1e300,
// strings with NUL bytes, and up to 250 arguments. CallBack is one of a few
// scripts: absent, counting, raising, returning many values, collecting
// garbage, cancelling at a chosen text, or calling the plug-in again.
// Input: a control byte (bit 0 Deskew, bits 1-3 CallBack, bit 4 cancel
//   before the call), a cancellation text selector, the argument count, then
//   the values (see PushValue).
// After every call: the only Lua error is an argument error; a result is
//   exactly one table {LBitmap, angle}; no bitmap is left locked; the stack
//   holds what it held; the state still runs scripts; and the Lua heap,
//   after a full collection, stays where it was.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"
#include "host/logging/HostLogging.h"
#include "host/lua/KelHost.h"
#include "host/lua/LBitmapType.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int register_in_engine(lua_State *L);

namespace {

const int MaxArguments = 250;
const int MaxDepth = 4;      // of nested tables
const int MaxValues = 400;   // per input, nested ones included
const int MaxBitmaps = 8;    // per input; each call analyses the first it accepts
const int MaxBitmapSide = 48;
const int HeapSlackKb = 512;  // the collector's own tables may grow a little

const char *const SetupScript =
    "texts = 0\n"
    "depth = 0\n"
    "callbacks = {\n"
    "  function(t) texts = texts + 1 end,\n"
    "  function(t) error('CallBack failed') end,\n"
    "  function(t) return 1, 2, 3, t, {} end,\n"
    "  function(t) collectgarbage('collect') end,\n"
    "  function(t) if t == cancelOn then kelhost.cancel() end end,\n"
    "  function(t)\n"
    "    if depth < 2 then\n"
    "      depth = depth + 1\n"
    "      pcall(Deskew, {})\n"
    "      pcall(AutoRotate, 5, {'OR', 2})\n"
    "      depth = depth - 1\n"
    "    end\n"
    "  end,\n"
    "  function(t) texts = texts + #t; return t end,\n"
    "}\n";

const char *const Names[] = {"IM", "im", "Im", "iM", "LR", "lr", "OR", "or", "oR", "2", "2abc", " -3",
                             "+7", "0x10", "", "abc", "IMX", "I", "LRLRLRLRLRLR", "258", "-2147483649"};
const char *const CancelTexts[] = {"AutoRotate:%0", "AutoRotate:%10", "AutoRotate:%100", "Deskew:%1",
                                   "Deskew:%10",    "Deskew:%100",    "AutoRotate:OK",   ""};
const double Numbers[] = {0, 1, 2, 2.7, -2.7, 258, -1, 1e300, -1e300, 0.5, 1e-300, -0.0, 2147483648.0,
                          -2147483649.0, 4294967298.0, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
const int32_t Dpis[] = {150, 300, 200, 72, 600, 0, 1, -1, 100000, 2147483647, -2147483647 - 1, 15};

lua_State *L = nullptr;
size_t heapBaselineKb = 0;
int valuesLeft = 0;
std::vector<BitmapBuffer *> bitmaps;  // this input's, kept alive by the keep table

void NoPause(unsigned long) {}
boost::posix_time::ptime FixedClock()
{
    return boost::posix_time::ptime(boost::gregorian::date(2024, 1, 1));
}
int HarmlessFunction(lua_State *) { return 0; }

void Keep(int index)  // anchors the value at index in the registry's keep table
{
    index = lua_gettop(L) + index + 1;
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzzkeep");
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
}

void FillPixels(fuzz::FuzzInput &in, BitmapBuffer *bitmap)
{
    uint8_t mode = in.Byte() % 3;
    unsigned char *pixels = bitmap->Pixels();
    std::size_t bytes = bitmap->RowBytes() * std::size_t(bitmap->Height());
    if (mode == 1) {
        const uint8_t *data = nullptr;
        std::size_t count = in.Take(in.Byte(), &data);
        for (std::size_t i = 0; count > 0 && i < bytes; ++i) pixels[i] = data[i % count];
    } else if (mode == 2) {
        unsigned char ink = in.Byte();
        for (uint8_t strokes = in.Byte() % 8; strokes > 0 && in.Left() >= 7; --strokes) {
            fuzz::FuzzInput one(in.Rest(), 7);
            const uint8_t *skip = nullptr;
            in.Take(7, &skip);
            fuzz::DrawStrokes(one, bitmap->Width(), bitmap->Height(), [&](int32_t x, int32_t y) {
                unsigned char *p = pixels + bitmap->RowBytes() * std::size_t(y) + std::size_t(x) * 3;
                p[0] = p[1] = p[2] = ink;
            });
        }
    }
}

// A page through kelhost.new, its pixels from the input, its resolution
// maybe one kelhost.new refuses. Stack: [-0, +1].
void PushPage(fuzz::FuzzInput &in)
{
    int width = in.Byte() % MaxBitmapSide + 1, height = in.Byte() % MaxBitmapSide + 1;
    int32_t dpi = in.Pick(Dpis);
    lua_getglobal(L, "kelhost");
    lua_getfield(L, -1, "new");
    lua_remove(L, -2);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    lua_pushinteger(L, 150);
    lua_call(L, 3, 1);
    BitmapBuffer *bitmap = ToHostBitmap(L, -1);
    FUZZ_CHECK(bitmap != nullptr, "kelhost.new makes a page");
    bitmap->SetResolution(dpi);
    FillPixels(in, bitmap);
    bitmaps.push_back(bitmap);
    Keep(-1);
}

// The odd userdata a script can meet: Stack: [-0, +1].
void PushOddUserdata(uint8_t kind)
{
    switch (kind % 6) {
    case 0:  // an LBitmap holding no bitmap
        NewBitmapBlock(L);
        break;
    case 1: {  // an LBitmap whose bitmap has another pixel format
        lua_getglobal(L, "kelhost");
        lua_getfield(L, -1, "new");
        lua_remove(L, -2);
        lua_pushinteger(L, 8);
        lua_pushinteger(L, 8);
        lua_pushinteger(L, 150);
        lua_call(L, 3, 1);
        BitmapBuffer *bitmap = ToHostBitmap(L, -1);
        const int32_t format = 4;
        std::memcpy(reinterpret_cast<unsigned char *>(bitmap) + 28, &format, sizeof format);
        bitmaps.push_back(bitmap);
        Keep(-1);
        break;
    }
    case 2:  // a block too short for an LBitmap, with its metatable (debug.setmetatable can do this)
        *static_cast<unsigned char *>(lua_newuserdata(L, 1)) = 0;
        luaL_getmetatable(L, LBitmapTypeName);
        lua_setmetatable(L, -2);
        break;
    case 3:  // a userdata of another type
        std::memset(lua_newuserdata(L, 16), 0, 16);
        lua_newtable(L);
        lua_setmetatable(L, -2);
        break;
    case 4:  // a userdata without a metatable
        std::memset(lua_newuserdata(L, 16), 0, 16);
        break;
    default:
        lua_pushlightuserdata(L, &valuesLeft);
        break;
    }
}

void PushValue(fuzz::FuzzInput &in, int depth);

void PushName(fuzz::FuzzInput &in)
{
    uint8_t pick = in.Byte();
    if (pick < 200) {
        const char *name = Names[pick % (sizeof Names / sizeof *Names)];
        lua_pushstring(L, name);
    } else if (pick < 230) {  // a name with a NUL inside
        const char *name = Names[pick % 9];
        char text[16] = {};
        std::size_t length = std::strlen(name);
        std::memcpy(text + (pick & 1), name, length);
        lua_pushlstring(L, text, length + 1);
    } else {
        PushValue(in, MaxDepth);  // anything at all
    }
}

// Stack: [-0, +1]. Keys nil and NaN cannot be stored: an integer stands in.
void PushTable(fuzz::FuzzInput &in, int depth, uint8_t shape)
{
    lua_newtable(L);
    int table = lua_gettop(L);
    int entries = 0;
    if (shape % 4 != 3) {  // parameter shaped: {name, value, ...}
        PushName(in);
        lua_rawseti(L, table, 1);
        ++entries;
        if (shape % 4 != 2) {  // shape 2: the name alone
            PushValue(in, depth + 1);
            if (!lua_isnil(L, -1)) lua_rawseti(L, table, 2);
            else lua_pop(L, 1);
            ++entries;
        }
    }
    int extra = (shape >> 2) % 6;
    for (int i = 0; i < extra && valuesLeft > 0; ++i) {
        PushValue(in, depth + 1);  // key
        if (lua_isnil(L, -1) || (lua_isnumber(L, -1) && std::isnan(lua_tonumber(L, -1)))) {
            lua_pop(L, 1);
            lua_pushinteger(L, entries + i + 1);
        }
        PushValue(in, depth + 1);  // value
        lua_rawset(L, table);
    }
}

void PushValue(fuzz::FuzzInput &in, int depth)
{
    lua_checkstack(L, 8);
    --valuesLeft;
    uint8_t op = in.Byte();
    if (valuesLeft <= 0 && op % 16 >= 6) op = 2;  // out of budget: plain values only
    switch (op % 16) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, op >> 4 & 1); break;
    case 2: lua_pushnumber(L, Numbers[(op >> 4) % (sizeof Numbers / sizeof *Numbers)]); break;
    case 3: lua_pushnumber(L, in.Double()); break;
    case 4: PushName(in); break;
    case 5: {
        const uint8_t *bytes = nullptr;
        std::size_t length = in.Take(in.Byte() % 64, &bytes);
        lua_pushlstring(L, reinterpret_cast<const char *>(bytes), length);
        break;
    }
    case 6:
        if (bitmaps.size() < MaxBitmaps) PushPage(in);
        else lua_pushnil(L);
        break;
    case 7: PushOddUserdata(op >> 4); break;
    case 8:
        if (op & 16) lua_pushcfunction(L, HarmlessFunction);
        else lua_getglobal(L, "tostring");
        break;
    case 9: lua_newthread(L); break;
    case 10: lua_newtable(L); break;
    default:
        if (depth >= MaxDepth) lua_pushinteger(L, op);
        else PushTable(in, depth, in.Byte());
        break;
    }
}

void SetUp()
{
    SetErrorPause(NoPause);
    SetReportClock(FixedClock);
    std::cerr.rdbuf(nullptr);  // ReportError's lines would drown the fuzzer's own
    log4cplus::Logger logger = CommonLogger();
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);  // the records are built, the appender drops them
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_kelhost);
    lua_call(L, 0, 1);
    lua_setglobal(L, "kelhost");
    register_in_engine(L);
    FUZZ_CHECK(luaL_dostring(L, SetupScript) == 0, "the setup script runs");
    lua_settop(L, 0);
}

void CheckResult(int status, int base)
{
    int results = lua_gettop(L) - base;
    if (status != 0) {
        FUZZ_CHECK(results == 1, "pcall leaves one message");
        const char *message = lua_tostring(L, -1);
        FUZZ_CHECK(message != nullptr && std::strstr(message, "bad argument") != nullptr,
                   "the only errors are the argument checks");
        return;
    }
    FUZZ_CHECK(results == 0 || results == 1, "no results or the result table");
    if (results == 0) return;
    FUZZ_CHECK(lua_type(L, -1) == LUA_TTABLE, "the result is a table");
    lua_rawgeti(L, -1, 1);
    BitmapBuffer *copy = ToHostBitmap(L, -1);
    FUZZ_CHECK(copy != nullptr && copy->LockCount() == 0, "the result holds an unlocked copy");
    lua_rawgeti(L, -2, 2);
    FUZZ_CHECK(lua_type(L, -1) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1)), "the angle");
    lua_pop(L, 2);
}

void CheckStateUsable()
{
    FUZZ_CHECK(luaL_dostring(L, "return 1 + 1") == 0 && lua_tonumber(L, -1) == 2, "the state still runs");
    lua_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (L == nullptr) SetUp();
    fuzz::FuzzInput in(data, size);
    ResetReportStates();
    Canceled();  // a cancellation left over from the last input is consumed here
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzzkeep");
    bitmaps.clear();
    valuesLeft = MaxValues;

    uint8_t control = in.Byte();
    const char *function = (control & 1) ? "Deskew" : "AutoRotate";
    int callback = (control >> 1) & 7;  // 0: no CallBack
    lua_getglobal(L, "callbacks");
    lua_rawgeti(L, -1, callback);
    lua_setglobal(L, "CallBack");
    lua_pop(L, 1);
    lua_pushstring(L, CancelTexts[in.Byte() % (sizeof CancelTexts / sizeof *CancelTexts)]);
    lua_setglobal(L, "cancelOn");
    if (control & 16) SignalCancelEvent();

    int base = lua_gettop(L);
    lua_getglobal(L, function);
    int count = in.Byte() % (MaxArguments + 1);
    FUZZ_CHECK(lua_checkstack(L, count + 16), "room for the arguments");
    for (int i = 0; i < count; ++i) PushValue(in, 0);
    int status = lua_pcall(L, count, LUA_MULTRET, 0);
    CheckResult(status, base);
    for (BitmapBuffer *bitmap : bitmaps) FUZZ_CHECK(bitmap->LockCount() == 0, "the source is unlocked");
    lua_settop(L, base);
    FUZZ_CHECK(lua_gettop(L) == 0, "the stack is as it was");
    CheckStateUsable();

    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzzkeep");
    lua_pushnil(L);
    lua_setglobal(L, "CallBack");
    lua_gc(L, LUA_GCCOLLECT, 0);
    size_t heapKb = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0));
    if (heapBaselineKb == 0) heapBaselineKb = heapKb;
    FUZZ_CHECK(heapKb <= heapBaselineKb + HeapSlackKb, "the Lua heap does not grow from call to call");
    return 0;
}
