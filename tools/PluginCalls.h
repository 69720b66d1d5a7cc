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

// What kelhost.load says of the page it read.
struct PageFacts {
    int width = 0, height = 0;  // pixels
    int dpi = 0;                // the page's own resolution; 0 = it gives none
};

// Reads the job's page with kelhost.load, at job.dpi when it is given, else
// at the page's own resolution. Stack: [-0, +1] on success: the page's
// LBitmap; else [-0, +0].
bool LoadPage(lua_State *L, const PageJob &job, PageFacts *facts, std::string *error);

// Why the plug-in cannot analyse a page of width x height pixels at dpi (a
// working copy at its resolution that leaves its range), or "" when it can.
std::string ResolutionProblem(int width, int height, int dpi);

// Runs AutoRotate and/or Deskew, as job.mode asks, on the LBitmap on top of
// the stack, with the job's "OR" and "LR" (the hint for Deskew follows
// AutoRotate's turn); "fix" hands AutoRotate's upright copy to Deskew, so
// the page is resampled once. Sets outcome's status, angles and error (which
// names the resolution when the plug-in failed on one it cannot use); the
// page's progress goes to sink (may be null) as 0..100 over both calls.
// With dropSource the page itself is taken off the stack and collected once
// AutoRotate's upright copy exists, so Deskew runs with one page in memory
// beside its own copy, as a plain Deskew does; a caller that needs the page
// afterwards passes false.
// Stack: on ":OK" the last call's copy (an LBitmap) is on top, with any
// earlier copy (and, without dropSource, the page) below it; the caller
// restores the top in every case.
void MeasurePage(HostSession &session, const PageJob &job, PercentSink *sink, bool dropSource,
                 PageOutcome *outcome);

// The hint for Deskew after AutoRotate turned the page by turnDegrees: a
// quarter turn swaps "lines run down" (2) and "lines run across" (other
// non-zero values); 0 (estimate) stays 0.
int HintAfterTurn(int orHint, double turnDegrees);

// The reason in a kelhost error message, without the "'path': " it starts with.
std::string ReasonOnly(const std::string &message, const std::string &path);

}  // namespace tool
