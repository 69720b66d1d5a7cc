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
// the source with one resampling) for the output. Everything above
// pageIndex (the plug-in's copies) is dropped first. Stack: the top becomes
// pageIndex, plus the corrected page with save on success; a failure sets
// outcome's status and error.
void RunCorrectionStage(lua_State *L, int pageIndex, bool save, PageOutcome *outcome);

}  // namespace tool
