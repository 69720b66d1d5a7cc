// Batch.cpp - the tool's parent process: the entry point and the run's main loop.
// Method: the parent's own code never opens a Lua state, the image library or
//   the log; it starts workers as jobs wait, each worker makes its own host
//   session, and all work travels as JobWire lines: first one header read
//   ("I") per input, then one job ("P") per page. Inputs are planned in their
//   order once their header is known, so output names are checked against
//   every earlier page; results are printed in input order, whatever the order
//   in which workers finish. Each turn of the loop: handle new signals, plan
//   what was read, print what is due, start workers, hand out work, wait.
// Workers: processes that execute the tool again (WorkerLaunch.cpp), except
//   the first worker of a run that starts with only one worker's work: -j 1
//   (MaxWorkers() is 1), or exactly one input left once the files have been
//   checked (missing, empty or unreadable files never reach a worker). That
//   worker is a thread of this process running the same loop over the same
//   pipes, which saves starting a second process (dynamic linking, libvips)
//   for the common one-page run. Should that one input hold several pages and
//   -j allow more workers, the further ones are processes as always.
// Cancellation: the signal handler only counts and wakes the loop (self-pipe);
//   the loop then signals the cancellation event of every busy worker (the
//   worker thread's event is this process's own), stops handing out work and
//   waits for the pages in hand, which end with ":FALSE". A second signal
//   kills the worker processes, freezes the worker thread, removes the
//   temporary files and ends at once (BatchStop.cpp).
// Standard streams: each worker's standard error is a memory file the parent
//   also holds, so the plug-in's messages are attached to the page they belong
//   to. The worker thread's is descriptor 2 itself, lent for as long as the
//   thread runs; the parent prints through duplicates of descriptors 1 and 2
//   made at the start (ToolStreams), never through stdout or stderr.
#include "tools/Batch.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "host/platform/Platform.h"
#include "tools/BatchRun.h"
#include "tools/Worker.h"

namespace tool {

namespace {
char **ProgramArguments = nullptr;  // main's argv, for starting workers
}  // namespace

void SetProgramArguments(char **argv) { ProgramArguments = argv; }
char **ProgramArgumentVector() { return ProgramArguments; }

bool RunAsWorker(const ToolOptions &options, int *status)
{
    const char *pipes = std::getenv(WorkerPipesVariable);
    if (pipes == nullptr) return false;
    int jobFd = -1, resultFd = -1;
    if (std::sscanf(pipes, "%d,%d", &jobFd, &resultFd) != 2 || jobFd <= STDERR_FILENO ||
        resultFd <= STDERR_FILENO || fcntl(jobFd, F_GETFD) < 0 || fcntl(resultFd, F_GETFD) < 0) {
        std::fprintf(stderr, "autorotate: %s does not name the worker's pipes\n", WorkerPipesVariable);
        *status = ExitUsage;
        return true;
    }
    unsetenv(WorkerPipesVariable);
    fcntl(jobFd, F_SETFD, FD_CLOEXEC);
    fcntl(resultFd, F_SETFD, FD_CLOEXEC);
    *status = RunWorker(jobFd, resultFd, options, WorkerHome::OwnProcess);
    return true;
}

namespace batch {
namespace {

std::FILE *Duplicate(int fd, std::FILE *fallback, int *copy)
{
    *copy = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (*copy < 0) return fallback;
    std::FILE *stream = fdopen(*copy, "w");
    if (stream != nullptr) return stream;
    close(*copy);
    *copy = -1;
    return fallback;
}

ToolStreams OpenToolStreams()
{
    ToolStreams streams;
    int outFd = -1;
    streams.out = Duplicate(STDOUT_FILENO, stdout, &outFd);
    streams.err = Duplicate(STDERR_FILENO, stderr, &streams.errorFd);
    return streams;
}

void CloseToolStreams(ToolStreams *streams)
{
    if (streams->out != stdout) std::fclose(streams->out);
    if (streams->err != stderr) std::fclose(streams->err);
    *streams = ToolStreams{};
}

}  // namespace

// True when the run ends here: a signal after the first stops it at once.
bool Run::HandleSignals()
{
    int signals = SignalsReceived();
    if (signals <= handledSignals_) return false;
    handledSignals_ = signals;
    if (signals >= 2 || canceling_) {
        StopAtOnce();
        PlanInputs();
        PrintReady();
        return true;
    }
    StartCancel();
    return false;
}

// One turn of the loop; false when the run is over.
bool Run::Step()
{
    if (HandleSignals()) return false;
    PlanInputs();
    PrintReady();
    FinishDocuments(false);
    if (Finished()) return false;
    if (!canceling_) SpawnWorkers();
    Dispatch();
    DrawProgress();
    if (!AnyWorkerAlive() && canceling_) {
        PlanInputs();
        PrintReady();
        return false;
    }
    Wait();
    return true;
}

int Run::Execute()
{
    if (!Prepare()) return fatal_;
    threadFirst_ = FirstWorkerIsThread();
    while (Step()) {}
    bar_.Clear();
    // every page done: the Tesseract helper ends while the workers do (a
    // stopping run keeps it until its workers are stopped)
    if (!stopping_ && abandoned_ == nullptr && Finished()) osdHelper_.Kill();
    for (Worker &worker : workers_) ReleaseWorker(worker);
    for (Worker &worker : workers_)
        if (worker.alive) WorkerEnded(worker);
    FinishDocuments(true);
    int status = ExitStatus();
    // a worker thread left behind may still run: the run ends as a stop does
    if (stopping_ || abandoned_ != nullptr) return FinishStop(status);
    RemoveOwnEventName();
    return status;
}

// Nothing of this run stays in the system's event folder: neither the worker
// thread's event nor the leftover of a killed process that had this PID
// before (no one can open it, but it would stay until the PID came round
// again). Never another process's live event.
void Run::RemoveOwnEventName()
{
    char event[80];
    RemoveNamedEvent(WorkerEventName(getpid(), event, sizeof event));
}

bool Run::Finished() const
{
    if (fatal_ >= 0) return true;
    if (plannedInputs_ < static_cast<int>(inputs_.size())) return false;
    for (const Page &page : pages_)
        if (page.stage != PageStage::Done) return false;
    return true;
}

int Run::ExitStatus()
{
    if (canceling_) {
        int left = 0;
        for (const Page &page : pages_) left += page.report.status == StatusFalse;
        if (left > 0) PrintError("autorotate", "interrupted; " + std::to_string(left) + " page(s) not corrected");
        int last = LastSignal();
        return 128 + (last > 0 ? last : SIGINT);
    }
    if (fatal_ >= 0) return fatal_;
    return failed_ ? ExitSomeFailed : ExitCorrected;
}

std::string Errno(int error) { return std::strerror(error); }

void CloseFd(int *fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void ReleaseWorker(Worker &worker)
{
    CloseFd(&worker.jobFd);
    worker.released = true;
}

std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char &c : text)
        if (c == '\n') c = ' ';
    if (text.size() > 400) text = text.substr(0, 400) + "...";
    return text;
}

const char *WorkerEventName(pid_t pid, char *name, std::size_t size)
{
    std::snprintf(name, size, "Local\\QORVANTE_CANCELED_EVENT_%d", static_cast<int>(pid));
    return name;
}

}  // namespace batch

int RunBatch(const ToolOptions &options)
{
    std::string problem;
    if (!batch::InstallSignalHandlers(&problem)) {
        std::fprintf(stderr, "autorotate: %s\n", problem.c_str());
        return ExitSomeFailed;
    }
    batch::ToolStreams streams = batch::OpenToolStreams();
    int status = ExitSomeFailed;
    {
        batch::Run run(options, streams);
        status = run.Execute();
    }
    batch::CloseToolStreams(&streams);
    return status;
}

}  // namespace tool
