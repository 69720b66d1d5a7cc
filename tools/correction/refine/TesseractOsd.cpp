// TesseractOsd.cpp - Tesseract's orientation and script detection on a
// session's page, as kel_refine.so asks for it.
// Method: the session's page straightened by the skew (1 bit, about 200
//   dpi) goes to the batch's Tesseract helper where the tool gave this
//   process a channel to it (OsdAsk.cpp), else to Tesseract in this process:
//   kel_osd.so (TesseractRun.cpp), which lies beside this module and is
//   opened on the first page that needs it, so a worker that the helper
//   answers never loads Tesseract. Tesseract reports the clockwise turn the
//   page has undergone; the way back is the remaining quarter turns.
// Messages: what Tesseract wrote during a call comes back with its answer
//   and goes to the log, line by line; nothing reaches the terminal.
// Invariants: calls are serialised by a mutex; kel_osd.so is opened at most
//   once, and a failure to open it is said once and remembered.
#include <leptonica/allheaders.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tools/correction/refine/OsdModule.h"
#include "tools/correction/refine/RefineSession.h"

namespace refine {
namespace {

// Tesseract's detection costs about the same at 150 dpi as at 300 (it
// classifies a sample of the page's characters), with the same answers; the
// smaller page saves its layout analysis a third of the time.
constexpr int OsdDpi = 200;

std::mutex osdMutex;

struct OsdFunctions {
    KelOsdRunFn run = nullptr;
    KelOsdServeFn serve = nullptr;
};

// The lines of text, each to the log as Tesseract's.
void LogLines(int level, const std::string &text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) Log(level, "tesseract: " + text.substr(start, end - start));
        start = end + 1;
    }
}

void LogFromOsd(int32_t level, const char *text)
{
    LogLines(level, text != nullptr ? text : "");
}

// kel_osd.so's functions, or null (said once in the log).
const OsdFunctions *OsdModuleFunctions()
{
    static std::once_flag once;
    static OsdFunctions functions;
    static bool loaded = false;
    std::call_once(once, [] {
        Dl_info self{};
        std::string path = "kel_osd.so";
        if (dladdr(reinterpret_cast<void *>(&LogFromOsd), &self) != 0 && self.dli_fname != nullptr) {
            std::string module = self.dli_fname;
            const std::size_t slash = module.rfind('/');
            if (slash != std::string::npos) path = module.substr(0, slash + 1) + path;
        }
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        KelOsdSetLogFn setLog = nullptr;
        if (handle != nullptr) {
            setLog = reinterpret_cast<KelOsdSetLogFn>(dlsym(handle, KEL_OSD_SET_LOG));
            functions.run = reinterpret_cast<KelOsdRunFn>(dlsym(handle, KEL_OSD_RUN));
            functions.serve = reinterpret_cast<KelOsdServeFn>(dlsym(handle, KEL_OSD_SERVE));
        }
        if (setLog == nullptr || functions.run == nullptr || functions.serve == nullptr) {
            const char *why = handle == nullptr ? dlerror() : "it lacks a function";
            Log(LogWarn, "tesseract: cannot load " + path + " (" + (why != nullptr ? why : "unknown error") + ")");
            return;
        }
        setLog(LogFromOsd);
        loaded = true;
    });
    return loaded ? &functions : nullptr;
}

}  // namespace

int32_t ServeOsdHelper(int controlFd)
{
    const OsdFunctions *osd = OsdModuleFunctions();
    return osd != nullptr ? osd->serve(controlFd) : 1;
}

int32_t DetectScriptOrientation(KelRefineSession &session, double skew, KelOsdReading *reading)
{
    reading->quarterTurns = -1;
    reading->confidence = 0.0;
    reading->scriptConfidence = 0.0;
    reading->script[0] = '\0';
    std::lock_guard<std::mutex> lock(osdMutex);
    auto start = std::chrono::steady_clock::now();
    int dpi = 0;
    Pix *page = StraightenedInk(session, skew, OsdDpi, true, &dpi);
    if (page == nullptr) return 1;
    OsdAnswer answer;
    const bool byHelper = AskOsdHelper(page, dpi, &answer);
    bool asked = byHelper;
    if (!asked) {
        answer = OsdAnswer{};
        const OsdFunctions *osd = OsdModuleFunctions();
        asked = osd != nullptr && osd->run(page, dpi, &answer) != 0;
    }
    pixDestroy(&page);
    LogLines(LogDebug, answer.messages);
    if (!asked || !answer.found) return 1;
    reading->quarterTurns = ((360 - answer.degrees) / 90) % 4;
    reading->confidence = answer.confidence;
    reading->scriptConfidence = answer.scriptConfidence;
    std::memcpy(reading->script, answer.script, sizeof reading->script);
    reading->script[sizeof reading->script - 1] = '\0';
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    char text[192];
    std::snprintf(text, sizeof text, "orientation %d degrees, confidence %.2f, script %s (%.2f), %d dpi, %lld ms%s",
                  answer.degrees, answer.confidence, reading->script, answer.scriptConfidence, dpi, ms,
                  byHelper ? ", by the batch's helper" : "");
    Log(LogDebug, std::string("tesseract: ") + text);
    return 0;
}

}  // namespace refine
