// ScriptFunctions.cpp - AutoRotate and Deskew: one procedure, two settings.
//   int AutoRotate(lua_State *L)
//   int Deskew(lua_State *L)
// Method: read the parameter tables from the last argument to the first
//   (stopping at the first one that is not a table), so that a name given
//   twice keeps the leftmost value; report the first progress, run the
//   correction driver, report 100 per cent, and hand the copy back in a new
//   LBitmap inside the result table {copy, angle}. Every call ends with one
//   status text: ":OK", ":FAIL" or ":FALSE".
// Invariants: the call holds the accepted LBitmap itself in a stack slot of
//   its own for its whole length, so the page stays alive whatever CallBack
//   does to the script's tables and the collector; after the first progress
//   report (the first time script code can run) the page is checked again,
//   so a bitmap freed meanwhile (its __gc called by hand) is never read; the
//   host does not free a locked bitmap. The rotated copy is handed to a new
//   LBitmap under protection (a Lua memory error cannot lose it) or released,
//   on every exit.
#include "plugin/ScriptFunctions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "host/platform/Platform.h"
#include "include/LBitmap.h"
#include "include/OutputStuff.h"
#include "plugin/CorrectionDriver.h"

namespace {

// What tells the two script functions apart.
struct ScriptFunction {
    const char *name;                 // in every text and in the progress record
    unsigned char orientationWanted;  // passed to the driver
    unsigned char skewWanted;         // passed to the driver
    int32_t firstPercent;             // percentage of the first progress report
};

const ScriptFunction AutoRotateFunction = {"AutoRotate", 1, 0, 0};
const ScriptFunction DeskewFunction = {"Deskew", 0, 1, 1};

struct Parameters {
    BitmapBuffer *source;   // borrowed from the script's LBitmap; null = no "IM"
    int32_t directionHint;  // "OR"
    int32_t lrHint;         // "LR"
    int pageSlot;           // stack index holding the accepted LBitmap for the call
};

// Only the three two-letter names matter: a longer name is cut to seven
// characters here and still matches none of them.
const std::size_t NameBytes = 8;

void CopyName(char *buffer, const char *name)
{
    std::size_t length = strnlen(name, NameBytes - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
}

// Moves from the key on top to the next entry of the table at index table
// and leaves its value on top: lua_next pops the key and pushes the next key
// and value. When the table has no further entry lua_next pushes nothing and
// the table itself is put on top instead, so the checks that follow meet the
// table and raise Lua's argument error, and nothing below the key is touched.
// Stack: [-1, +2] when there is a next entry, [-1, +1] when there is none.
void PushNextValue(lua_State *L, int table)
{
    if (lua_next(L, table) == 0) lua_pushvalue(L, table);
}

// Checks an "IM" value on top; false when the call has been refused (its
// status text sent).
bool AcceptBitmap(lua_State *L, const char *functionName, Parameters *params)
{
    luaL_checktype(L, -1, LUA_TUSERDATA);
    void *block = luaL_checkudata(L, -1, LBitmapMetatable);
    // A block shorter than an LBitmap (a script can give any userdata the
    // metatable through debug.setmetatable) holds no bitmap pointer to read:
    // it is refused as no LBitmap at all.
    if (block != nullptr && lua_objlen(L, -1) < sizeof(LBitmapUserdata)) block = nullptr;
    if (block == nullptr) {  // Lua 5.1 raises instead, but a host's Lua may not
        ReportError("##err_argumrnt_not_LBitmap##");
        ReportFalse(functionName, L);
        return false;
    }
    BitmapBuffer *bitmap = static_cast<LBitmapUserdata *>(block)->bitmap;
    if (bitmap == nullptr || bitmap->Format() != BitmapBuffer::FormatRGB) {
        ReportFalse(functionName, L);
        return false;
    }
    params->source = bitmap;
    lua_pushvalue(L, -1);  // the call's own reference to the page
    lua_replace(L, params->pageSlot);
    return true;
}

// True when the LBitmap the call holds still has the bitmap it was accepted
// with: script code run since (CallBack) may have emptied it by calling its
// __gc by hand. Stack: [-0, +0].
bool SourceStillHeld(lua_State *L, const Parameters &params)
{
    const auto *block = static_cast<const LBitmapUserdata *>(lua_touserdata(L, params.pageSlot));
    return block != nullptr && block->bitmap == params.source;
}

// Reads the parameter table at the absolute index table: its first entry is
// the name, its second the value. False when the call has been refused.
// Stack: [-0, +0].
bool ReadParameter(lua_State *L, int table, const char *functionName, Parameters *params)
{
    int top = lua_gettop(L);
    lua_pushnil(L);            // +1: start of the traversal
    PushNextValue(L, table);   // first key and value
    char name[NameBytes];
    CopyName(name, luaL_checklstring(L, -1, nullptr));
    if (lua_gettop(L) == top + 2) {  // a key is left below the value
        lua_pop(L, 1);               // the first value; its key stays for lua_next
        PushNextValue(L, table);     // second key and value
    }
    bool accepted = true;
    if (_stricmp(name, "IM") == 0) accepted = AcceptBitmap(L, functionName, params);
    else if (_stricmp(name, "LR") == 0) params->lrHint = std::atoi(luaL_checklstring(L, -1, nullptr));
    else if (_stricmp(name, "OR") == 0) params->directionHint = std::atoi(luaL_checklstring(L, -1, nullptr));
    lua_settop(L, top);
    return accepted;
}

// Reads the arguments from the last one, at index last, to the first while
// they are tables. False when the call has been refused. Stack: [-0, +0].
bool ReadParameters(lua_State *L, int last, const char *functionName, Parameters *params)
{
    for (int arg = last; arg >= 1 && lua_type(L, arg) == LUA_TTABLE; --arg)
        if (!ReadParameter(L, arg, functionName, params)) return false;
    return true;
}

// Key of the registry slot in which the protected builder leaves the result
// table, since lua_cpcall returns no values.
const char *const ResultKey = "kel_AutoRotate.result";

struct ResultWork {
    BitmapBuffer *result;
    float angle;
    bool handedOver;  // set once an LBitmap owns result
};

// Runs under lua_cpcall: builds {LBitmap of result, angle} and parks it in
// the registry.
int BuildResultTable(lua_State *L)
{
    auto *work = static_cast<ResultWork *>(lua_touserdata(L, 1));
    lua_createtable(L, 0, 0);      // +1
    lua_pushnumber(L, 1);          // +1
    pushBitmap(work->result, L);   // +1
    work->handedOver = true;       // from here the collector frees it on any error
    lua_rawset(L, -3);             // -2
    lua_pushnumber(L, 2);          // +1
    lua_pushnumber(L, static_cast<lua_Number>(work->angle));  // +1, the float widened
    lua_rawset(L, -3);             // -2
    lua_setfield(L, LUA_REGISTRYINDEX, ResultKey);  // -1
    return 0;
}

// Gives: result to a new LBitmap in the table {result, angle} left on top.
// When Lua runs out of memory on the way, nothing is pushed, the copy is
// freed (by the collector, once an LBitmap owns it) and false returned.
// Stack: [-0, +1], or [-0, +0] when false.
bool PushResultTable(lua_State *L, BitmapBuffer *result, float angle)
{
    ResultWork work = {result, angle, false};
    if (lua_cpcall(L, BuildResultTable, &work) != 0) {
        lua_pop(L, 1);  // the error message
        if (!work.handedOver) ReleaseBitmap(result);
        return false;
    }
    // The key is a live string in the registry: neither call allocates.
    lua_getfield(L, LUA_REGISTRYINDEX, ResultKey);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, ResultKey);
    return true;
}

// Runs one correction for the script function fn. Returns the number of
// results: 1 (the result table on top) or 0.
int RunCorrection(lua_State *L, const ScriptFunction &fn)
{
    int last = lua_gettop(L);
    lua_pushnil(L);  // the page's slot, filled when an "IM" is accepted
    Parameters params = {nullptr, 0, 0, last + 1};
    if (!ReadParameters(L, last, fn.name, &params)) return 0;
    if (!ReportProgress(fn.name, L, fn.firstPercent, ScriptReportState())) {
        ReportFalse(fn.name, L);
        return 0;
    }
    if (params.source != nullptr && !SourceStillHeld(L, params)) {  // emptied by CallBack
        ReportFalse(fn.name, L);
        return 0;
    }
    float angle = 0.0f;             // degrees
    BitmapBuffer *result = nullptr;  // owned here until it reaches an LBitmap
    if (params.source != nullptr) {
        progress_callback record = {L, fn.name, 0, 0, 0, 100, 1};
        angle = CorrectBitmap(params.source, &result, fn.orientationWanted, fn.skewWanted,
                              params.directionHint, params.lrHint, &record);
        if (angle == FailedAngle || angle == CanceledAngle) {
            ReleaseBitmap(result);
            if (angle == FailedAngle) ReportFail(fn.name, L);
            else ReportFalse(fn.name, L);
            return 0;
        }
    }
    if (!ReportProgress(fn.name, L, 100, ScriptReportState())) {
        ReleaseBitmap(result);
        ReportFalse(fn.name, L);
        return 0;
    }
    if (result == nullptr) {  // no "IM" parameter
        ReportFail(fn.name, L);
        return 0;
    }
    if (!PushResultTable(L, result, angle)) {
        ReportError("##err_no_memory##");
        ReportFail(fn.name, L);
        return 0;
    }
    ReportOk(fn.name, L);
    return 1;
}

}  // namespace

int AutoRotate(lua_State *L)
{
    return RunCorrection(L, AutoRotateFunction);
}

int Deskew(lua_State *L)
{
    return RunCorrection(L, DeskewFunction);
}
