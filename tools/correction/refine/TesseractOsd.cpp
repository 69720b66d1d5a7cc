// TesseractOsd.cpp - Tesseract's orientation and script detection on a
// session's page, called as a library.
// Method: one TessBaseAPI for the process, initialised on first use with the
//   "osd" data and page segmentation "orientation and script only"; each
//   call hands it the page straightened by the skew (1 bit, about 300 dpi)
//   and reads DetectOrientationScript. Tesseract reports the clockwise turn
//   the page has undergone; the way back is the remaining quarter turns.
//   Where the tool gave the process a channel to its Tesseract helper
//   (OsdHelper.cpp: a process that started Tesseract once, whose forked
//   child answers for this one), the page is asked there instead; a
//   channel that fails once is given up and Tesseract is started here.
// Messages: Tesseract's debug output goes to an anonymous in-memory file
//   (its debug_file variable), whose new text is handed to the log after
//   each call; nothing reaches the terminal. A helper's answer brings its
//   text along.
// Invariants: calls are serialised by a mutex; a failed initialisation is
//   remembered and not retried.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/correction/refine/OsdHelper.h"
#include "tools/correction/refine/RefineSession.h"

namespace refine {
namespace {

// Tesseract's detection costs about the same at 150 dpi as at 300 (it
// classifies a sample of the page's characters), with the same answers; the
// smaller page saves its layout analysis a third of the time.
constexpr int OsdDpi = 200;

// Tesseract classifies characters of the page, in an order spread over it,
// five times this many (or all the page has, when fewer; a page with fewer
// than half of this many is "too few characters"). Its loop would stop
// sooner once sure, but its orientation detector never reports itself sure,
// so every call classifies them all: the time of a call grows with this
// setting. Its default is 50; at 35 every orientation of the accuracy corpus
// is the same (at 20 six of its 123 pages asked were lost, at 28 none) and a
// call takes about a fifth less time. Classification is nine tenths of a call.
const char *const OsdMinCharacters = "35";

std::mutex osdMutex;
std::unique_ptr<tesseract::TessBaseAPI> osd;
bool osdFailed = false;
int messageFile = -1;
off_t messagesRead = 0;

// The lines of text, each to the log.
void LogLines(const std::string &text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) Log(LogDebug, "tesseract: " + text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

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
        LogLines(text);
        Log(LogWarn, "tesseract: cannot load its orientation data (osd)");
        osdFailed = true;
        return false;
    }
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetVariable("min_characters_to_try", OsdMinCharacters);
    osd = std::move(api);
    std::string text;
    TakeMessages(&text);
    LogLines(text);
    return true;
}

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
        asked = RunOsd(page, dpi, &answer);
    }
    pixDestroy(&page);
    LogLines(answer.messages);
    if (!asked || !answer.found) return 1;
    reading->quarterTurns = ((360 - answer.degrees) / 90) % 4;
    reading->confidence = answer.confidence;
    reading->scriptConfidence = answer.scriptConfidence;
    std::memcpy(reading->script, answer.script, sizeof reading->script);
    reading->script[sizeof reading->script - 1] = '\0';
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    char text[160];
    std::snprintf(text, sizeof text, "orientation %d degrees, confidence %.2f, script %s (%.2f), %d dpi, %lld ms%s",
                  answer.degrees, answer.confidence, reading->script, answer.scriptConfidence, dpi, ms,
                  byHelper ? ", by the batch's helper" : "");
    Log(LogDebug, std::string("tesseract: ") + text);
    return 0;
}

}  // namespace refine
