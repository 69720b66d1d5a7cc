// BatchWorkers.cpp - a run's worker pool and its wire.
// Method: workers are started while jobs wait and fewer than MaxWorkers()
//   live (the first may be the worker thread, see Batch.cpp); each idle,
//   ready worker is handed the next header read ("I") or, once no header
//   is left to read, the next queued page ("P"). The loop waits in poll on
//   the wake pipe and every live worker's result pipe; result lines are
//   decoded and matched against what the worker has in hand, anything else
//   is ignored. A closed result pipe means the worker has ended: it is
//   reaped (a process) or joined (the thread), and what it had in hand ends
//   with it.
// Invariants: a worker has at most one job in hand; a page or input is in
//   the hand of at most one worker; descriptor 2 is lent to the worker thread
//   exactly while it runs.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define AUTOROTATE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AUTOROTATE_SANITIZED 1
#endif
#endif
#ifdef AUTOROTATE_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#include "host/platform/Platform.h"
#include "tools/Batch.h"
#include "tools/BatchRun.h"
#include "tools/PageOutput.h"
#include "tools/Worker.h"

namespace tool {
namespace batch {
namespace {

// Sanitizer reports go where the parent's own messages go while descriptor 2
// is lent: a report ends the whole process, and the memory file with it.
void SetSanitizerReportFd(int fd)
{
#ifdef AUTOROTATE_SANITIZED
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(fd)));
#else
    (void)fd;
#endif
}

bool SendLine(Worker &worker, const std::vector<std::string> &fields)
{
    std::string line = EncodeLine(fields);
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t wrote = write(worker.jobFd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::vector<std::string> JobLine(const PageJob &job)
{
    return {"P", std::to_string(job.id), ModeName(job.mode), job.input, std::to_string(job.page),
            std::to_string(job.dpi), std::to_string(job.orHint), std::to_string(job.lrHint),
            job.output, job.temporary, job.overwrite ? "1" : "0", job.keepInputMode ? "1" : "0",
            job.pluginOnly ? "1" : "0", std::to_string(job.jpegQuality), ExactNumber(job.minSkewDegrees),
            job.keepSize ? "1" : "0", job.fill};
}

const char *SignalText(int status)
{
    static char text[64];
    if (WIFSIGNALED(status)) std::snprintf(text, sizeof text, "signal %d, %s", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else std::snprintf(text, sizeof text, "exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return text;
}

// Waits for a worker process that has closed its result pipe; gives why it ended.
std::string ReapProcess(const Worker &worker)
{
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {}
    // a worker that crashed cannot remove its cancellation event itself
    char name[80];
    RemoveNamedEvent(WorkerEventName(worker.pid, name, sizeof name));
    return std::string("the worker process ended (") + SignalText(status) + ")";
}

}  // namespace

int Run::PendingJobs() const
{
    int pending = 0;
    for (const Input &input : inputs_) pending += input.stage == InputStage::Waiting;
    for (const Page &page : pages_) pending += page.stage == PageStage::Queued;
    return pending;
}

int Run::IdleWorkers() const
{
    int idle = 0;
    for (const Worker &w : workers_) idle += w.alive && w.jobFd >= 0 && w.page < 0 && w.probe < 0;
    return idle;
}

bool Run::AnyWorkerAlive() const
{
    for (const Worker &w : workers_)
        if (w.alive) return true;
    return false;
}

void Run::SpawnWorkers()
{
    int alive = 0;
    for (const Worker &w : workers_) alive += w.alive;
    int wanted = PendingJobs() - IdleWorkers();
    while (wanted-- > 0 && alive < MaxWorkers() && SpawnWorker()) ++alive;
}

void Run::Dispatch()
{
    if (canceling_ || fatal_ >= 0) return;
    std::size_t nextInput = 0, nextPage = 0;
    for (Worker &worker : workers_) {
        if (!worker.Idle()) continue;
        while (nextInput < inputs_.size() && inputs_[nextInput].stage != InputStage::Waiting) ++nextInput;
        if (nextInput < inputs_.size()) {
            inputs_[nextInput].stage = InputStage::Probing;
            worker.probe = static_cast<int>(nextInput);
            worker.handedAt = Clock::now();
            SendLine(worker, {"I", std::to_string(nextInput), inputs_[nextInput].path});
            continue;
        }
        while (nextPage < pages_.size() && pages_[nextPage].stage != PageStage::Queued) ++nextPage;
        if (nextPage == pages_.size()) break;
        Page &page = pages_[nextPage];
        page.stage = PageStage::Running;
        worker.page = static_cast<int>(nextPage);
        worker.handedAt = Clock::now();
        SendLine(worker, JobLine(page.job));
    }
    // With nothing more to hand out, a worker without work is let go at once:
    // it ends while the others finish the last pages, not after them.
    bool anyIdle = false;
    for (const Worker &worker : workers_) anyIdle = anyIdle || worker.Idle();
    if (anyIdle && NothingLeftToHand())
        for (Worker &worker : workers_)
            if (worker.Idle()) ReleaseWorker(worker);
}

bool Run::NothingLeftToHand() const
{
    for (const Input &input : inputs_)
        if (input.stage != InputStage::Planned && input.stage != InputStage::Failed) return false;
    for (const Page &page : pages_)
        if (page.stage == PageStage::Queued) return false;
    return true;
}

// The worker thread's standard error is descriptor 2 itself: everything
// written there (the plug-in's messages on std::cerr, the log's console)
// lands in its memory file, as in a worker process.
void Run::LendStandardError(int errorFd)
{
    std::fflush(stderr);
    dup2(errorFd, STDERR_FILENO);
    SetSanitizerReportFd(streams_.errorFd);
    errorLent_ = true;
}

// System calls only: also called after the worker thread was frozen.
void Run::TakeBackStandardError()
{
    if (!errorLent_) return;
    dup2(streams_.errorFd, STDERR_FILENO);
    SetSanitizerReportFd(STDERR_FILENO);
    errorLent_ = false;
}

// See Batch.cpp's header: one worker's work at the start, and descriptor 2
// can be lent and given back.
bool Run::FirstWorkerIsThread() const
{
    if (streams_.errorFd < 0) return false;
    int toRead = 0;
    for (const Input &input : inputs_) toRead += input.stage != InputStage::Failed;
    return MaxWorkers() == 1 || toRead == 1;
}

bool Run::StartThread(WorkerEnds *ends, Worker *worker)
{
    std::unique_ptr<WorkerThread> thread(new WorkerThread);
    LendStandardError(ends->errorFd);
    if (!thread->Start(ends, options_)) {
        TakeBackStandardError();
        return false;
    }
    worker->pid = getpid();
    worker->thread = std::move(thread);
    return true;
}

// Pages whose orientation the correction stage checks may ask Tesseract;
// two worker processes or more (the first worker is a thread) share one
// start of it.
bool Run::WantsOsdHelper() const
{
    const bool orients = options_.command == Command::Fix || options_.command == Command::Orient ||
                         options_.command == Command::Measure;
    return orients && !options_.pluginOnly && MaxWorkers() > 2;
}

bool Run::SpawnWorker()
{
    WorkerEnds ends;
    if (!OpenWorkerEnds(&ends)) return false;
    Worker worker;
    bool started = false;
    if (threadFirst_) {
        threadFirst_ = false;  // the first worker only; a thread that cannot start becomes a process
        started = StartThread(&ends, &worker);
    }
    if (!started) {
        const int channel = WantsOsdHelper() ? osdHelper_.ChannelForWorker(ProgramArgumentVector()) : -1;
        worker.pid = StartWorkerProcess(&ends, ProgramArgumentVector(), channel);
        if (channel >= 0) close(channel);
        started = worker.pid > 0;
    }
    if (!started) {
        CloseWorkerEnds(&ends);
        return false;
    }
    worker.jobFd = ends.jobWrite;
    worker.resultFd = ends.resultRead;
    worker.errorFd = ends.errorFd;
    workers_.push_back(std::move(worker));
    return true;
}

void Run::Wait()
{
    std::vector<pollfd> fds;
    fds.push_back({WakeFd(), POLLIN, 0});
    for (const Worker &worker : workers_)
        if (worker.alive) fds.push_back({worker.resultFd, POLLIN, 0});
    int timeout = MillisecondsToDeadline();
    if (bar_.Enabled() && (timeout < 0 || timeout > 200)) timeout = 200;
    int ready = poll(fds.data(), fds.size(), timeout);
    StopOverdueWorkers();
    if (ready <= 0) return;
    if (fds[0].revents != 0) {
        char drain[64];
        while (read(WakeFd(), drain, sizeof drain) > 0) {}
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        for (Worker &worker : workers_)
            if (worker.alive && worker.resultFd == fds[i].fd) ReadWorker(worker);
    }
}

// What a worker has in hand must be done by (--page-timeout); false for none.
bool Run::Deadline(const Worker &worker, Clock::time_point *due) const
{
    if (options_.pageTimeout <= 0 || !worker.alive || worker.overdue) return false;
    if (worker.page < 0 && worker.probe < 0) return false;
    *due = worker.handedAt +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.pageTimeout));
    return true;
}

// Milliseconds to the first deadline (0 when one is due); -1 when none runs.
int Run::MillisecondsToDeadline() const
{
    const Clock::time_point now = Clock::now();
    long long soonest = -1;
    for (const Worker &worker : workers_) {
        Clock::time_point due;
        if (!Deadline(worker, &due)) continue;
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        const long long wait = left > 0 ? left : 0;
        if (soonest < 0 || wait < soonest) soonest = wait;
    }
    return soonest > 1000000 ? 1000000 : static_cast<int>(soonest);
}

// A worker process past its deadline is killed; its page (or file) fails
// when its pipe closes. The worker thread cannot be killed: it is told to
// cancel and left behind (AbandonOverdueThread). Either way a new worker
// takes the pages still to come.
void Run::StopOverdueWorkers()
{
    const Clock::time_point now = Clock::now();
    for (Worker &worker : workers_) {
        Clock::time_point due;
        if (!Deadline(worker, &due) || now < due) continue;
        worker.overdue = true;
        if (worker.thread) AbandonOverdueThread(worker);
        else kill(worker.pid, SIGKILL);
    }
}

std::string Run::TimeoutReason() const
{
    char limit[48];
    std::snprintf(limit, sizeof limit, "%g", options_.pageTimeout);
    return std::string("not done after ") + limit + " s (--page-timeout), stopped";
}

void Run::ReadWorker(Worker &worker)
{
    char buffer[8192];
    ssize_t got = read(worker.resultFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        WorkerEnded(worker);
        return;
    }
    worker.reader.Append(buffer, static_cast<std::size_t>(got));
    std::string line;
    std::vector<std::string> fields;
    while (worker.reader.Next(&line))
        if (DecodeLine(line, &fields)) HandleLine(worker, fields);
}

std::string Run::TakeErrors(Worker &worker)
{
    struct stat info;
    if (worker.errorFd < 0 || fstat(worker.errorFd, &info) != 0 || info.st_size <= worker.errorRead) return "";
    std::string text(static_cast<std::size_t>(info.st_size - worker.errorRead), '\0');
    ssize_t got = pread(worker.errorFd, &text[0], text.size(), worker.errorRead);
    if (got <= 0) return "";
    text.resize(static_cast<std::size_t>(got));
    worker.errorRead += got;
    return text;
}

void Run::HandleLine(Worker &worker, const std::vector<std::string> &f)
{
    long long id = 0;
    if (f[0] == "H") {
        worker.ready = true;
    } else if (f[0] == "X" && f.size() >= 2) {
        PrintError("autorotate", f[1]);
        fatal_ = ExitSomeFailed;
    } else if (f[0] == "%" && f.size() == 3 && worker.page >= 0) {
        long long percent = 0;
        if (ParseInt(f[2], 0, 100, &percent)) pages_[worker.page].percent = static_cast<int>(percent);
    } else if (f[0] == "I" && f.size() >= 4 && worker.probe >= 0 && ParseInt(f[1], 0, 1LL << 40, &id) &&
               id == worker.probe) {
        HandleProbeLine(worker, f);
    } else if (f[0] == "R" && f.size() == 12 && worker.page >= 0 && ParseInt(f[1], 0, 1LL << 40, &id) &&
               id == worker.page) {
        HandleResultLine(worker, f);
    }
}

// "I" id "ok" pages width height dpi format  |  "I" id "err" reason
void Run::HandleProbeLine(Worker &worker, const std::vector<std::string> &f)
{
    Input &input = inputs_[worker.probe];
    worker.probe = -1;
    TakeErrors(worker);
    if (f[2] != "ok" || f.size() != 8) {
        input.stage = InputStage::Failed;
        input.error = f[3];
        return;
    }
    long long pages = 0, width = 0, height = 0, dpi = 0;
    ParseInt(f[3], 0, 1 << 30, &pages);
    ParseInt(f[4], 0, 1 << 30, &width);
    ParseInt(f[5], 0, 1 << 30, &height);
    ParseInt(f[6], 0, 1 << 30, &dpi);
    input.probe.pages = static_cast<int>(pages);
    input.probe.width = static_cast<int>(width);
    input.probe.height = static_cast<int>(height);
    input.probe.dpi = static_cast<int>(dpi);
    input.probe.format = f[7];
    input.stage = InputStage::Probed;
}

// "R" id status turn skew ms written error warning refinement dpi skewapplied
void Run::HandleResultLine(Worker &worker, const std::vector<std::string> &f)
{
    Page &page = pages_[worker.page];
    worker.page = -1;
    PageReport &r = page.report;
    r.status = f[2];
    r.hasTurn = f[3] != "-" && ParseNumber(f[3], &r.turn);
    r.hasSkew = f[4] != "-" && ParseNumber(f[4], &r.skew);
    long long ms = 0;
    ParseInt(f[5], 0, 1LL << 50, &ms);
    r.ms = ms;
    r.written = f[6] == "1";
    r.error = f[7];
    page.warning = f[8];
    if (!DecodeRefinement(f[9], &r.refinement)) r.refinement = Refinement{};
    long long dpi = 0;
    r.dpi = ParseInt(f[10], 0, 1 << 30, &dpi) ? static_cast<int>(dpi) : 0;
    r.dpiGuessed = !page.warning.empty();
    r.skewApplied = f[11] == "1";
    if (r.written && inputs_[std::size_t(page.input)].document.empty()) DropCachedOutput(page.job.output);
    std::string errors = TakeErrors(worker);
    if (r.status != StatusOk && !errors.empty() && r.status != StatusFalse) r.error += " (" + OneLine(errors) + ")";
    else page.notes = errors;
    page.stage = PageStage::Done;
    if (r.status == StatusFail) failed_ = true;
    if (canceling_) ReleaseWorker(worker);
}

// The worker's result pipe has closed: the process has exited, or the thread
// has left its loop (its session, closing, removed this process's event).
void Run::WorkerEnded(Worker &worker)
{
    std::string reason = "the worker thread ended";
    if (worker.thread) {
        worker.thread->Join();
        TakeBackStandardError();
    } else {
        reason = ReapProcess(worker);
        if (worker.overdue) reason = TimeoutReason();
    }
    worker.alive = false;
    CloseFd(&worker.jobFd);
    CloseFd(&worker.resultFd);
    std::string errors = TakeErrors(worker);
    CloseFd(&worker.errorFd);
    if (!errors.empty()) reason += ": " + OneLine(errors);
    EndInHand(worker, reason);
}

// What an ended worker had in hand ends with it: canceled while the run is
// canceled, else failed for reason. A worker that ends before it was ready
// could not start, unless the tool had released it: a worker started for
// work that others finished first (its "H" may still be in the pipe) ends
// as soon as its job pipe closes, and that is no failure.
void Run::EndInHand(Worker &worker, const std::string &reason)
{
    if (worker.page >= 0) {
        Page &page = pages_[worker.page];
        // the page's temporary, and the image writer's own made from its name
        std::string mark = TemporaryPrefix(run_) + std::to_string(page.job.id) + "-";
        if (!page.job.temporary.empty()) RemoveTemporaries(FolderOf(page.job.temporary).c_str(), mark.c_str());
        page.report.status = canceling_ ? StatusFalse : StatusFail;
        page.report.error = canceling_ ? "canceled" : reason;
        page.stage = PageStage::Done;
        failed_ = failed_ || !canceling_;
        worker.page = -1;
    } else if (worker.probe >= 0) {
        inputs_[worker.probe].stage = InputStage::Failed;
        inputs_[worker.probe].error = canceling_ ? "canceled" : reason;
        worker.probe = -1;
    } else if (!worker.ready && !worker.released && fatal_ < 0 && !canceling_) {
        PrintError("autorotate", "a worker could not start (" + reason + ")");
        fatal_ = ExitSomeFailed;
    }
}

}  // namespace batch
}  // namespace tool
