// PluginCalls.cpp - the plug-in's script functions, called the way the host engine calls them.
// Method: each script function gets the parameter tables {"IM", page},
//   {"OR", n}, {"LR", n} and answers with a result table {copy, angle}; the
//   call's status is the last ":OK", ":FAIL" or ":FALSE" text that reached
//   CallBack, and its ":%N" texts become the page's progress.
// Invariants: every Lua call is protected; a failed call leaves the stack
//   as it found it.
#include "tools/PluginCalls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/images/PageForm.h"
#include "host/lua/KelHost.h"
#include "tools/PagePlan.h"
#include "tools/ResultText.h"

namespace tool {
namespace {

const int AnalysisDpi = 150;  // the plug-in's working resolution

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

// After a failed call on the LBitmap at pageIndex: a resolution the
// analysis cannot use is named (the plug-in itself can only say no memory).
void NameResolutionProblem(lua_State *L, int pageIndex, PageOutcome *outcome)
{
    const BitmapBuffer *page = ToHostBitmap(L, pageIndex);
    if (outcome->status != StatusFail || page == nullptr) return;
    std::string problem = ResolutionProblem(page->Width(), page->Height(), page->Resolution());
    if (!problem.empty()) outcome->error += ": " + problem;
}

// True for a turn CreateRotated makes as a copy (a multiple of 360 degrees).
// AutoRotate turns by whole quarter turns, so its answer of 0 is such a turn.
bool IsNoTurn(double degrees)
{
    return std::fmod(degrees, 360.0) == 0.0;
}

void RunCorrections(lua_State *L, const PageJob &job, StatusTracker *tracker, bool dropSource, PageOutcome *outcome)
{
    bool orient = job.mode != Command::Deskew;
    bool deskew = job.mode != Command::Orient;
    int page = lua_gettop(L);
    if (orient) {
        tracker->StartCall(0);
        // Where Deskew follows, AutoRotate's copy is only Deskew's page; when
        // the page is upright that copy is the source's pixels, so the host
        // leaves it uncomputed and Deskew reads the source itself.
        bbTransformations::SetCopiedPixelsUnwanted(deskew);
        outcome->status = CallCorrection(L, "AutoRotate", page, job.orHint, job.lrHint, tracker,
                                         &outcome->turn, &outcome->error);
        bbTransformations::SetCopiedPixelsUnwanted(false);
        if (outcome->status != StatusOk) return NameResolutionProblem(L, page, outcome);
        outcome->hasTurn = true;
        if (deskew && IsNoTurn(outcome->turn)) {
            lua_pop(L, 1);  // the copy without pixels; the source stands in for it
        } else {
            if (dropSource) {
                lua_remove(L, page);  // the source: no reference is left to it
                lua_gc(L, LUA_GCCOLLECT, 0);
            }
            page = lua_gettop(L);
        }
    }
    if (deskew) {
        tracker->StartCall(orient ? 1 : 0);
        int hint = orient ? HintAfterTurn(job.orHint, outcome->turn) : job.orHint;
        // Deskew's straightened copy is thrown away unless it is the output of
        // --plugin-only (the correction stage resamples the source itself, and
        // measure writes nothing): the host leaves its pixels uncomputed then.
        bbTransformations::SetTurnedPixelsUnwanted(job.output.empty() || !job.pluginOnly);
        outcome->status = CallCorrection(L, "Deskew", page, hint, job.lrHint, tracker, &outcome->skew,
                                         &outcome->error);
        bbTransformations::SetTurnedPixelsUnwanted(false);
        if (outcome->status != StatusOk) return NameResolutionProblem(L, page, outcome);
        outcome->hasSkew = true;
    }
}

}  // namespace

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

// A PDF page without --dpi: a scanned one (one image over the page) is read
// at its image's own resolution, so its pixels are the image's; any other
// at VectorDpi. 0 for the other formats (their own resolution).
int PdfPageDpi(const PageJob &job)
{
    const int LowestImageDpi = 50, HighestImageDpi = 1200;
    PageForm form;
    std::string ignored;
    if (!ReadPageForm(job.input.c_str(), job.page, &form, &ignored) || form.format != "pdf") return 0;
    if (!form.pdfSingleImage || form.dpi < LowestImageDpi || form.dpi > HighestImageDpi) return VectorDpi;
    return form.dpi;
}

bool LoadPage(lua_State *L, const PageJob &job, PageFacts *facts, std::string *error)
{
    *facts = PageFacts{};
    int dpi = job.dpi > 0 ? job.dpi : PdfPageDpi(job);
    lua_pushstring(L, job.input.c_str());
    lua_createtable(L, 0, 2);
    if (dpi > 0) {
        lua_pushinteger(L, dpi);
        lua_setfield(L, -2, "dpi");
    }
    lua_pushinteger(L, job.page);
    lua_setfield(L, -2, "page");
    std::string message;
    if (!CallKelhost(L, "load", 2, 2, &message)) {
        *error = ReasonOnly(message, job.input);
        return false;
    }
    const struct { const char *key; int *field; } numbers[] = {
        {"width", &facts->width}, {"height", &facts->height}, {"dpi", &facts->dpi}};
    for (const auto &n : numbers) {
        lua_getfield(L, -1, n.key);
        *n.field = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : 0;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);  // the info table; the bitmap stays
    return true;
}

void MeasurePage(HostSession &session, const PageJob &job, PercentSink *sink, bool dropSource,
                 PageOutcome *outcome)
{
    StatusTracker tracker(sink, job.mode == Command::Fix || job.mode == Command::Measure ? 2 : 1);
    session.InstallCallBack(&tracker);
    RunCorrections(session.State(), job, &tracker, dropSource, outcome);
    session.InstallCallBack(nullptr);
}

std::string ResolutionProblem(int width, int height, int dpi)
{
    char text[240];
    if (dpi <= 0) {
        std::snprintf(text, sizeof text, "the page gives no resolution (%d dpi)", dpi);
        return text;
    }
    // the analysis works on a copy at AnalysisDpi: three bytes a pixel, all
    // of it addressed with 32-bit offsets, and a step of at least 1/4096
    double scale = double(AnalysisDpi) / dpi;
    double workWidth = width * scale, workHeight = height * scale;
    if (scale <= 4096.0 && 3.0 * std::floor(workWidth) * std::floor(workHeight) < 2147483647.0) return "";
    std::snprintf(text, sizeof text,
                  "the page's resolution of %d dpi cannot be used: its %d x %d pixels would be %.0f x %.0f "
                  "at the %d dpi of the analysis",
                  dpi, width, height, workWidth, workHeight, AnalysisDpi);
    return text;
}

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

}  // namespace tool
