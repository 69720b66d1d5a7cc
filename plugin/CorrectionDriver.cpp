// CorrectionDriver.cpp - runs one correction for a script function.
//   float CorrectBitmap(const BitmapBuffer *source, BitmapBuffer **result, ...)
// Method: lock all rows, let the page analysis measure the angle, take the
//   progress step of 10 per cent (which also checks for cancellation), unlock,
//   and have the host library make a copy turned by the angle. The library
//   gets the analysis' double unchanged; the caller gets it in single
//   precision. A copy is asked for also when the angle is 0.
// Invariants: the source is unlocked on every path that locked it, and
//   before the rotation; one report per failure, where it is decided.
//   An allocation failure inside the analysis comes back as FailedAngle.
#include "plugin/CorrectionDriver.h"

#include <new>

#include "analysis/AnalysePage.h"
#include "include/OutputStuff.h"
#include "include/TestSeams.h"

namespace {

PageAnalysis pageAnalysis = analysis::AnalysePage;
PageRotation pageRotation = bbTransformations::CreateRotated;

// Runs the page analysis on the locked pixels; false when it could not get
// its memory (*angle is then 0).
bool MeasureAngle(const unsigned char *pixels, const BitmapBuffer *source, unsigned char orientationWanted,
                  unsigned char skewWanted, int32_t directionHint, int32_t lrHint, double *angle)
{
    *angle = 0.0;
    try {
        *angle = pageAnalysis(pixels, source->Width(), source->Height(), skewWanted, orientationWanted,
                              static_cast<unsigned char>(directionHint), static_cast<unsigned char>(lrHint),
                              source->Resolution());
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

}  // namespace

float CorrectBitmap(const BitmapBuffer *source, BitmapBuffer **result, unsigned char orientationWanted,
                    unsigned char skewWanted, int32_t directionHint, int32_t lrHint,
                    progress_callback *record)
{
    int32_t height = source->Height();
    const unsigned char *pixels = source->Lock(0, static_cast<unsigned>(height));
    if (pixels == nullptr) {
        ReportError("##err_no_memory##");
        return FailedAngle;
    }
    double angle = 0.0;  // degrees
    if (!MeasureAngle(pixels, source, orientationWanted, skewWanted, directionHint, lrHint, &angle)) {
        source->Unlock(pixels);
        ReportError("##err_no_memory##");
        return FailedAngle;
    }
    if (AdvanceProgress(record) == 0) {
        source->Unlock(pixels);
        return CanceledAngle;
    }
    source->Unlock(pixels);
    BitmapBuffer *rotated = pageRotation(source, angle, record);
    *result = rotated;
    if (rotated == nullptr) {
        if (record->proceed == 0) return CanceledAngle;
        ReportError("##err_no_memory##");
        return FailedAngle;
    }
    return static_cast<float>(angle);
}

void SetPageAnalysis(PageAnalysis analysis)
{
    pageAnalysis = analysis != nullptr ? analysis : analysis::AnalysePage;
}

void SetPageRotation(PageRotation rotation)
{
    pageRotation = rotation != nullptr ? rotation : bbTransformations::CreateRotated;
}
