// CorrectionStep.h - the correction stage in a worker's page flow, between
// the plug-in's answers and the output.
//   void RunCorrectionStage(lua_State *L, int pageIndex, const PageJob &job, PageOutcome *outcome)
#pragma once

#include "tools/PageWork.h"

struct lua_State;

namespace tool {

// The page's LBitmap is at pageIndex; the plug-in answered in *outcome
// (":OK"). Replaces the answers by the final ones, fills
// outcome->refinement and, when the job writes a page, pushes the corrected
// page (made from the source with one resampling) for the output, or sets
// outcome->greyOutput in its place (a page without colour that the job
// writes as it is: a PNG with a white fill at the turn's own size).
// Everything above pageIndex (the plug-in's copies) is dropped first.
// Stack: the top becomes pageIndex, plus the corrected page when one was
// pushed; a failure sets outcome's status and error.
void RunCorrectionStage(lua_State *L, int pageIndex, const PageJob &job, PageOutcome *outcome);

}  // namespace tool
