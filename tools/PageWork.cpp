// PageWork.cpp - one page's flow in a worker: load, the plug-in's answers, the output.
// Method: the page is loaded (kelhost.load), measured and corrected by the
//   plug-in (PluginCalls.cpp: AutoRotate and/or Deskew), and its copy is
//   finished (PageFinish.cpp: --min-skew, --fill, --keep-size) and written
//   (PageOutput.cpp) unless the mode writes nothing or the page was
//   canceled meanwhile. A stage of the tool's own that works on the
//   plug-in's copy belongs between MeasurePage and WriteOutput: it finds the
//   copy on top of the stack and leaves its own result there.
// Invariants: the stack top is restored on every exit and the page's bitmaps
//   are collected before CorrectPage returns; nothing is left under the
//   output's name unless it is whole.
#include "tools/PageWork.h"

extern "C" {
#include <lua.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/platform/Platform.h"
#include "host/lua/KelHost.h"
#include "tools/PageFinish.h"
#include "tools/PageOutput.h"
#include "tools/PluginCalls.h"
#include "tools/ResultText.h"

namespace tool {
namespace {

bool CancelRequested()
{
    char name[64];
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, CancelEventName(name, sizeof name));
    if (event == nullptr) return false;
    bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

// The corrected copy on top of the stack, finished (PageFinish), to its
// output file, unless the run was canceled after the plug-in answered. The
// page as loaded is at pageIndex.
void WritePage(lua_State *L, int pageIndex, const PageJob &job, PageOutcome *outcome)
{
    FinishedPage finished;
    if (CancelRequested()) {
        outcome->status = StatusFalse;
        outcome->error = "canceled";
    } else if (FinishPage(ToHostBitmap(L, pageIndex), ToHostBitmap(L, -1), job, *outcome, &finished,
                          &outcome->error) &&
               WriteOutput(finished.bitmap, finished.angleDegrees, job, &outcome->error)) {
        outcome->written = true;
        outcome->skewApplied = finished.skewApplied || !outcome->hasSkew;
    } else {
        outcome->status = StatusFail;
    }
}

}  // namespace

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
    if (LoadPage(L, job, &outcome.error)) {
        const BitmapBuffer *page = ToHostBitmap(L, -1);
        outcome.dpi = page != nullptr ? page->Resolution() : 0;
        MeasurePage(session, job, sink, &outcome);  // the plug-in's answers; its copy on top
        if (outcome.status == StatusOk && !job.output.empty()) WritePage(L, top + 1, job, &outcome);
    }
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return outcome;
}

}  // namespace tool
