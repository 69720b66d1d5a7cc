// ScriptRun.cpp - a Lua script in the host environment.
// Method: as the stock interpreter: load the file, call it under a traceback
//   handler, and turn an interrupt into a Lua error through a count hook set
//   from the signal handler (the one thing lua_sethook allows there).
#include "tools/ScriptRun.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/platform/Platform.h"
#include "tools/HostSession.h"
#include "tools/StopSignals.h"

namespace tool {
namespace {

// These four are shared with the signal handler, which can take no arguments of its own. The state
// is non-null only around the script's lua_pcall.
lua_State *interruptedState = nullptr;
HANDLE ownEvent = nullptr;
volatile sig_atomic_t interrupts = 0;
volatile sig_atomic_t interruptSignal = 0;

// Takes itself off first; otherwise it would fire again during the traceback and the unwinding.
// The error is an ordinary Lua one, so a script's own pcall can catch it.
void StopHook(lua_State *L, lua_Debug *)
{
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted!");
}

void OnInterrupt(int number)
{
    interruptSignal = number;
    interrupts = interrupts + 1;
    // A second signal ends the process even when the script sits in a C call where no hook fires.
    // _exit may be called from a signal handler, while exit may not.
    if (interrupts > 1) _exit(128 + number);
    if (ownEvent != nullptr) SetEvent(ownEvent);
    // With all three masks and a count of 1, the hook fires at the next instruction, call or
    // return.
    if (interruptedState != nullptr)
        lua_sethook(interruptedState, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

int Traceback(lua_State *L)
{
    const char *message = lua_tostring(L, 1);
    if (message == nullptr) return 1;  // a non-string error stays as it is
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushvalue(L, 1);
    // Level 2 starts the trace at the function that raised the error, leaving out this handler.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// Stack: [-0, +0]. The global arg, as lua5.1 builds it.
void SetArguments(lua_State *L, const ToolOptions &options, const char *program)
{
    lua_createtable(L, static_cast<int>(options.inputs.size()), 2);
    lua_pushstring(L, program);
    // The first -2 is the table's stack index, the second is the key. "run a.lua x" gives arg[-2]
    // the program, arg[-1] "run", arg[0] "a.lua" and arg[1] "x".
    lua_rawseti(L, -2, -2);
    lua_pushstring(L, "run");
    lua_rawseti(L, -2, -1);
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        lua_pushstring(L, options.inputs[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i));
    }
    lua_setglobal(L, "arg");
}

}  // namespace

int RunScript(const ToolOptions &options, const char *program)
{
    std::string problem;
    if (!ConfigureHostLog(options.logFile, options.logLevel, &problem)) {
        std::fprintf(stderr, "autorotate: %s\n", problem.c_str());
        return 2;
    }
    HostSession session;
    if (!session.Open(&problem)) {
        std::fprintf(stderr, "autorotate: %s\n", problem.c_str());
        return 1;
    }
    lua_State *L = session.State();
    char name[64];
    ownEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(name, sizeof name));
    SetArguments(L, options, program);

    // Relies on the caller to supply at least one input.
    const std::string &script = options.inputs[0];
    lua_pushcfunction(L, Traceback);
    int handler = lua_gettop(L);
    // A null file name makes luaL_loadfile read standard input.
    if (luaL_loadfile(L, script == "-" ? nullptr : script.c_str()) != 0) {
        std::fprintf(stderr, "autorotate: %s\n", lua_tostring(L, -1));
        lua_settop(L, 0);
        return 1;
    }
    // The script receives these as its "..." values; their number must match the count given to
    // lua_pcall.
    for (std::size_t i = 1; i < options.inputs.size(); ++i) lua_pushstring(L, options.inputs[i].c_str());
    interruptedState = L;
    CatchStopSignals(OnInterrupt);
    int status = lua_pcall(L, static_cast<int>(options.inputs.size()) - 1, 0, handler);
    // The default actions return before the state is cleared and the event closed, so a late
    // signal cannot make OnInterrupt use either one.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interruptedState = nullptr;
    // The script's buffered output goes out ahead of the error message.
    std::fflush(stdout);
    int answer = 0;
    if (status != 0) {
        const char *message = lua_tostring(L, -1);
        std::fprintf(stderr, "autorotate: %s\n", message != nullptr ? message : "(error object is not a string)");
        answer = 1;
    }
    // An interrupt decides the exit code even if the script caught the error and finished
    // normally: SIGINT gives 128 + 2 = 130.
    if (interrupts > 0) answer = 128 + interruptSignal;
    lua_settop(L, 0);
    if (ownEvent != nullptr) CloseHandle(ownEvent);
    ownEvent = nullptr;
    return answer;
}

}  // namespace tool
