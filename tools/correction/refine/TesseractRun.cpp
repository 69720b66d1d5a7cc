// TesseractRun.cpp - kel_osd.so's Tesseract: one TessBaseAPI for the
// process, started on first use, and its orientation and script detection.
//   kel_osd_set_log(sink)            the tool's log, through kel_refine.so
//   kel_osd_run(page, dpi, answer)   one page's detection
// Method: the TessBaseAPI is initialised with the "osd" data and page
//   segmentation "orientation and script only"; each call hands it the page
//   (1 bit, straightened by kel_refine.so) and reads DetectOrientationScript,
//   then clears it, so nothing of one page is left to the next.
// Messages: Tesseract's debug output goes to an anonymous in-memory file
//   (its debug_file variable); the text written during a call comes back
//   with its answer, and what the start wrote goes to the log.
// Invariants: callers serialise the calls (kel_refine.so's mutex, or the
//   helper's single thread); a failed start is remembered and not retried.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/correction/refine/TesseractRun.h"

namespace refine {
namespace osd {
namespace {

constexpr int LogDebug = 10000;
constexpr int LogWarn = 30000;

// Tesseract classifies characters of the page, in an order spread over it,
// five times this many (or all the page has, when fewer; a page with fewer
// than half of this many is "too few characters"). Its loop would stop
// sooner once sure, but its orientation detector never reports itself sure,
// so every call classifies them all: the time of a call grows with this
// setting. Its default is 50; at 35 every orientation of the accuracy corpus
// is the same (at 20 six of its 123 pages asked were lost, at 28 none) and a
// call takes about a fifth less time. Classification is nine tenths of a call.
const char *const OsdMinCharacters = "35";

KelOsdLogSink logSink = nullptr;
std::unique_ptr<tesseract::TessBaseAPI> osd;
bool osdFailed = false;
int messageFile = -1;
off_t messagesRead = 0;

// Appends what Tesseract wrote since the last look to *text.
void TakeMessages(std::string *text)
{
    if (messageFile < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t got = pread(messageFile, buffer, sizeof buffer, messagesRead);
        if (got <= 0) break;
        messagesRead += got;
        text->append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

void Log(int level, const std::string &text)
{
    if (logSink != nullptr && !text.empty()) logSink(level, text.c_str());
}

bool StartTesseract()
{
    if (osd) return true;
    if (osdFailed) return false;
    messageFile = memfd_create("kel-tesseract-messages", MFD_CLOEXEC);
    std::string messages = messageFile >= 0 ? "/proc/self/fd/" + std::to_string(messageFile) : "/dev/null";
    std::vector<std::string> names = {"debug_file"}, values = {messages};
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    api->SetVariable("debug_file", messages.c_str());
    if (api->Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0, &names, &values, false) != 0) {
        std::string text;
        TakeMessages(&text);
        Log(LogDebug, text);
        Log(LogWarn, "cannot load its orientation data (osd)");
        osdFailed = true;
        return false;
    }
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetVariable("min_characters_to_try", OsdMinCharacters);
    osd = std::move(api);
    std::string text;
    TakeMessages(&text);
    Log(LogDebug, text);
    return true;
}

void KeepMessagesApart()
{
    if (messageFile < 0) return;
    int own = memfd_create("kel-tesseract-messages", MFD_CLOEXEC);
    if (own < 0) return;
    dup2(own, messageFile);  // the same number, a file of this process's own
    fcntl(messageFile, F_SETFD, FD_CLOEXEC);
    close(own);
    messagesRead = 0;
}

bool RunOsd(Pix *page, int dpi, OsdAnswer *answer)
{
    if (!StartTesseract()) return false;
    osd->SetImage(page);
    osd->SetSourceResolution(dpi);
    int degrees = 0;
    float confidence = 0.0f, scriptConfidence = 0.0f;
    const char *script = nullptr;
    answer->found = osd->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    osd->Clear();
    TakeMessages(&answer->messages);
    answer->degrees = degrees;
    answer->confidence = confidence;
    answer->scriptConfidence = scriptConfidence;
    std::memset(answer->script, 0, sizeof answer->script);
    if (script != nullptr) std::strncpy(answer->script, script, sizeof answer->script - 1);
    return true;
}

}  // namespace osd
}  // namespace refine

extern "C" __attribute__((visibility("default"))) void kel_osd_set_log(KelOsdLogSink sink)
{
    refine::osd::logSink = sink;
}

extern "C" __attribute__((visibility("default"))) int32_t kel_osd_run(Pix *page, int32_t dpi,
                                                                    refine::OsdAnswer *answer)
{
    return refine::osd::RunOsd(page, dpi, answer) ? 1 : 0;
}
