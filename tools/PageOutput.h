// PageOutput.h - writing a corrected page to its output file.
//   bool WriteOutput(lua_State *L, int index, double angleDegrees, const PageJob &job, std::string *error)
// The page is saved under job.temporary (beside the output, so on the same
// file system) and then given its name: linked, which fails instead of
// replacing a file that appeared meanwhile, or renamed over it when
// job.overwrite (or where the file system has no links).
#pragma once

#include <string>

#include "tools/PageWork.h"

struct lua_State;

namespace tool {

// Saves the LBitmap at index in its input's form (FormOutput), or else with
// kelhost.save, and commits it. angleDegrees is the whole turn that made it
// from the input page. On every return the temporary is gone; nothing is
// left under job.output unless it is whole. Stack: [-0, +0].
bool WriteOutput(lua_State *L, int index, double angleDegrees, const PageJob &job, std::string *error);

}  // namespace tool
