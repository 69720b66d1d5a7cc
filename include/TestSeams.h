// TestSeams.h - the points where the plug-in's own tests put a stand-in in
// place of a real part: the report clock and the error pause of OutputStuff,
// the page analysis and the rotation the correction driver calls. Only tests
// include this header (and the two files that define the seams); passing
// null to a setter restores the real part.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "include/LBitmap.h"

// The clock of the repeat rule; the default is the microsecond UTC clock.
using ReportClock = boost::posix_time::ptime (*)();
void SetReportClock(ReportClock clock);

// ReportError's pause; the default sleeps the calling thread.
using ErrorPause = void (*)(unsigned long milliseconds);
void SetErrorPause(ErrorPause pause);

// Puts both report states back to their state at load time.
void ResetReportStates();

// The page analysis the driver calls, with the signature of
// analysis::AnalysePage.
using PageAnalysis = double (*)(const unsigned char *pixels, int32_t width, int32_t height,
                                unsigned char skewWanted, unsigned char orientationWanted,
                                unsigned char directionHint, unsigned char lrHint, int32_t dpi);
void SetPageAnalysis(PageAnalysis analysis);

// The rotation the driver asks for, with the signature of
// bbTransformations::CreateRotated.
using PageRotation = BitmapBuffer *(*)(const BitmapBuffer *source, double angleDegrees,
                                       progress_callback *progress);
void SetPageRotation(PageRotation rotation);
