// OsdHelper.cpp - Tesseract started once for a whole batch: the helper
// process's loop, and a worker's question to it.
//   bool AskOsdHelper(page, dpi, answer)      a worker's side
//   int32_t ServeOsdHelper(controlFd)         the helper's side
// Method: the tool starts one helper process for a batch whose pages may
//   need Tesseract (tools/OsdHelperLink.cpp). The helper starts Tesseract
//   (30 to 45 ms), then waits on its control socket: for each worker process
//   the tool sends it one end of a socket pair and gives the worker the
//   other. The helper forks a child for each end; the child shares the
//   started Tesseract copy-on-write and answers that worker's pages one at
//   a time until the worker closes its end. A worker's page then costs its
//   detection only, never a start of Tesseract of its own.
// Wire (native byte order: both ends are processes of one build on one
//   machine):
//   request  RequestHead, then height * wordsPerLine 32-bit words: the 1-bit
//            page in Leptonica's layout, padding bits as they were
//   answer   AnswerHead, then messageBytes of Tesseract's messages
// Failures: a worker whose question gets no whole answer (the helper or its
//   child gone, a broken reply, no progress for a minute) closes its end and
//   starts Tesseract itself; the child closes its end on a request it cannot
//   take (a size out of range, a short read). The answers are the same
//   either way: each call hands Tesseract the same page, and Clear after
//   each call leaves nothing of one page to the next.
// Invariants: only the helper's own thread works (its other threads are the
//   log's idle pool), and neither it nor its children log once Tesseract has
//   started, so a child of fork may use all the helper set up; a child ends
//   with its worker's end of the channel and dies with the helper, which
//   dies with the tool.
#include "tools/correction/refine/OsdHelper.h"

#include <leptonica/allheaders.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "tools/correction/refine/RefineSession.h"

namespace refine {
namespace {

constexpr uint32_t RequestMagic = 0x514f534b;  // "KSOQ"
constexpr uint32_t AnswerMagic = 0x414f534b;   // "KSOA"
constexpr uint32_t MostSide = 1u << 16;        // the straightened ink is at about 200 dpi
constexpr uint32_t MostMessageBytes = 1u << 20;
constexpr int MostWaitMs = 60000;  // no progress for this long: the helper is given up

struct RequestHead {
    uint32_t magic;
    uint32_t width, height, wordsPerLine;
    int32_t dpi;          // handed to Tesseract as the source resolution
    int32_t xres, yres;   // the Pix's own
};

struct AnswerHead {
    uint32_t magic;
    int32_t found;
    int32_t degrees;
    float confidence, scriptConfidence;
    char script[32];
    uint32_t messageBytes;
};

// Waits until fd is ready for events; waitMs < 0 waits without end.
bool Ready(int fd, short events, int waitMs)
{
    if (waitMs < 0) return true;  // the read or write itself blocks
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// All of n bytes, or false (an error, the end of the stream, a stall).
bool ReadAll(int fd, void *data, std::size_t n, int waitMs)
{
    char *at = static_cast<char *>(data);
    while (n > 0) {
        if (!Ready(fd, POLLIN, waitMs)) return false;
        ssize_t got = read(fd, at, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void *data, std::size_t n, int waitMs)
{
    const char *at = static_cast<const char *>(data);
    while (n > 0) {
        if (!Ready(fd, POLLOUT, waitMs)) return false;
        ssize_t put = send(fd, at, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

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

// The next worker end sent over the control socket; -1 when the socket
// ends. A message without exactly one descriptor is passed over.
int ReceiveChannel(int controlFd)
{
    for (;;) {
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
        ssize_t got = recvmsg(controlFd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        int found = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (found < 0) found = fd;
                else close(fd);
            }
        }
        if (found >= 0) return found;
    }
}

// A child's loop: one worker's pages, one at a time, until its end closes
// or sends what no worker sends.
void ServeChannel(int fd)
{
    for (;;) {
        RequestHead head{};
        if (!ReadAll(fd, &head, sizeof head, -1)) return;
        if (head.magic != RequestMagic || head.width == 0 || head.height == 0 || head.width > MostSide ||
            head.height > MostSide || head.wordsPerLine != (head.width + 31) / 32 || head.dpi <= 0)
            return;
        Pix *page = pixCreateNoInit(static_cast<l_int32>(head.width), static_cast<l_int32>(head.height), 1);
        if (page == nullptr) return;
        const std::size_t bytes = sizeof(l_uint32) * head.wordsPerLine * head.height;
        if (static_cast<uint32_t>(pixGetWpl(page)) != head.wordsPerLine || !ReadAll(fd, pixGetData(page), bytes, -1)) {
            pixDestroy(&page);
            return;
        }
        pixSetResolution(page, head.xres, head.yres);
        OsdAnswer answer;
        const bool ran = RunOsd(page, head.dpi, &answer);
        pixDestroy(&page);
        if (!ran) return;
        AnswerHead reply{};
        reply.magic = AnswerMagic;
        reply.found = answer.found ? 1 : 0;
        reply.degrees = answer.degrees;
        reply.confidence = answer.confidence;
        reply.scriptConfidence = answer.scriptConfidence;
        std::memcpy(reply.script, answer.script, sizeof reply.script);
        reply.messageBytes = static_cast<uint32_t>(std::min<std::size_t>(answer.messages.size(), MostMessageBytes));
        if (!WriteAll(fd, &reply, sizeof reply, -1) || !WriteAll(fd, answer.messages.data(), reply.messageBytes, -1))
            return;
    }
}

}  // namespace

bool AskOsdHelper(Pix *page, int dpi, OsdAnswer *answer)
{
    const int fd = Channel();
    if (fd < 0 || pixGetDepth(page) != 1) return false;
    RequestHead head{};
    head.magic = RequestMagic;
    head.width = static_cast<uint32_t>(pixGetWidth(page));
    head.height = static_cast<uint32_t>(pixGetHeight(page));
    head.wordsPerLine = static_cast<uint32_t>(pixGetWpl(page));
    head.dpi = dpi;
    head.xres = pixGetXRes(page);
    head.yres = pixGetYRes(page);
    const std::size_t bytes = sizeof(l_uint32) * head.wordsPerLine * head.height;
    if (!WriteAll(fd, &head, sizeof head, MostWaitMs) || !WriteAll(fd, pixGetData(page), bytes, MostWaitMs)) {
        GiveUp("the page could not be sent");
        return false;
    }
    AnswerHead reply{};
    if (!ReadAll(fd, &reply, sizeof reply, MostWaitMs) || reply.magic != AnswerMagic ||
        reply.messageBytes > MostMessageBytes) {
        GiveUp("no answer");
        return false;
    }
    std::string messages(reply.messageBytes, '\0');
    if (reply.messageBytes > 0 && !ReadAll(fd, &messages[0], reply.messageBytes, MostWaitMs)) {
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

int32_t ServeOsdHelper(int controlFd)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (!StartTesseract()) return 1;  // the workers then try for themselves, and say why
    std::signal(SIGCHLD, SIG_IGN);    // the children are reaped as they end
    const pid_t helper = getpid();
    for (;;) {
        const int fd = ReceiveChannel(controlFd);
        if (fd < 0) return 0;
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != helper) _exit(0);
            close(controlFd);
            KeepMessagesApart();
            ServeChannel(fd);
            _exit(0);
        }
        close(fd);  // the child's now; a failed fork closes the worker's channel, and it starts Tesseract itself
    }
}

}  // namespace refine
