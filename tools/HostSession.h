// HostSession.h - the host environment in one process: a Lua 5.1 state with
// the standard libraries, the kelhost module (global "kelhost" and
// package.loaded.kelhost, one LBitmap metatable) and the plug-in
// kel_AutoRotate.so, loaded from beside this program and registered through
// register_in_engine.
#pragma once

#include <string>

struct lua_State;

namespace tool {

// Where the plug-in lies: next to the program's folder, in ../lib (the build
// tree) or ../lib/kel_AutoRotate (an installation). Found from /proc/self/exe,
// never from the current folder. Empty with *problem set when absent.
std::string FindPlugin(std::string *problem);

// Receives every text the plug-in sends to the script global CallBack.
class CallBackSink {
public:
    virtual ~CallBackSink() = default;
    virtual void Receive(const char *text) = 0;
};

class HostSession {
public:
    HostSession() = default;
    ~HostSession();
    HostSession(const HostSession &) = delete;
    HostSession &operator=(const HostSession &) = delete;

    // False with *problem set when the state, kelhost or the plug-in cannot
    // be set up. The plug-in's registration line is kept off standard output.
    bool Open(std::string *problem);
    lua_State *State() const { return L_; }

    // Defines the global CallBack as a C function handing texts to sink.
    // Borrows: sink, for the life of the session.  Stack: [-0, +0].
    void InstallCallBack(CallBackSink *sink);

private:
    lua_State *L_ = nullptr;
    void *plugin_ = nullptr;  // kept loaded until the process ends
};

// Configures the host's shared logger: records at level and above go to file
// (appended), or to standard error when file is empty. Nothing is done when
// both are empty. False with *problem set when the file cannot be opened.
bool ConfigureHostLog(const std::string &file, const std::string &level, std::string *problem);

}  // namespace tool
