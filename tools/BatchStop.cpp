// BatchStop.cpp - cancelling and stopping a run.
// Method: SIGINT and SIGTERM only count and write a byte to a self-pipe that
//   wakes the run's poll. The first one cancels (StartCancel): every busy
//   worker's cancellation event is set, idle workers get their job pipe
//   closed, and whatever was not handed out ends "canceled" (":FALSE"). A
//   second one stops at once (StopAtOnce): worker processes are killed, the
//   worker thread is told to cancel and frozen after the results are printed
//   (FinishStop), and the temporaries of the pages that were in hand are
//   removed. A worker thread past --page-timeout is left behind the same way
//   (AbandonOverdueThread) while the run goes on with worker processes.
// Invariants: the handler touches only sig_atomic_t values and write(2);
//   after the worker thread is frozen only system calls are made.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/platform/Platform.h"
#include "tools/BatchRun.h"
#include "tools/PagePlan.h"
#include "tools/StopSignals.h"

namespace tool {
namespace batch {
namespace {

volatile sig_atomic_t signalCount = 0;
volatile sig_atomic_t lastSignal = 0;
int wakePipe[2] = {-1, -1};

void OnSignal(int number)
{
    int saved = errno;
    lastSignal = number;
    signalCount = signalCount + 1;
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], "!", 1);
        (void)ignored;
    }
    errno = saved;
}

void SignalWorker(const Worker &worker)
{
    char name[80];
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, WorkerEventName(worker.pid, name, sizeof name));
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

}  // namespace

// Removes whatever temporary file of this run lies in folder. System calls
// only, no allocation: it also runs after the worker thread was frozen. The
// folder is read again after a reading that removed something, so no name
// is missed whatever a removal does to the reading's position.
void RemoveTemporaries(const char *folder, const char *prefix)
{
    int entries = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (entries < 0) return;
    alignas(dirent64) char buffer[16384];
    bool removed = true;
    for (int reading = 0; removed && reading < 8; ++reading) {
        removed = false;
        lseek(entries, 0, SEEK_SET);
        ssize_t got;
        while ((got = getdents64(entries, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const dirent64 *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                if (std::strstr(entry->d_name, prefix) != nullptr && unlinkat(entries, entry->d_name, 0) == 0)
                    removed = true;
                at += entry->d_reclen;
            }
        }
    }
    close(entries);
}

bool InstallSignalHandlers(std::string *problem)
{
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *problem = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    CatchStopSignals(OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int SignalsReceived() { return signalCount; }
int LastSignal() { return lastSignal; }
int WakeFd() { return wakePipe[0]; }

void Run::StartCancel()
{
    canceling_ = true;
    for (Worker &worker : workers_) {
        if (!worker.alive) continue;
        if (worker.page >= 0 || worker.probe >= 0) SignalWorker(worker);
        else ReleaseWorker(worker);
    }
    for (Input &input : inputs_)
        if (input.stage == InputStage::Waiting) {
            input.stage = InputStage::Failed;
            input.error = "canceled";
        }
    for (Page &page : pages_)
        if (page.stage == PageStage::Queued) {
            page.stage = PageStage::Done;
            page.report.status = StatusFalse;
            page.report.error = "canceled";
        }
}

// A second signal: worker processes are killed; the worker thread is told to
// cancel and left running until FinishStop freezes it, after the results
// are printed (printing allocates, which a frozen thread could block).
void Run::StopAtOnce()
{
    stopping_ = true;
    for (Worker &worker : workers_) {
        if (!worker.alive) continue;
        if (worker.thread) SignalWorker(worker);
        else kill(worker.pid, SIGKILL);
        if (worker.page >= 0) stopFolders_.insert(FolderOf(pages_[worker.page].job.output));
    }
    canceling_ = true;
    for (Worker &worker : workers_) {
        if (!worker.alive) continue;
        if (worker.thread) AbandonThread(worker);
        else WorkerEnded(worker);
    }
}

void Run::AbandonThread(Worker &worker)
{
    worker.alive = false;
    abandoned_ = worker.thread.get();
    EndInHand(worker, "canceled");
}

// The worker thread past its deadline: its page fails, it is told to cancel
// and asked for nothing more, and the run goes on with worker processes. It
// is frozen when the run ends (FinishStop), if it has not ended by then,
// and its temporaries are removed then.
void Run::AbandonOverdueThread(Worker &worker)
{
    SignalWorker(worker);
    if (worker.page >= 0) stopFolders_.insert(FolderOf(pages_[worker.page].job.output));
    ReleaseWorker(worker);
    worker.alive = false;
    abandoned_ = worker.thread.get();
    EndInHand(worker, TimeoutReason());
}

// The end of a run stopped at once, or of one that left the worker thread
// behind (a timeout), once everything due is printed: freezes
// the worker thread, if it still runs, before the temporaries are removed,
// so it cannot make another; from then on only system calls, and the process
// ends here with _exit, since exit's handlers could wait on the frozen thread.
int Run::FinishStop(int status)
{
    std::string prefix = TemporaryPrefix(run_);
    char event[80];
    WorkerEventName(getpid(), event, sizeof event);
    std::fflush(streams_.out);
    std::fflush(streams_.err);
    if (abandoned_ != nullptr) abandoned_->Freeze();
    for (const std::string &folder : stopFolders_) RemoveTemporaries(folder.c_str(), prefix.c_str());
    if (abandoned_ == nullptr) {
        RemoveOwnEventName();
        return status;
    }
    RemoveNamedEvent(event);  // the frozen thread's session will not close
    TakeBackStandardError();
    _exit(status);
}

}  // namespace batch
}  // namespace tool
