// OsdModule.h - kel_osd.so, the module that holds Tesseract: its
// orientation and script detection and the batch helper's loop. kel_refine.so
// opens it on first use (TesseractOsd.cpp), so a worker whose batch has a
// Tesseract helper, which answers for it, never loads Tesseract at all.
#pragma once

#include <cstdint>
#include <string>

struct Pix;

namespace refine {

// What Tesseract's detection said of one page.
struct OsdAnswer {
    bool found = false;
    int degrees = 0;  // the clockwise turn Tesseract sees the page as having undergone
    float confidence = 0.0f, scriptConfidence = 0.0f;
    char script[32] = {};
    std::string messages;  // Tesseract's text written during the call
};

}  // namespace refine

extern "C" {

// Messages: level as log4cplus counts (the tool's log sink, passed on).
typedef void (*KelOsdLogSink)(int32_t level, const char *text);
typedef void (*KelOsdSetLogFn)(KelOsdLogSink sink);
// Tesseract's detection on a 1-bit page at dpi, Tesseract started on the
// first call; 0 when it cannot be started (said once in the log). Callers
// serialise the calls.
typedef int32_t (*KelOsdRunFn)(Pix *page, int32_t dpi, refine::OsdAnswer *answer);
// The batch helper's loop (RefineApi.h, kel_refine_osd_helper); the calling
// thread must be the only one that works.
typedef int32_t (*KelOsdServeFn)(int32_t controlFd);

}  // extern "C"

#define KEL_OSD_SET_LOG "kel_osd_set_log"
#define KEL_OSD_RUN "kel_osd_run"
#define KEL_OSD_SERVE "kel_osd_serve"

namespace refine {

// kel_refine.so's side (TesseractOsd.cpp, OsdAsk.cpp).
// The page asked of the batch's helper through this process's channel;
// false when there is none or it failed (it is then given up, and the
// caller runs Tesseract itself).
bool AskOsdHelper(Pix *page, int dpi, OsdAnswer *answer);
// Opens kel_osd.so and runs the helper's loop; 1 when it cannot be opened.
int32_t ServeOsdHelper(int controlFd);

}  // namespace refine
