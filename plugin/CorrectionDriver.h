// CorrectionDriver.h - one correction of one page: lock, analyse, report
// progress, unlock, rotate.
#pragma once

#include <cstdint>

#include "include/LBitmap.h"

// Sentinel results: exact in single precision, and no angle can take them.
constexpr float FailedAngle = 37767.0f;     // no pixels or no copy; "##err_no_memory##" reported
constexpr float CanceledAngle = 226235.0f;  // the user cancelled; nothing reported

// Borrows: source (read only, format 3, not null), record (for this call; its
//          positions at 0, as the script functions fill it).
// Gives:   *result, the rotated copy, or null when the library gave none;
//          untouched when the driver stops before the rotation, so the
//          caller sets it to null first and wraps or releases it afterwards.
// Returns the angle in degrees rounded to single precision, or FailedAngle,
// or CanceledAngle; compare with the sentinels for exact equality.
float CorrectBitmap(const BitmapBuffer *source, BitmapBuffer **result, unsigned char orientationWanted,
                    unsigned char skewWanted, int32_t directionHint, int32_t lrHint,
                    progress_callback *record);
