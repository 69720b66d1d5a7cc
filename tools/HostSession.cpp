// HostSession.cpp - the tool as the plug-in's host.
// Method: open the Lua libraries and kelhost (linked in, so there is one
//   LBitmap metatable and this process's cancellation event is made when the
//   module opens), then dlopen the plug-in and call its register_in_engine
//   with standard output pointed at /dev/null for the length of the call.
//   Every step that touches the new state runs under lua_cpcall, so lack of
//   memory is an answer ("out of memory"), never a panic; a panic that still
//   happens (an unprotected call elsewhere) says so on stderr and ends the
//   process with exit status 1.
// Ownership: the session owns its Lua state; the plug-in stays mapped until
//   the process ends, since objects it made may outlive the state's close.
#include "tools/HostSession.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <strings.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/loglevel.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "host/logging/HostLogging.h"
#include "host/lua/KelHost.h"
#include "tools/LastWords.h"

namespace tool {
namespace {

typedef int (*RegisterFunction)(lua_State *);

// Runs under lua_cpcall: the standard libraries, then kelhost as the global
// "kelhost" and as package.loaded.kelhost (the answer of require "kelhost").
int OpenLibraries(lua_State *L)
{
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    lua_pushcfunction(L, luaopen_kelhost);
    lua_call(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "kelhost");
    lua_setglobal(L, "kelhost");
    return 0;
}

// A Lua error outside any protected call: Lua would end the process silently.
int OnPanic(lua_State *L)
{
    const char *message = lua_tostring(L, -1);
    if (message != nullptr && std::strstr(message, "not enough memory") != nullptr) {
        SayOutOfMemory("in the Lua state");
    } else {
        WriteError("autorotate: Lua error outside a protected call: ");
        WriteError(message != nullptr ? message : "(no message)");
        WriteError("\n");
    }
    _exit(1);
}

// The problem text for a failed protected call: status and its message on top
// (popped).
std::string ProtectedCallProblem(lua_State *L, int status, const char *what)
{
    std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (status == LUA_ERRMEM) return std::string("out of memory (") + what + ")";
    return std::string(what) + ": " + message;
}

const char *const PluginFolders[] = {"/../lib/", "/../lib/kel_AutoRotate/"};
const char *const PluginName = "kel_AutoRotate.so";

std::string ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return "";
    *slash = '\0';
    return path;
}

// The plug-in prints one line when it registers; standard output belongs to
// the tool's results, so the line goes to /dev/null. Descriptor 1 belongs to
// the whole process: in the tool's worker thread this switches it for the
// tool's main thread too, which therefore prints through a copy of its own.
int RegisterQuietly(RegisterFunction registerInEngine, lua_State *L)
{
    std::cout.flush();
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && nothing >= 0) dup2(nothing, STDOUT_FILENO);
    if (nothing >= 0) close(nothing);
    int answer = registerInEngine(L);
    std::cout.flush();
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    return answer;
}

struct Registration {
    RegisterFunction registerInEngine;
};

// Runs under lua_cpcall.
int RegisterProtected(lua_State *L)
{
    RegisterQuietly(static_cast<Registration *>(lua_touserdata(L, 1))->registerInEngine, L);
    return 0;
}

// Stack: [-0, +0]. Upvalue 1: the CallBackSink.
int CallBackFunction(lua_State *L)
{
    CallBackSink *sink = static_cast<CallBackSink *>(lua_touserdata(L, lua_upvalueindex(1)));
    const char *text = lua_tostring(L, 1);
    if (sink != nullptr && text != nullptr) sink->Receive(text);
    return 0;
}

// Runs under lua_cpcall: the global CallBack as a C function handing texts
// to the sink.
int InstallCallBackProtected(lua_State *L)
{
    lua_pushcclosure(L, CallBackFunction, 1);  // the light userdata pushed by lua_cpcall
    lua_setglobal(L, "CallBack");
    return 0;
}

log4cplus::LogLevel LevelFromName(const std::string &name)
{
    const struct { const char *name; log4cplus::LogLevel level; } levels[] = {
        {"TRACE", log4cplus::TRACE_LOG_LEVEL}, {"DEBUG", log4cplus::DEBUG_LOG_LEVEL},
        {"INFO", log4cplus::INFO_LOG_LEVEL},   {"WARN", log4cplus::WARN_LOG_LEVEL},
        {"ERROR", log4cplus::ERROR_LOG_LEVEL}, {"FATAL", log4cplus::FATAL_LOG_LEVEL},
        {"OFF", log4cplus::OFF_LOG_LEVEL},
    };
    for (const auto &entry : levels)
        if (strcasecmp(entry.name, name.c_str()) == 0) return entry.level;
    return log4cplus::DEBUG_LOG_LEVEL;
}

}  // namespace

std::string FindPlugin(std::string *problem)
{
    problem->clear();
    std::string folder = ProgramFolder();
    if (folder.empty()) {
        *problem = "cannot find the program's own folder (/proc/self/exe)";
        return "";
    }
    for (const char *relative : PluginFolders) {
        std::string path = folder + relative + PluginName;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    *problem = std::string("the plug-in ") + PluginName + " is neither in " + folder + "/../lib nor in " +
               folder + "/../lib/kel_AutoRotate";
    return "";
}

HostSession::~HostSession()
{
    if (L_ != nullptr) lua_close(L_);
}

bool HostSession::Open(std::string *problem)
{
    problem->clear();
    GiveThreadAltStack();
    std::string path = FindPlugin(problem);
    if (path.empty()) return false;
    L_ = luaL_newstate();
    if (L_ == nullptr) {
        *problem = "out of memory (cannot create a Lua state)";
        return false;
    }
    lua_atpanic(L_, OnPanic);
    int status = lua_cpcall(L_, OpenLibraries, nullptr);
    if (status != 0) {
        *problem = ProtectedCallProblem(L_, status, "cannot open the Lua libraries and kelhost");
        return false;
    }

    plugin_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin_ == nullptr) {
        // Under a memory limit, mapping the plug-in is what fails first.
        std::string limit = MemoryLimitText()[0] != '\0' ? std::string(" (out of memory") + MemoryLimitText() + ")" : "";
        *problem = "cannot load the plug-in" + limit + ": " + dlerror();
        return false;
    }
    RegisterFunction registerInEngine =
        reinterpret_cast<RegisterFunction>(dlsym(plugin_, "register_in_engine"));
    if (registerInEngine == nullptr) {
        *problem = "the plug-in " + path + " has no register_in_engine";
        return false;
    }
    Registration registration = {registerInEngine};
    status = lua_cpcall(L_, RegisterProtected, &registration);
    if (status != 0) {
        *problem = ProtectedCallProblem(L_, status, "cannot register the plug-in");
        return false;
    }
    lua_settop(L_, 0);
    return true;
}

void HostSession::InstallCallBack(CallBackSink *sink)
{
    int status = lua_cpcall(L_, InstallCallBackProtected, sink);
    if (status != 0) {  // the texts of the next calls are lost: say why
        std::string problem = ProtectedCallProblem(L_, status, "cannot install CallBack");
        std::fprintf(stderr, "autorotate: %s\n", problem.c_str());
    }
}

bool ConfigureHostLog(const std::string &file, const std::string &level, std::string *problem)
{
    problem->clear();
    if (file.empty() && level.empty()) return true;
    if (!file.empty()) {
        int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            *problem = "cannot open the log file " + file + ": " + std::strerror(errno);
            return false;
        }
        close(fd);
    }
    log4cplus::Logger logger = CommonLogger();
    logger.removeAllAppenders();
    log4cplus::SharedAppenderPtr appender;
    if (file.empty()) {
        appender = log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true));
    } else {
        appender = log4cplus::SharedAppenderPtr(new log4cplus::FileAppender(
            LOG4CPLUS_C_STR_TO_TSTRING(file.c_str()), std::ios_base::app, true, false));
    }
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(
        LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S.%q} [%i] %-5p %m%n"))));
    logger.addAppender(appender);
    logger.setAdditivity(false);
    logger.setLogLevel(LevelFromName(level.empty() ? "DEBUG" : level));
    return true;
}

}  // namespace tool
