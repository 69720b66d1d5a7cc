// WinHost.cpp - kelwin-host: the stand-in host engine on Windows. It sets up
// a Lua state as the host does, loads kel_AutoRotate.dll beside it, hands
// the state to register_in_engine and runs a script.
//   kelwin-host SCRIPT.lua [ARG...]      (arg[0] = SCRIPT, arg[1..] = ARGs)
// The state holds the standard libraries, kelhost (the "LBitmap" type, new
// pages, rotation and this process's cancellation event, made with
// CreateEventA) and kelwin, the Windows host's own test helpers:
//   kelwin.loadraw(path) -> bitmap          a raw page file (RawPage.h)
//   kelwin.block(bitmap) -> bytes, selfok   the userdata block's size, and
//                                           whether its second field is its address
//   kelwin.capturelog()                     the shared logger at DEBUG, into memory
//   kelwin.logrecords() -> {"LEVEL file:line text", ...}, emptied by the call
//   kelwin.pid() -> number                  this process's id
//   kelwin.eventset([name]) -> bool         whether the named event (default: this
//                                           process's cancellation event) is signalled
//   kelwin.signal(name)                     creates and signals another named event,
//                                           kept until the process ends
//   kelwin.cancelsoon()                     another thread signals this process's
//                                           cancellation event (by its name) at once;
//                                           returns when it has been started
// Exit status: 0 when the script ran to its end, 1 on a script error (the
// message on stderr), 2 when the state or the plug-in could not be set up
// ("out of memory" when that was the reason: every step of the set-up runs
// under lua_cpcall).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>
#include <lua.hpp>

#include "host/bitmap/BitmapBuffer.h"
#include "host/logging/HostLogging.h"
#include "host/lua/KelHost.h"
#include "host/win/RawPage.h"

namespace {

using RegisterInEngine = int(__cdecl *)(lua_State *);

// ---- the shared logger, captured -------------------------------------------------

std::mutex recordsMutex;
std::vector<std::string> records;

class MemoryAppender : public log4cplus::Appender {
public:
    ~MemoryAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        std::string text = log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " +
                           event.getFile() + ":" + std::to_string(event.getLine()) + " " + event.getMessage();
        std::lock_guard<std::mutex> guard(recordsMutex);
        records.push_back(text);
    }
};

int CaptureLog(lua_State *)
{
    log4cplus::Logger logger = CommonLogger();
    logger.removeAllAppenders();
    logger.addAppender(log4cplus::SharedAppenderPtr(new MemoryAppender()));
    logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    return 0;
}

int LogRecords(lua_State *L)
{
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> guard(recordsMutex);
        taken.swap(records);
    }
    lua_createtable(L, static_cast<int>(taken.size()), 0);
    for (std::size_t i = 0; i < taken.size(); i++) {
        lua_pushlstring(L, taken[i].data(), taken[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// ---- pages and blocks --------------------------------------------------------------

// Stack: [-0, +1]: the new LBitmap, or the message when false.
bool PushRawPage(lua_State *L, const char *path)
{
    std::string error;
    BitmapBuffer *bitmap = ReadRawPage(path, &error);
    if (bitmap == nullptr) {
        lua_pushfstring(L, "kelwin.loadraw: %s", error.c_str());
        return false;
    }
    PushHostBitmap(L, bitmap);
    return true;
}

// The error is raised only here, where no C++ object is alive.
int LoadRaw(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    if (!PushRawPage(L, path)) return lua_error(L);
    return 1;
}

int BlockInfo(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TUSERDATA);
    void *block = lua_touserdata(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(lua_objlen(L, 1)));
    lua_pushboolean(L, lua_objlen(L, 1) >= sizeof(LBitmapBlock) && static_cast<LBitmapBlock *>(block)->self == block);
    return 2;
}

int ProcessId(lua_State *L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(GetCurrentProcessId()));
    return 1;
}

// ---- named events --------------------------------------------------------------------

std::string OwnEventName()
{
    char name[64];
    return CancelEventName(name, sizeof name);
}

int EventSet(lua_State *L)
{
    std::string name = luaL_optstring(L, 1, OwnEventName().c_str());
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    bool set = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    if (event != nullptr) CloseHandle(event);
    lua_pushboolean(L, set);
    return 1;
}

int SignalOther(lua_State *L)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, luaL_checkstring(L, 1));  // left open: lives with the process
    lua_pushboolean(L, event != nullptr && SetEvent(event));
    return 1;
}

DWORD WINAPI SignalOwnEvent(void *)
{
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, OwnEventName().c_str());
    if (event == nullptr) return 1;
    SetEvent(event);
    CloseHandle(event);
    return 0;
}

int CancelSoon(lua_State *L)
{
    HANDLE thread = CreateThread(nullptr, 0, SignalOwnEvent, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
    lua_pushboolean(L, thread != nullptr);
    return 1;
}

const luaL_Reg WinFunctions[] = {
    {"loadraw", LoadRaw},   {"block", BlockInfo}, {"capturelog", CaptureLog}, {"logrecords", LogRecords},
    {"pid", ProcessId},     {"eventset", EventSet}, {"signal", SignalOther}, {"cancelsoon", CancelSoon},
    {nullptr, nullptr},
};

// ---- set-up ------------------------------------------------------------------------

// Tells why a protected call failed (its message on top, popped): lack of
// memory as "out of memory", else the message.
void ReportProtectedFailure(lua_State *L, int status, const char *what)
{
    const char *message = lua_tostring(L, -1);
    if (status == LUA_ERRMEM) std::fprintf(stderr, "kelwin-host: out of memory (%s)\n", what);
    else std::fprintf(stderr, "kelwin-host: %s\n", message != nullptr ? message : what);
    lua_pop(L, 1);
}

// Runs under lua_cpcall: the standard libraries, kelhost and kelwin.
int OpenHostLibrariesProtected(lua_State *L)
{
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_kelhost);
    lua_call(L, 0, 0);
    luaL_register(L, "kelwin", WinFunctions);
    return 0;
}

// Stack: [-0, +0]; false with the message on stderr when it fails.
bool OpenHostLibraries(lua_State *L)
{
    int status = lua_cpcall(L, OpenHostLibrariesProtected, nullptr);
    if (status != 0) ReportProtectedFailure(L, status, "cannot open the Lua libraries and kelhost");
    return status == 0;
}

// The plug-in from the host program's own folder, never from the search path.
HMODULE LoadPlugin()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return nullptr;
    char *slash = std::strrchr(path, '\\');
    const char *name = "kel_AutoRotate.dll";
    std::size_t folder = slash != nullptr ? static_cast<std::size_t>(slash - path + 1) : 0;
    if (folder + std::strlen(name) + 1 > sizeof path) return nullptr;
    std::strcpy(path + folder, name);
    return LoadLibraryA(path);
}

struct Registration {
    RegisterInEngine entry;
    int answer;      // what register_in_engine returned
    int valuesLeft;  // what it left on the stack
};

// Runs under lua_cpcall.
int RegisterProtected(lua_State *L)
{
    auto *registration = static_cast<Registration *>(lua_touserdata(L, 1));
    int top = lua_gettop(L);
    registration->answer = registration->entry(L);
    registration->valuesLeft = lua_gettop(L) - top;
    return 0;
}

bool RegisterPlugin(lua_State *L)
{
    HMODULE plugin = LoadPlugin();  // stays loaded for the life of the process, as in the host
    if (plugin == nullptr) {
        std::fprintf(stderr, "kelwin-host: cannot load kel_AutoRotate.dll (error %lu)\n", GetLastError());
        return false;
    }
    auto entry = reinterpret_cast<RegisterInEngine>(
        reinterpret_cast<void (*)()>(GetProcAddress(plugin, "register_in_engine")));
    if (entry == nullptr) {
        std::fprintf(stderr, "kelwin-host: kel_AutoRotate.dll exports no register_in_engine\n");
        return false;
    }
    Registration registration = {entry, -1, 0};
    int status = lua_cpcall(L, RegisterProtected, &registration);
    std::fflush(stdout);
    if (status != 0) {
        ReportProtectedFailure(L, status, "cannot register the plug-in");
        return false;
    }
    if (registration.answer != 0 || registration.valuesLeft != 0) {
        std::fprintf(stderr, "kelwin-host: register_in_engine answered %d and left %d values\n",
                     registration.answer, registration.valuesLeft);
        return false;
    }
    return true;
}

// arg = {[0] = script, ...}.  Stack: [-0, +0].
void SetArguments(lua_State *L, int argc, char **argv)
{
    lua_createtable(L, argc - 2, 1);
    for (int i = 1; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - 1);
    }
    lua_setglobal(L, "arg");
}

int Traceback(lua_State *L)
{
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

int RunScript(lua_State *L, const char *script)
{
    lua_pushcfunction(L, Traceback);
    int handler = lua_gettop(L);
    if (luaL_loadfile(L, script) != 0 || lua_pcall(L, 0, 0, handler) != 0) {
        std::fprintf(stderr, "kelwin-host: %s\n", lua_tostring(L, -1));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelwin-host SCRIPT.lua [ARG...]\n");
        return 2;
    }
    lua_State *L = luaL_newstate();
    if (L == nullptr) {
        std::fprintf(stderr, "kelwin-host: out of memory (cannot create a Lua state)\n");
        return 2;
    }
    int status = 2;
    if (OpenHostLibraries(L) && RegisterPlugin(L)) {
        SetArguments(L, argc, argv);
        status = RunScript(L, argv[1]);
    }
    std::fflush(stdout);
    lua_close(L);
    return status;
}
