// PluginCalls.h - a page through the plug-in's script functions, from Lua.
//   bool CallKelhost(lua_State *L, const char *function, int nargs, int nresults, std::string *error)
//   bool LoadPage(lua_State *L, const PageJob &job, std::string *error)
//   void MeasurePage(HostSession &session, const PageJob &job, PercentSink *sink, PageOutcome *outcome)
// These are the plug-in's answers for a page: the turn AutoRotate made, the
// skew Deskew measured, and the corrected copy they give. What becomes of the
// copy (a correction of the tool's own, the output file) is the caller's.
#pragma once

#include <string>

#include "tools/HostSession.h"
#include "tools/PageWork.h"

struct lua_State;

namespace tool {

// Calls kelhost.<function> with the nargs values the caller pushed on top.
// Stack: [-nargs, +nresults] on success, [-nargs, +0] on failure (*error set
// to the Lua error message).
bool CallKelhost(lua_State *L, const char *function, int nargs, int nresults, std::string *error);

// Reads the job's page with kelhost.load at the job's resolution (0: the
// file's own). Stack: [-0, +1] on success: the page's LBitmap; else [-0, +0].
bool LoadPage(lua_State *L, const PageJob &job, std::string *error);

// Runs AutoRotate and/or Deskew, as job.mode asks, on the LBitmap on top of
// the stack, with the job's "OR" and "LR" (the hint for Deskew follows
// AutoRotate's turn); "fix" hands AutoRotate's upright copy to Deskew, so
// the page is resampled once. Sets outcome's status, angles and error; the
// page's progress goes to sink (may be null) as 0..100 over both calls.
// Stack: on ":OK" the last call's copy (an LBitmap) is on top, with any
// earlier copy below it; the caller restores the top in every case.
void MeasurePage(HostSession &session, const PageJob &job, PercentSink *sink, PageOutcome *outcome);

// The hint for Deskew after AutoRotate turned the page by turnDegrees: a
// quarter turn swaps "lines run down" (2) and "lines run across" (other
// non-zero values); 0 (estimate) stays 0.
int HintAfterTurn(int orHint, double turnDegrees);

// The reason in a kelhost error message, without the "'path': " it starts with.
std::string ReasonOnly(const std::string &message, const std::string &path);

}  // namespace tool
