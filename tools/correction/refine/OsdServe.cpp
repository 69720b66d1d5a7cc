// OsdServe.cpp - the batch's Tesseract helper: Tesseract started once, a
// forked child answering for each worker process (in kel_osd.so).
//   int32_t refine::osd::Serve(controlFd)
// Method: the tool starts the helper for a batch whose pages may need
//   Tesseract (tools/OsdHelperLink.cpp) and sends it, over its control
//   socket, one end of a stream socket pair for each worker process (the
//   worker has the other end, OsdAsk.cpp). The helper starts Tesseract (30 to
//   45 ms), then forks a child for each end that arrives; the child shares
//   the started Tesseract copy-on-write and answers that worker's pages one
//   at a time (OsdWire.h) until the worker closes its end. It closes its end
//   on a request it cannot take (a size out of range, a short read): the
//   worker then runs Tesseract itself.
// Invariants: only the helper's own thread works (its other threads are the
//   log's idle pool), and neither it nor its children log once Tesseract has
//   started, so a child of fork may use all the helper set up; a child ends
//   with its worker's end of the channel and dies with the helper, which
//   dies with the tool.
#include <leptonica/allheaders.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/correction/refine/OsdWire.h"
#include "tools/correction/refine/TesseractRun.h"

namespace refine {
namespace osd {
namespace {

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
        wire::RequestHead head{};
        if (!wire::ReadAll(fd, &head, sizeof head, -1)) return;
        if (head.magic != wire::RequestMagic || head.width == 0 || head.height == 0 || head.width > wire::MostSide ||
            head.height > wire::MostSide || head.wordsPerLine != (head.width + 31) / 32 || head.dpi <= 0)
            return;
        Pix *page = pixCreateNoInit(static_cast<l_int32>(head.width), static_cast<l_int32>(head.height), 1);
        if (page == nullptr) return;
        const std::size_t bytes = sizeof(l_uint32) * head.wordsPerLine * head.height;
        if (static_cast<uint32_t>(pixGetWpl(page)) != head.wordsPerLine ||
            !wire::ReadAll(fd, pixGetData(page), bytes, -1)) {
            pixDestroy(&page);
            return;
        }
        pixSetResolution(page, head.xres, head.yres);
        OsdAnswer answer;
        const bool ran = RunOsd(page, head.dpi, &answer);
        pixDestroy(&page);
        if (!ran) return;
        wire::AnswerHead reply{};
        reply.magic = wire::AnswerMagic;
        reply.found = answer.found ? 1 : 0;
        reply.degrees = answer.degrees;
        reply.confidence = answer.confidence;
        reply.scriptConfidence = answer.scriptConfidence;
        std::memcpy(reply.script, answer.script, sizeof reply.script);
        const std::size_t messageBytes = std::min<std::size_t>(answer.messages.size(), wire::MostMessageBytes);
        reply.messageBytes = static_cast<uint32_t>(messageBytes);
        if (!wire::WriteAll(fd, &reply, sizeof reply, -1) ||
            !wire::WriteAll(fd, answer.messages.data(), messageBytes, -1))
            return;
    }
}

}  // namespace

int32_t Serve(int controlFd)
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

}  // namespace osd
}  // namespace refine

extern "C" __attribute__((visibility("default"))) int32_t kel_osd_serve(int32_t controlFd)
{
    return refine::osd::Serve(controlFd);
}
