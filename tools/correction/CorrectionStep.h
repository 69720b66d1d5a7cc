// CorrectionStep.h - the correction stage in a worker's page flow, between
// the plug-in's answers and the output.
//   void RunCorrectionStage(lua_State *L, int pageIndex, bool save, PageOutcome *outcome)
#pragma once

#include "tools/PageWork.h"

struct lua_State;

namespace tool {

// The page's LBitmap is at pageIndex; the plug-in answered in *outcome
// (":OK"). Replaces the answers by the final ones, fills
// outcome->refinement and, with save, pushes the corrected page (made from
// the source with one resampling) for the output. Stack: [-0, +1] with save
// on success, else [-0, +0]; a failure sets outcome's status and error.
void RunCorrectionStage(lua_State *L, int pageIndex, bool save, PageOutcome *outcome);

}  // namespace tool
