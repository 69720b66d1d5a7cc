// PageWork.cpp - one page's flow in a worker: load, the plug-in's answers, the output.
// Method: the page is loaded (kelhost.load) and given its resolution: the
//   job's (--dpi, or the rendering resolution of a PDF), else its own when it
//   describes a plausible page, else a guess from its size, decided for each
//   page of a file alone. Then it is measured and corrected by the
//   plug-in (PluginCalls.cpp: AutoRotate and/or Deskew), and its copy is
//   finished (PageFinish.cpp: --min-skew, --fill, --keep-size) and written
//   (PageOutput.cpp) unless the mode writes nothing or the page was
//   canceled meanwhile. A stage of the tool's own that works on the
//   plug-in's copy belongs between MeasurePage and WriteOutput: it finds the
//   copy on top of the stack and leaves its own result there. The tool's
//   correction stage (tools/correction) sits there unless --plugin-only.
// Invariants: the stack top is restored on every exit and the page's bitmaps
//   are collected before CorrectPage returns; nothing is left under the
//   output's name unless it is whole.
#include "tools/PageWork.h"

extern "C" {
#include <lua.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "host/platform/Platform.h"
#include "host/lua/KelHost.h"
#include "tools/PageFinish.h"
#include "tools/PageOutput.h"
#include "tools/PagePlan.h"
#include "tools/PluginCalls.h"
#include "tools/ResultText.h"
#include "tools/correction/CorrectionStep.h"
#include "tools/correction/PageCorrection.h"

namespace tool {
namespace {

// A page read at its own resolution keeps it when it is plausible; else the
// bitmap on top of the stack gets a guess from its size, and the outcome says so.
void SettleResolution(lua_State *L, const PageJob &job, const PageFacts &facts, PageOutcome *outcome)
{
    if (job.dpi > 0) return;
    ImageFacts image;
    image.width = facts.width;
    image.height = facts.height;
    image.dpi = facts.dpi;
    DpiChoice choice = ChooseDpi(0, image);
    if (choice.dpi <= 0) return;
    BitmapBuffer *page = ToHostBitmap(L, -1);
    if (page != nullptr) page->SetResolution(choice.dpi);
    outcome->warning = choice.warning;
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

// The corrected copy on top of the stack, finished (PageFinish), to its
// output file, unless the run was canceled after the plug-in answered. The
// page as loaded is at pageIndex.
void WritePage(lua_State *L, int pageIndex, const PageJob &job, PageOutcome *outcome)
{
    FinishedPage finished;
    if (CancelRequested()) {
        outcome->status = StatusFalse;
        outcome->error = "canceled";
    } else if (outcome->greyOutput != nullptr) {
        // made only as the job writes it: the skew applied, white new area, the turn's size
        const correction::GreyOutput &grey = *outcome->greyOutput;
        if (WriteGreyOutput(grey.page.pixels.get(), grey.page.width, grey.page.height, grey.dpi,
                            outcome->turn + outcome->skew, job, &outcome->error)) {
            outcome->written = true;
            outcome->skewApplied = true;
        } else {
            outcome->status = StatusFail;
        }
        outcome->greyOutput.reset();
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
    PageFacts facts;
    if (LoadPage(L, job, &facts, &outcome.error)) {
        SettleResolution(L, job, facts, &outcome);
        int page = lua_gettop(L);
        const BitmapBuffer *loaded = ToHostBitmap(L, page);
        outcome.dpi = loaded != nullptr ? loaded->Resolution() : 0;
        // the plug-in's answers, its copy on top; only the correction stage needs the page itself
        MeasurePage(session, job, sink, job.pluginOnly, &outcome);
        if (outcome.status == StatusOk && !job.pluginOnly) RunCorrectionStage(L, page, job, &outcome);
        if (outcome.status == StatusOk && !job.output.empty()) WritePage(L, page, job, &outcome);
    }
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return outcome;
}

}  // namespace tool
