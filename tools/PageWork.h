// PageWork.h - what a worker does with one file or one page, in its host session.
//   bool ProbeImage(HostSession &session, const std::string &path, ImageProbe *probe, std::string *error)
//   PageOutcome CorrectPage(HostSession &session, const PageJob &job, PercentSink *sink)
#pragma once

#include <memory>
#include <string>

#include "tools/HostSession.h"
#include "tools/correction/Refinement.h"
#include "tools/ToolOptions.h"

namespace correction {
struct GreyOutput;
}

namespace tool {

struct ImageProbe {
    int pages = 0, width = 0, height = 0;
    int dpi = 0;          // 0 = the file gives none
    std::string format;   // "png", "jpeg", "tiff", "webp", "gif", "pdf"
};

struct PageJob {
    int id = 0;
    Command mode = Command::Fix;
    std::string input;
    int page = 1;             // counts from 1
    int dpi = 0;              // 0 = the page's own, or a guess when it has none or an impossible one
    int orHint = 0, lrHint = 0;
    std::string output;       // empty: write nothing
    std::string temporary;    // where the page is saved before it takes its name
    bool overwrite = false;   // --force or --in-place
    bool keepInputMode = false;  // --in-place: the new file gets the input's permissions
    bool pluginOnly = false;     // skip the correction stage
    int jpegQuality = 0;      // --jpeg-quality; 0 = the input's own (estimated)
    double minSkewDegrees = 0.1;  // --min-skew: a smaller skew is not straightened
    bool keepSize = false;    // --keep-size: crop or pad back to the input's size
    std::string fill = "white";  // --fill: "white", "auto" or "#RRGGBB"
};

struct PageOutcome {
    std::string status;       // ":OK", ":FAIL" or ":FALSE"
    bool hasTurn = false;
    double turn = 0.0;
    bool hasSkew = false;
    double skew = 0.0;
    bool written = false;
    int dpi = 0;              // the resolution the page was read at
    bool skewApplied = true;  // false: below job.minSkewDegrees, not applied
    std::string error;        // empty on success
    std::string warning;      // the page's resolution was guessed: why, and what was assumed
    Refinement refinement;    // the correction stage's part (absent with pluginOnly)
    // The corrected page as grey pixels, in place of a corrected bitmap on
    // the stack (the correction stage's, for a page without colour).
    std::shared_ptr<correction::GreyOutput> greyOutput;
};

// Receives the page's progress, 0..100 over all of its script calls.
class PercentSink {
public:
    virtual ~PercentSink() = default;
    virtual void Percent(int percent) = 0;
};

// Reads the header of path with kelhost.info. Stack: [-0, +0].
bool ProbeImage(HostSession &session, const std::string &path, ImageProbe *probe, std::string *error);

// Loads the page, runs AutoRotate and/or Deskew as the mode asks, and saves
// the result under job.temporary, then gives it its name without replacing
// an existing file unless job.overwrite. Borrows: sink (may be null).
// Stack: [-0, +0]; the page's bitmaps are collected before it returns.
PageOutcome CorrectPage(HostSession &session, const PageJob &job, PercentSink *sink);

}  // namespace tool
