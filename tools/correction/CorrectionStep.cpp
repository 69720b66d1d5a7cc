// CorrectionStep.cpp - hands a page from the Lua stack to the correction
// stage (PageCorrection) and its answers back to the page's outcome.
// Method: the source bitmap is borrowed from its LBitmap; the stage's new
//   page goes to a new LBitmap (PushHostBitmap), which owns it from then on.
// Invariants: the plug-in's own answers are kept in outcome->refinement
//   whatever the stage does; a page the stage cannot finish fails.
#include "tools/correction/CorrectionStep.h"

#include <atomic>
#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "host/bitmap/BitmapBuffer.h"
#include "host/lua/KelHost.h"
#include "tools/FormOutput.h"
#include "tools/PageFinish.h"
#include "tools/ResultText.h"
#include "tools/correction/PageCorrection.h"

namespace tool {

namespace {

// Grey pixels suit a job whose page is written as a PNG with white new area
// at the turn's own size (the writer stores a page without colour grey).
bool GreyWelcome(const PageJob &job)
{
    FillChoice fill;
    const bool white = ParseFill(job.fill, &fill) && !fill.automatic && fill.rgb[0] == 255 && fill.rgb[1] == 255 &&
                       fill.rgb[2] == 255;
    return white && !job.keepSize && !job.pluginOnly && FormatOfName(job.output) == "png";
}

}  // namespace

void RunCorrectionStage(lua_State *L, int pageIndex, const PageJob &job, PageOutcome *outcome)
{
    const bool save = !job.output.empty();
    // the plug-in's copies are not needed any more: free them before the
    // stage makes its own, so a page costs no more memory than before
    lua_settop(L, pageIndex);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const BitmapBuffer *source = ToHostBitmap(L, pageIndex);
    Refinement &r = outcome->refinement;
    r.present = true;
    r.pluginHasTurn = outcome->hasTurn;
    r.pluginTurn = outcome->turn;
    r.pluginHasSkew = outcome->hasSkew;
    r.pluginSkew = outcome->skew;
    if (source == nullptr) {
        outcome->status = StatusFail;
        outcome->error = "the page is gone";
        return;
    }
    correction::PluginAnswers plugin{outcome->hasTurn, outcome->turn, outcome->hasSkew, outcome->skew};
    correction::OutputRequest request;
    request.make = save;
    request.greyWelcome = save && GreyWelcome(job);
    request.minSkewDegrees = job.minSkewDegrees;
    correction::CorrectionResult refined = correction::RefinePage(*source, plugin, request, &r.warning);
    if (!refined.ok) {
        outcome->status = refined.canceled ? StatusFalse : StatusFail;
        outcome->error = refined.error;
        return;
    }
    static std::atomic<bool> warned{false};
    if (!r.warning.empty() && !warned.exchange(true))
        std::fprintf(stderr, "autorotate: the correction stage is not available (%s); the plug-in's answers stand\n",
                     r.warning.c_str());
    outcome->turn = refined.turn;
    outcome->skew = refined.skew;
    r.turnBy = outcome->hasTurn ? correction::StageName(refined.turnBy) : "";
    r.turnConfidence = outcome->hasTurn ? correction::ConfidenceName(refined.turnConfidence) : "";
    r.skewBy = outcome->hasSkew ? correction::StageName(refined.skewBy) : "";
    r.skewConfidence = outcome->hasSkew ? correction::ConfidenceName(refined.skewConfidence) : "";
    if (refined.greyOutput != nullptr) outcome->greyOutput = refined.greyOutput;
    else if (save) PushHostBitmap(L, refined.output);
}

}  // namespace tool
