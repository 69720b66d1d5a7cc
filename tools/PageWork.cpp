// PageWork.cpp - one page through the plug-in, the way the host engine drives it.
// Method: kelhost.load reads the page; each script function gets the
//   parameter tables {"IM", page}, {"OR", n}, {"LR", n} and answers with a
//   result table {copy, angle}; the status is the last ":OK", ":FAIL" or
//   ":FALSE" text that reached CallBack. "fix" hands AutoRotate's upright copy
//   to Deskew, so the page is resampled once. The result is saved under a
//   temporary name (in its input's form, PageOutput) and then linked to its
//   own name, which fails instead of replacing a file that appeared in the
//   meantime.
// Invariants: every Lua call is protected; the stack top is restored on
//   every exit; nothing is left under the output's name unless it is whole.
#include "tools/PageWork.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "host/platform/Platform.h"
#include "tools/PageOutput.h"
#include "tools/ResultText.h"

namespace tool {
namespace {

// Keeps the last status text of a script call and turns its ":%N" texts
// into the page's progress.
class StatusTracker : public CallBackSink {
public:
    StatusTracker(PercentSink *sink, int calls) : sink_(sink), calls_(calls) {}
    void StartCall(int index) { index_ = index; status_.clear(); }
    const std::string &Status() const { return status_; }
    void Receive(const char *text) override
    {
        const char *colon = std::strrchr(text, ':');
        if (colon == nullptr) return;
        if (std::strcmp(colon, StatusOk) == 0 || std::strcmp(colon, StatusFail) == 0 ||
            std::strcmp(colon, StatusFalse) == 0) {
            status_ = colon;
        } else if (colon[1] == '%' && sink_ != nullptr) {
            int percent = std::atoi(colon + 2);
            if (percent < 0) percent = 0;
            if (percent > 100) percent = 100;
            sink_->Percent((index_ * 100 + percent) / calls_);
        }
    }

private:
    PercentSink *sink_;
    int calls_;
    int index_ = 0;
    std::string status_;
};

// Stack: [-0, +1]: a parameter table {name, value}; the value is at valueIndex.
void PushParameter(lua_State *L, const char *name, int valueIndex)
{
    lua_createtable(L, 2, 0);
    lua_pushstring(L, name);
    lua_rawseti(L, -2, 1);
    lua_pushvalue(L, valueIndex);
    lua_rawseti(L, -2, 2);
}

// Calls kelhost.<function> with the values pushed by the caller: nargs of
// them on top. Stack: [-nargs, +nresults] on success, [-nargs, +0] on failure.
bool CallKelhost(lua_State *L, const char *function, int nargs, int nresults, std::string *error)
{
    lua_getglobal(L, "kelhost");
    lua_getfield(L, -1, function);
    lua_remove(L, -2);
    lua_insert(L, -(nargs + 1));
    if (lua_pcall(L, nargs, nresults, 0) == 0) return true;
    const char *message = lua_tostring(L, -1);
    *error = message != nullptr ? message : "unknown error";
    lua_pop(L, 1);
    return false;
}

// Calls the script function on the LBitmap at pageIndex. On ":OK" leaves
// the copy on top and sets *angle. Stack: [-0, +1] on ":OK", else [-0, +0].
std::string CallCorrection(lua_State *L, const char *function, int pageIndex, int orHint, int lrHint,
                           StatusTracker *tracker, double *angle, std::string *error)
{
    *angle = 0.0;
    int top = lua_gettop(L);
    lua_getglobal(L, function);
    PushParameter(L, "IM", pageIndex);
    lua_pushinteger(L, orHint);
    PushParameter(L, "OR", lua_gettop(L));
    lua_remove(L, -2);
    lua_pushinteger(L, lrHint);
    PushParameter(L, "LR", lua_gettop(L));
    lua_remove(L, -2);
    if (lua_pcall(L, 3, 1, 0) != 0) {
        const char *message = lua_tostring(L, -1);
        *error = std::string(function) + ": " + (message != nullptr ? message : "error");
        lua_settop(L, top);
        return StatusFail;
    }
    std::string status = tracker->Status();
    bool answered = lua_istable(L, -1);
    if (answered) {
        lua_rawgeti(L, -1, 2);
        *angle = lua_tonumber(L, -1);
        lua_pop(L, 1);
        lua_rawgeti(L, -1, 1);
        lua_remove(L, -2);
    }
    if (status == StatusOk && answered && ToHostBitmap(L, -1) != nullptr) return status;
    lua_settop(L, top);
    if (status == StatusFalse) *error = "canceled";
    else if (status == StatusFail) *error = std::string(function) + " failed";
    else *error = std::string(function) + " gave no result";
    return status == StatusFalse ? StatusFalse : StatusFail;
}

bool CancelRequested()
{
    char name[64];
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(name, sizeof name));
    if (event == nullptr) return false;
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

bool IsLinkUnsupported(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK ||
           error == ENOSYS;
}

// Gives the saved temporary file its own name. The temporary is gone on return.
bool CommitOutput(const PageJob &job, std::string *error)
{
    const char *temporary = job.temporary.c_str();
    if (job.keepInputMode) {
        struct stat input;
        if (stat(job.input.c_str(), &input) == 0) chmod(temporary, input.st_mode & 07777);
    }
    if (!job.overwrite) {
        if (link(temporary, job.output.c_str()) == 0) {
            unlink(temporary);
            return true;
        }
        int linkError = errno;
        struct stat existing;
        if (linkError == EEXIST || (IsLinkUnsupported(linkError) && lstat(job.output.c_str(), &existing) == 0)) {
            unlink(temporary);
            *error = job.output + " exists (use --force to replace it)";
            return false;
        }
        if (!IsLinkUnsupported(linkError)) {
            unlink(temporary);
            *error = "cannot write " + job.output + ": " + std::strerror(linkError);
            return false;
        }
    }
    if (rename(temporary, job.output.c_str()) == 0) return true;
    int renameError = errno;
    unlink(temporary);
    *error = "cannot write " + job.output + ": " + std::strerror(renameError);
    return false;
}

// Stack: [-0, +0]. The bitmap to save is at index; angleDegrees turned the
// input page into it.
bool SaveResult(lua_State *L, int index, double angleDegrees, const PageJob &job, std::string *error)
{
    OutputWrite written = WritePageOutput(job, ToHostBitmap(L, index), angleDegrees, error);
    if (written == OutputWrite::Failed) return false;
    if (written == OutputWrite::Written) return CommitOutput(job, error);
    lua_pushvalue(L, index);
    lua_pushstring(L, job.temporary.c_str());
    std::string message;
    if (!CallKelhost(L, "save", 2, 0, &message)) {
        unlink(job.temporary.c_str());
        *error = ReasonOnly(message, job.temporary);
        return false;
    }
    return CommitOutput(job, error);
}

// Stack: [-0, +1] on success: the page's LBitmap.
bool LoadPage(lua_State *L, const PageJob &job, std::string *error)
{
    lua_pushstring(L, job.input.c_str());
    lua_createtable(L, 0, 2);
    if (job.dpi > 0) {
        lua_pushinteger(L, job.dpi);
        lua_setfield(L, -2, "dpi");
    }
    lua_pushinteger(L, job.page);
    lua_setfield(L, -2, "page");
    std::string message;
    if (!CallKelhost(L, "load", 2, 1, &message)) {
        *error = ReasonOnly(message, job.input);
        return false;
    }
    return true;
}

void RunCorrections(lua_State *L, const PageJob &job, StatusTracker *tracker, PageOutcome *outcome)
{
    bool orient = job.mode != Command::Deskew;
    bool deskew = job.mode != Command::Orient;
    int page = lua_gettop(L);
    if (orient) {
        tracker->StartCall(0);
        outcome->status = CallCorrection(L, "AutoRotate", page, job.orHint, job.lrHint, tracker,
                                         &outcome->turn, &outcome->error);
        if (outcome->status != StatusOk) return;
        outcome->hasTurn = true;
        page = lua_gettop(L);
    }
    if (deskew) {
        tracker->StartCall(orient ? 1 : 0);
        int hint = orient ? HintAfterTurn(job.orHint, outcome->turn) : job.orHint;
        outcome->status = CallCorrection(L, "Deskew", page, hint, job.lrHint, tracker, &outcome->skew,
                                         &outcome->error);
        if (outcome->status != StatusOk) return;
        outcome->hasSkew = true;
    }
}

}  // namespace

int HintAfterTurn(int orHint, double turnDegrees)
{
    bool quarter = std::fabs(std::fabs(turnDegrees) - 90.0) < 1.0;
    if (!quarter || (orHint & 0xFF) == 0) return orHint;
    return (orHint & 0xFF) == 2 ? 1 : 2;
}

std::string ReasonOnly(const std::string &message, const std::string &path)
{
    std::string quoted = "'" + path + "': ";
    std::size_t at = message.find(quoted);
    std::string reason = at == std::string::npos ? message : message.substr(at + quoted.size());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    for (char &c : reason)
        if (c == '\n') c = ' ';
    return reason;
}

bool ProbeImage(HostSession &session, const std::string &path, ImageProbe *probe, std::string *error)
{
    *probe = ImageProbe{};
    lua_State *L = session.State();
    int top = lua_gettop(L);
    lua_pushstring(L, path.c_str());
    std::string message;
    if (!CallKelhost(L, "info", 1, 1, &message) || !lua_istable(L, -1)) {
        *error = message.empty() ? "no image information" : ReasonOnly(message, path);
        lua_settop(L, top);
        return false;
    }
    const struct { const char *key; int *field; } numbers[] = {
        {"pages", &probe->pages}, {"width", &probe->width}, {"height", &probe->height}, {"dpi", &probe->dpi}};
    for (const auto &n : numbers) {
        lua_getfield(L, -1, n.key);
        *n.field = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : 0;
        lua_pop(L, 1);
    }
    lua_getfield(L, -1, "format");
    const char *format = lua_tostring(L, -1);
    probe->format = format != nullptr ? format : "";
    lua_settop(L, top);
    return true;
}

PageOutcome CorrectPage(HostSession &session, const PageJob &job, PercentSink *sink)
{
    PageOutcome outcome;
    outcome.status = StatusFail;
    lua_State *L = session.State();
    int top = lua_gettop(L);
    StatusTracker tracker(sink, job.mode == Command::Fix || job.mode == Command::Measure ? 2 : 1);
    session.InstallCallBack(&tracker);
    if (!LoadPage(L, job, &outcome.error)) {
        lua_settop(L, top);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return outcome;
    }
    RunCorrections(L, job, &tracker, &outcome);
    if (outcome.status == StatusOk && !job.output.empty()) {
        if (CancelRequested()) {
            outcome.status = StatusFalse;
            outcome.error = "canceled";
        } else if (SaveResult(L, lua_gettop(L), (outcome.hasTurn ? outcome.turn : 0.0) +
                                                    (outcome.hasSkew ? outcome.skew : 0.0),
                              job, &outcome.error)) {
            outcome.written = true;
        } else {
            outcome.status = StatusFail;
        }
    }
    session.InstallCallBack(nullptr);
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return outcome;
}

}  // namespace tool
