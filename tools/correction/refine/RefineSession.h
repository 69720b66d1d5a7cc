// RefineSession.h - one page inside kel_refine.so: the binarised page that
// every reading works on, and the module's own log helper.
// Invariants: a session owns its Pix; the readings only read it.
#pragma once

#include <string>

#include "tools/correction/RefineApi.h"

struct Pix;

struct KelRefineSession {
    Pix *ink = nullptr;  // 1 bit a pixel, 1 = ink, at the grey page's resolution
    int dpi = 0;
    // the last page StraightenedInk made (the orientation tests of one page
    // ask for the same one), owned here
    Pix *straight = nullptr;
    double straightSkew = 0.0;
    int straightTarget = 0, straightDpi = 0;
    bool straightSharp = false;
};

namespace refine {

// Sends text to the tool's log sink (nothing when none is set).
void Log(int level, const std::string &text);

constexpr int LogDebug = 10000;
constexpr int LogInfo = 20000;
constexpr int LogWarn = 30000;

// The session's page straightened by skew degrees (the plug-in's sense),
// reduced to about targetDpi by factors of two and clipped to its ink;
// sharp turns it before the reduction (finer strokes, four times the work).
// A new reference (pixDestroy it), or null. The last one is kept in the
// session and handed out again for the same skew and target.
Pix *StraightenedInk(KelRefineSession &session, double skew, int targetDpi, bool sharp, int *dpi);

int32_t MeasureSkew(KelRefineSession &session, double centre, double halfRange, KelSkewReading *reading);
int32_t DetectTextOrientation(KelRefineSession &session, double skew, KelOrientReading *reading);
int32_t DetectScriptOrientation(KelRefineSession &session, double skew, KelOsdReading *reading);

}  // namespace refine
