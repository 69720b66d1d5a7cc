// TesseractRun.h - inside kel_osd.so: this process's one Tesseract.
#pragma once

#include <string>

#include "tools/correction/refine/OsdModule.h"

namespace refine {
namespace osd {

// To the sink kel_refine.so set (nothing without one), which logs each
// line of text as Tesseract's.
void Log(int level, const std::string &text);

// Starts this process's Tesseract unless it runs or failed before.
bool StartTesseract();
// In a child of fork: Tesseract's messages go to a file of the child's own.
void KeepMessagesApart();
// Tesseract's detection on a 1-bit page at dpi (starting Tesseract first);
// false when Tesseract cannot be started.
bool RunOsd(Pix *page, int dpi, OsdAnswer *answer);
// The helper's loop (OsdServe.cpp).
int32_t Serve(int controlFd);

}  // namespace osd
}  // namespace refine
