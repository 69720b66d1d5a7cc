// OsdHelperLink.cpp - starting the batch's Tesseract helper and handing it
// the workers' channels.
// Method: the control socket is a pair of SOCK_SEQPACKET sockets; the helper
//   process (the tool executed again, OsdHelperVariable naming its end)
//   loads kel_refine.so and runs kel_refine_osd_helper on it. For each worker
//   a pair of stream sockets is made: one end goes to the helper in a
//   one-byte message with SCM_RIGHTS, the other to the worker
//   (StartWorkerProcess). Sending never blocks the tool: a helper that does
//   not take its messages is given up, and the workers start Tesseract
//   themselves.
// Invariants: the helper dies with the tool (PR_SET_PDEATHSIG) and is
//   killed and reaped by Stop, when no worker asks it anything any more.
#include "tools/OsdHelperLink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/Batch.h"
#include "tools/WorkerLaunch.h"
#include "tools/correction/RefineLoader.h"
#include "tools/correction/refine/OsdWire.h"

namespace tool {
namespace {

// A pair of connected local sockets of type, both close-on-exec and above
// the standard streams; false, nothing left open, when it cannot be made.
bool OpenPair(int type, int pair[2])
{
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const bool low = AboveStandardStreams(&pair[0]), high = AboveStandardStreams(&pair[1]);
    if (low && high) return true;
    if (pair[0] >= 0) close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
    return false;
}

}  // namespace

bool OsdHelperLink::Start(char **argv)
{
    int pair[2];
    if (!OpenPair(SOCK_SEQPACKET, pair)) return false;
    pid_ = StartHelperProcess(OsdHelperVariable, pair[1], argv);
    close(pair[1]);
    if (pid_ < 0) {
        close(pair[0]);
        return false;
    }
    control_ = pair[0];
    return true;
}

int OsdHelperLink::ChannelForWorker(char **argv)
{
    if (failed_) return -1;
    if (control_ < 0 && !Start(argv)) {
        failed_ = true;
        return -1;
    }
    int pair[2];
    if (!OpenPair(SOCK_STREAM, pair)) return -1;
    const bool sent = refine::wire::SendDescriptor(control_, pair[1], false);
    close(pair[1]);
    if (!sent) {
        close(pair[0]);
        Stop();
        failed_ = true;  // gone or not listening: the workers start Tesseract themselves
        return -1;
    }
    return pair[0];
}

void OsdHelperLink::Kill()
{
    if (control_ >= 0) close(control_);
    control_ = -1;
    failed_ = true;  // never started again
    if (pid_ > 0 && !killed_) kill(pid_, SIGKILL);
    killed_ = true;
}

void OsdHelperLink::Stop()
{
    Kill();
    if (pid_ > 0)
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

bool RunAsOsdHelper(int *status)
{
    const char *text = std::getenv(OsdHelperVariable);
    if (text == nullptr) return false;
    int fd = -1;
    char extra = 0;
    int type = 0;
    socklen_t length = sizeof type;
    if (std::sscanf(text, "%d%c", &fd, &extra) != 1 || fd <= STDERR_FILENO ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "autorotate: %s does not name the helper's socket\n", OsdHelperVariable);
        *status = ExitUsage;
        return true;
    }
    unsetenv(OsdHelperVariable);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::string problem;
    const correction::RefineModule *module = correction::LoadRefineModule(&problem);
    *status = module != nullptr ? module->osdHelper(fd) : 1;
    return true;
}

}  // namespace tool
