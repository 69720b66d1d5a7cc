// PageFinish.h - the tool's finishing of a corrected page before it is
// written: a skew too small to trust is not applied, new area gets the
// chosen fill, and --keep-size brings the page back to its input's size.
//   bool FinishPage(const BitmapBuffer *input, const PageJob &job, const PageOutcome &outcome, FinishedPage *page, std::string *error)
//   bool ParseFill(const std::string &text, FillChoice *fill)
#pragma once

#include <memory>
#include <string>

#include "host/bitmap/BitmapBuffer.h"
#include "tools/PageWork.h"

namespace tool {

struct FillChoice {
    bool automatic = false;              // the page's own background
    unsigned char rgb[3] = {255, 255, 255};
};

// "white", "auto" or "#RRGGBB" (any case). False for anything else.
bool ParseFill(const std::string &text, FillChoice *fill);

struct BitmapRelease {
    void operator()(BitmapBuffer *bitmap) const { BitmapBuffer::Destroy(bitmap); }
};

struct FinishedPage {
    double angleDegrees = 0;     // the turn applied to the input page
    bool skewApplied = false;    // false: the skew's rest was below job.minSkewDegrees (or there was no skew)
    std::unique_ptr<BitmapBuffer, BitmapRelease> own;  // a new bitmap, when one was made here
    const BitmapBuffer *bitmap = nullptr;              // what to write: own, or the plug-in's copy
};

// Borrows: input (the page as loaded), copy (the plug-in's corrected copy).
// The applied angle is the turn plus the skew, or the turn plus only the
// skew's whole quarter turns when the rest is below job.minSkewDegrees (the
// page is then made again from input by exact quarter turns); with
// job.pluginOnly every skew is applied. New area
// (outside the turned input) takes job.fill; with job.keepSize the page is
// cropped or padded, centred, to the input's size in its new orientation.
// False with *error set when memory is short.
bool FinishPage(const BitmapBuffer *input, const BitmapBuffer *copy, const PageJob &job, const PageOutcome &outcome,
                FinishedPage *page, std::string *error);

}  // namespace tool
