// HostSession.cpp - the tool as the plug-in's host.
// Method: open the Lua libraries and kelhost (linked in, so there is one
//   LBitmap metatable and this process's cancellation event is made when the
//   module opens), then dlopen the plug-in and call its register_in_engine
//   with standard output pointed at /dev/null for the length of the call.
// Ownership: the session owns its Lua state; the plug-in stays mapped until
//   the process ends, since objects it made may outlive the state's close.
#include "tools/HostSession.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <strings.h>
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

namespace tool {
namespace {

typedef int (*RegisterFunction)(lua_State *);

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

// Stack: [-0, +0]. Upvalue 1: the CallBackSink.
int CallBackFunction(lua_State *L)
{
    CallBackSink *sink = static_cast<CallBackSink *>(lua_touserdata(L, lua_upvalueindex(1)));
    const char *text = lua_tostring(L, 1);
    if (sink != nullptr && text != nullptr) sink->Receive(text);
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
    std::string path = FindPlugin(problem);
    if (path.empty()) return false;
    L_ = luaL_newstate();
    if (L_ == nullptr) {
        *problem = "cannot create a Lua state (out of memory)";
        return false;
    }
    luaL_openlibs(L_);
    // kelhost as a global and as the answer of require "kelhost"
    lua_getglobal(L_, "package");
    lua_getfield(L_, -1, "loaded");
    lua_pushcfunction(L_, luaopen_kelhost);
    if (lua_pcall(L_, 0, 1, 0) != 0) {
        *problem = std::string("cannot open kelhost: ") + lua_tostring(L_, -1);
        lua_settop(L_, 0);
        return false;
    }
    lua_pushvalue(L_, -1);
    lua_setfield(L_, -3, "kelhost");
    lua_setglobal(L_, "kelhost");
    lua_settop(L_, 0);

    plugin_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin_ == nullptr) {
        *problem = std::string("cannot load the plug-in: ") + dlerror();
        return false;
    }
    RegisterFunction registerInEngine =
        reinterpret_cast<RegisterFunction>(dlsym(plugin_, "register_in_engine"));
    if (registerInEngine == nullptr) {
        *problem = "the plug-in " + path + " has no register_in_engine";
        return false;
    }
    RegisterQuietly(registerInEngine, L_);
    lua_settop(L_, 0);
    return true;
}

void HostSession::InstallCallBack(CallBackSink *sink)
{
    lua_pushlightuserdata(L_, sink);
    lua_pushcclosure(L_, CallBackFunction, 1);
    lua_setglobal(L_, "CallBack");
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
