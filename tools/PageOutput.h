// PageOutput.h - writing a corrected page to its output file.
//   bool WriteOutput(const BitmapBuffer *bitmap, double angleDegrees, const PageJob &job, std::string *error)
//   bool WriteGreyOutput(pixels, width, height, dpi, angleDegrees, job, error)
//   void DropCachedOutput(const std::string &path)
// The page is saved under job.temporary (beside the output, so on the same
// file system) and then given its name: linked, which fails instead of
// replacing a file that appeared meanwhile, or renamed over it when
// job.overwrite (or where the file system has no links).
#pragma once

#include <cstdint>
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

// Borrows: pixels (rows of width grey bytes: a corrected page without
// colour). Written as an 8-bit grey PNG when that is its input's form
// (ChooseGreyForm), else as WriteOutput writes the RGB bitmap of them.
bool WriteGreyOutput(const unsigned char *pixels, int32_t width, int32_t height, int32_t dpi, double angleDegrees,
                     const PageJob &job, std::string *error);

// Asks the kernel to drop a finished output's pages from its page cache (best
// effort; nothing happens where the system keeps them). The file is synced
// before it takes its name, so its pages are clean and nothing is lost: a
// bulk run does not fill memory with thousands of files it will not read
// again, whose pages would otherwise take the memory the workers free, so
// that their next pages fault in memory the system must find afresh (on a
// virtual machine that hands freed memory back to its host, at a high
// cost). Not for a document's parts, which are read again to be joined.
// The path is opened without following a symbolic link and without waiting
// on a pipe, read only.
void DropCachedOutput(const std::string &path);

}  // namespace tool
