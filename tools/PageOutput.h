// PageOutput.h - writing a corrected page to its output file.
//   bool WriteOutput(const BitmapBuffer *bitmap, double angleDegrees, const PageJob &job, std::string *error)
// The page is saved under job.temporary (beside the output, so on the same
// file system) and then given its name: linked, which fails instead of
// replacing a file that appeared meanwhile, or renamed over it when
// job.overwrite (or where the file system has no links).
#pragma once

#include <string>

#include "tools/PageWork.h"

class BitmapBuffer;

namespace tool {

// Gives the written job.temporary its name job.output (see above); with
// job.keepInputMode first the input's permission bits. The temporary is gone
// on return.
bool CommitOutput(const PageJob &job, std::string *error);

// Borrows: bitmap (RGB, read only). Saves it in its input's form
// (FormOutput), or else (and always with job.pluginOnly) as the host's image
// files save it (SaveImageFile, as kelhost.save), and commits it. angleDegrees is the whole turn that made
// it from the input page. On every return the temporary is gone; nothing is
// left under job.output unless it is whole.
bool WriteOutput(const BitmapBuffer *bitmap, double angleDegrees, const PageJob &job, std::string *error);

}  // namespace tool
