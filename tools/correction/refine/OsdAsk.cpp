// OsdAsk.cpp - a worker's question to the batch's Tesseract helper.
//   bool AskOsdHelper(page, dpi, answer)
// Method: the tool starts one helper process for a batch whose pages may
//   need Tesseract (tools/OsdHelperLink.cpp); the helper starts Tesseract
//   once (OsdServe.cpp, in kel_osd.so) and forks a child for each worker
//   process, which reaches it through the stream socket the tool named in
//   KEL_OSD_CHANNEL_VARIABLE. A page asked there costs the worker its
//   detection only, never a start of Tesseract (30 to 45 ms) of its own,
//   nor the loading of Tesseract and the libraries it needs.
// Failures: a question that gets no whole answer (the helper or its child
//   gone, a broken reply, no progress for a minute) gives the channel up:
//   it is closed, and from then on the caller runs Tesseract itself. The
//   answers are the same either way: each call hands Tesseract the same page
//   with the same settings, and Clear after each call leaves nothing of one
//   page to the next.
#include "tools/correction/refine/OsdModule.h"

#include <leptonica/allheaders.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/correction/refine/OsdWire.h"
#include "tools/correction/refine/RefineSession.h"

namespace refine {
namespace {

constexpr int MostWaitMs = 60000;  // no progress for this long: the helper is given up

// A worker's channel: -2 not looked up yet, -1 none (or given up).
int channel = -2;

int Channel()
{
    if (channel != -2) return channel;
    channel = -1;
    const char *text = std::getenv(KEL_OSD_CHANNEL_VARIABLE);
    int fd = -1;
    char extra = 0;
    if (text == nullptr || std::sscanf(text, "%d%c", &fd, &extra) != 1 || fd <= STDERR_FILENO) return channel;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return channel;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    channel = fd;
    return channel;
}

void GiveUp(const char *why)
{
    Log(LogDebug, std::string("tesseract: the helper is given up (") + why + "); Tesseract starts here");
    close(channel);
    channel = -1;
}

}  // namespace

bool AskOsdHelper(Pix *page, int dpi, OsdAnswer *answer)
{
    const int fd = Channel();
    if (fd < 0 || pixGetDepth(page) != 1) return false;
    wire::RequestHead head{};
    head.magic = wire::RequestMagic;
    head.width = static_cast<uint32_t>(pixGetWidth(page));
    head.height = static_cast<uint32_t>(pixGetHeight(page));
    head.wordsPerLine = static_cast<uint32_t>(pixGetWpl(page));
    head.dpi = dpi;
    head.xres = pixGetXRes(page);
    head.yres = pixGetYRes(page);
    const std::size_t bytes = sizeof(l_uint32) * head.wordsPerLine * head.height;
    if (!wire::WriteAll(fd, &head, sizeof head, MostWaitMs) ||
        !wire::WriteAll(fd, pixGetData(page), bytes, MostWaitMs)) {
        GiveUp("the page could not be sent");
        return false;
    }
    wire::AnswerHead reply{};
    if (!wire::ReadAll(fd, &reply, sizeof reply, MostWaitMs) || reply.magic != wire::AnswerMagic ||
        reply.messageBytes > wire::MostMessageBytes) {
        GiveUp("no answer");
        return false;
    }
    std::string messages(reply.messageBytes, '\0');
    if (reply.messageBytes > 0 && !wire::ReadAll(fd, &messages[0], reply.messageBytes, MostWaitMs)) {
        GiveUp("a broken answer");
        return false;
    }
    answer->found = reply.found != 0;
    answer->degrees = reply.degrees;
    answer->confidence = reply.confidence;
    answer->scriptConfidence = reply.scriptConfidence;
    std::memcpy(answer->script, reply.script, sizeof answer->script);
    answer->script[sizeof answer->script - 1] = '\0';
    answer->messages = std::move(messages);
    return true;
}

}  // namespace refine
