// OsdHelper.h - Tesseract inside kel_refine.so: one start per process, and
// a batch's helper process that starts it once for all the workers.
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

// TesseractOsd.cpp. Callers serialise these (one thread at a time).
// Starts this process's Tesseract unless it runs or failed before.
bool StartTesseract();
// Appends what Tesseract wrote since the last look to *text.
void TakeMessages(std::string *text);
// In a child of fork: Tesseract's messages go to a file of the child's own.
void KeepMessagesApart();
// Tesseract's detection on a 1-bit page at dpi (starting Tesseract first);
// false when Tesseract cannot be started.
bool RunOsd(Pix *page, int dpi, OsdAnswer *answer);

// OsdHelper.cpp. The page asked of the helper through this process's
// channel; false when there is none or it failed (it is then given up, and
// the caller runs Tesseract itself).
bool AskOsdHelper(Pix *page, int dpi, OsdAnswer *answer);
// The helper's loop on its control socket; returns when the socket ends
// (0), or at once when Tesseract cannot be started (1). The calling thread
// must be the only one that works: the helper forks a child for each worker.
int32_t ServeOsdHelper(int controlFd);

}  // namespace refine
