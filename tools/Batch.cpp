// Batch.cpp - the tool's parent process: plans pages and drives the workers.
// Method: the parent's own code never opens a Lua state, the image library or
//   the log; it starts workers as jobs wait, each worker makes its own host
//   session, and all work travels as JobWire lines: first one header read
//   ("I") per input, then one job ("P") per page. Inputs are planned in their
//   order once their header is known, so output names are checked against
//   every earlier page; results are printed in input order, whatever the order
//   in which workers finish.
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
//   temporary files and ends at once.
// Standard streams: each worker's standard error is a memory file the parent
//   also holds, so the plug-in's messages are attached to the page they belong
//   to. The worker thread's is descriptor 2 itself, lent for as long as the
//   thread runs; the parent prints through duplicates of descriptors 1 and 2
//   made at the start (ToolStreams), never through stdout or stderr.
#include "tools/Batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <set>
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
#include "tools/JobWire.h"
#include "tools/PagePlan.h"
#include "tools/PageWork.h"
#include "tools/ProgressBar.h"
#include "tools/ResultText.h"
#include "tools/Worker.h"
#include "tools/WorkerLaunch.h"

namespace tool {

namespace {
char **ProgramArguments = nullptr;  // main's argv, for starting workers
}  // namespace

void SetProgramArguments(char **argv) { ProgramArguments = argv; }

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

enum class InputStage { Waiting, Probing, Probed, Planned, Failed };
enum class PageStage { Queued, Running, Done };

struct Input {
    std::string path;
    InputStage stage = InputStage::Waiting;
    ImageProbe probe;
    std::string error;
    std::string warning;
    bool warned = false;
    int firstPage = 0, pageCount = 0;  // into Run::pages, once planned
};

struct Page {
    int input = 0;
    PageJob job;
    PageStage stage = PageStage::Queued;
    PageReport report;
    std::string notes;  // what the worker wrote to standard error meanwhile
    int percent = 0;
};

struct Worker {
    pid_t pid = -1;  // the worker process; for the worker thread this process (its event's name)
    std::unique_ptr<WorkerThread> thread;  // only for the worker thread
    int jobFd = -1, resultFd = -1, errorFd = -1;
    off_t errorRead = 0;
    LineReader reader;
    bool ready = false;
    int page = -1, probe = -1;  // in hand
    bool alive = true;
    bool Idle() const { return alive && ready && page < 0 && probe < 0 && jobFd >= 0; }
};

// The parent's standard output and error: duplicates of descriptors 1 and 2,
// made before any worker starts. errorFd is -1 (and err is stderr) when
// descriptor 2 could not be duplicated; no worker thread is started then,
// since descriptor 2 could not be given back.
struct ToolStreams {
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    int errorFd = -1;
};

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

class Run {
public:
    Run(const ToolOptions &options, const ToolStreams &streams)
        : options_(options), streams_(streams), bar_(isatty(fileno(streams.err)) && !options.quiet, streams.err),
          start_(Clock::now()) {}
    int Execute();

private:
    using Clock = std::chrono::steady_clock;

    bool Prepare();
    void CheckInputFile(Input *input);
    void PlanInputs();
    void PlanInput(int index);
    bool PlanPage(Input &input, int number, Page *page);
    void Dispatch();
    void SpawnWorkers();
    bool SpawnWorker();
    bool StartThread(WorkerEnds *ends, Worker *worker);
    bool FirstWorkerIsThread() const;
    void LendStandardError(int errorFd);
    void TakeBackStandardError();
    void Wait();
    void ReadWorker(Worker &worker);
    void HandleLine(Worker &worker, const std::vector<std::string> &f);
    void WorkerEnded(Worker &worker);
    void EndInHand(Worker &worker, const std::string &reason);
    std::string TakeErrors(Worker &worker);
    void StartCancel();
    void StopAtOnce();
    void AbandonThread(Worker &worker);
    int FinishStop(int status);
    int ExitStatus();
    void PrintReady();
    void PrintPage(Page &page);
    void PrintError(const std::string &label, const std::string &reason);
    void DrawProgress();
    bool Finished() const;
    int PendingJobs() const;
    int IdleWorkers() const;
    int MaxWorkers() const;
    std::string Identity(const std::string &path) const;

    const ToolOptions &options_;
    ToolStreams streams_;
    ProgressBar bar_;
    Clock::time_point start_;
    std::vector<Input> inputs_;
    std::vector<Page> pages_;
    std::vector<Worker> workers_;
    std::set<std::string> inputIdentities_;
    std::set<std::string> outputs_;
    std::vector<std::pair<std::string, std::string>> outputOwners_;  // identity, page label
    bool outputIsFolder_ = false;
    int plannedInputs_ = 0;
    int printedInputs_ = 0, printedPage_ = 0;
    bool failed_ = false;
    bool canceling_ = false;
    int handledSignals_ = 0;
    int fatal_ = -1;  // an exit status that ends the run early
    int runId_ = static_cast<int>(getpid());
    bool threadFirst_ = false;  // the next worker started is the worker thread
    bool errorLent_ = false;    // descriptor 2 is the worker thread's memory file
    bool stopping_ = false;     // a second signal: end at once
    WorkerThread *abandoned_ = nullptr;  // the worker thread, left running by StopAtOnce until FinishStop
    std::set<std::string> stopFolders_;  // where StopAtOnce left temporaries of pages in hand
};

std::string Errno(int error) { return std::strerror(error); }

bool IsFolder(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolders(const std::string &path, std::string *problem)
{
    std::string partial;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        partial = path.substr(0, at);
        if (partial.empty() || IsFolder(partial)) continue;
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            *problem = "cannot create the folder " + partial + ": " + Errno(errno);
            return false;
        }
    }
    return true;
}

std::string FolderOf(const std::string &path)
{
    std::string folder = SplitPath(path).folder;
    return folder.empty() ? "." : folder;
}

// The same file whatever the spelling: the real path of its folder and its name.
std::string Run::Identity(const std::string &path) const
{
    char resolved[PATH_MAX];
    PathParts parts = SplitPath(path);
    std::string folder = FolderOf(path);
    if (realpath(folder.c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + parts.stem + parts.extension;
}

int CpuCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

int Run::MaxWorkers() const { return options_.jobs > 0 ? options_.jobs : CpuCount(); }

const char *SuffixOf(Command command)
{
    switch (command) {
    case Command::Orient: return "-oriented";
    case Command::Deskew: return "-deskewed";
    default: return "-fixed";
    }
}

bool Run::Prepare()
{
    for (const std::string &path : options_.inputs) {
        Input input;
        input.path = path;
        inputs_.push_back(input);
    }
    if (!options_.output.empty()) {
        outputIsFolder_ = IsFolder(options_.output) || options_.output.back() == '/';
        if (!outputIsFolder_ && inputs_.size() > 1) {
            PrintError("-o " + options_.output, "names one file but there are " + std::to_string(inputs_.size()) +
                                                    " inputs; name a folder (ending in '/')");
            fatal_ = ExitUsage;
            return false;
        }
        if (!outputIsFolder_ && !IsWritableExtension(SplitPath(options_.output).extension)) {
            PrintError(options_.output, "cannot write this format; name a .png, .jpg, .tif or .webp file");
            fatal_ = ExitUsage;
            return false;
        }
        std::string problem;
        if (outputIsFolder_ && !MakeFolders(options_.output, &problem)) {
            PrintError(options_.output, problem);
            fatal_ = ExitSomeFailed;
            return false;
        }
    }
    for (Input &input : inputs_) {
        CheckInputFile(&input);
        if (input.stage != InputStage::Failed) inputIdentities_.insert(Identity(input.path));
    }
    return true;
}

// Reasons a worker need not be asked about: the file is missing or unreadable.
void Run::CheckInputFile(Input *input)
{
    struct stat info;
    if (stat(input->path.c_str(), &info) != 0) input->error = Errno(errno);
    else if (S_ISDIR(info.st_mode)) input->error = "is a folder, not an image file";
    else if (!S_ISREG(info.st_mode)) input->error = "not a regular file";
    else if (info.st_size == 0) input->error = "empty file";
    else if (access(input->path.c_str(), R_OK) != 0) input->error = Errno(errno);
    if (!input->error.empty()) input->stage = InputStage::Failed;
}

void Run::PlanInputs()
{
    while (plannedInputs_ < static_cast<int>(inputs_.size()) && fatal_ < 0) {
        Input &input = inputs_[plannedInputs_];
        if (input.stage == InputStage::Waiting || input.stage == InputStage::Probing) return;
        if (input.stage == InputStage::Probed && !canceling_) PlanInput(plannedInputs_);
        // read but not planned before the run was canceled: reported like an input never read
        else if (input.stage == InputStage::Probed) {
            input.stage = InputStage::Failed;
            input.error = "canceled";
        }
        ++plannedInputs_;
    }
}

void Run::PlanInput(int index)
{
    Input &input = inputs_[index];
    const ImageProbe &probe = input.probe;
    if (probe.pages <= 0) {
        input.stage = InputStage::Failed;
        input.error = "no pages in the file";
        return;
    }
    if (options_.inPlace && probe.pages > 1) {
        input.stage = InputStage::Failed;
        input.error = "--in-place takes single-page files; this one has " + std::to_string(probe.pages) + " pages";
        return;
    }
    if (options_.inPlace && !IsWritableExtension(SplitPath(input.path).extension)) {
        input.stage = InputStage::Failed;
        input.error = "--in-place cannot write " + probe.format + " files";
        return;
    }
    if (!options_.output.empty() && !outputIsFolder_ && probe.pages > 1) {
        PrintError("-o " + options_.output, "names one file but " + input.path + " has " +
                                                std::to_string(probe.pages) + " pages; name a folder (ending in '/')");
        fatal_ = ExitUsage;
        return;
    }
    ImageFacts facts;
    facts.width = probe.width;
    facts.height = probe.height;
    facts.dpi = probe.dpi;
    facts.vector = probe.format == "pdf";
    DpiChoice dpi = ChooseDpi(options_.dpi, facts);
    input.warning = dpi.warning;
    input.stage = InputStage::Planned;
    input.firstPage = static_cast<int>(pages_.size());
    input.pageCount = probe.pages;
    for (int number = 1; number <= probe.pages; ++number) {
        Page page;
        page.input = index;
        page.job.dpi = dpi.dpi;
        if (!PlanPage(input, number, &page)) {
            page.stage = PageStage::Done;
            page.report.status = StatusFail;
            failed_ = true;
        }
        pages_.push_back(page);
    }
}

// Fills the job and the report's names; false with report.error set when the
// page cannot be written where it should go.
bool Run::PlanPage(Input &input, int number, Page *page)
{
    PageJob &job = page->job;
    PageReport &report = page->report;
    job.id = static_cast<int>(pages_.size());
    job.mode = options_.command;
    job.input = input.path;
    job.page = number;
    job.orHint = options_.orHint;
    job.lrHint = options_.lrHint;
    job.pluginOnly = options_.pluginOnly;
    report.input = input.path;
    report.page = number;
    report.pages = input.probe.pages;
    if (options_.command == Command::Measure) return true;
    if (options_.inPlace) job.output = input.path;
    else if (!options_.output.empty() && !outputIsFolder_) job.output = options_.output;
    else {
        OutputRule rule;
        rule.folder = outputIsFolder_ ? options_.output : "";
        rule.suffix = SuffixOf(options_.command);
        job.output = OutputPath(rule, input.path, number, input.probe.pages);
    }
    job.overwrite = options_.inPlace || options_.force;
    job.keepInputMode = options_.inPlace;
    job.temporary = TemporaryPath(job.output, runId_, job.id);
    report.output = job.output;
    std::string identity = Identity(job.output);
    std::string folder = FolderOf(job.output);
    for (const auto &owner : outputOwners_)
        if (owner.first == identity) {
            report.error = job.output + " is also the output of " + owner.second;
            return false;
        }
    if (!options_.inPlace && inputIdentities_.count(identity) != 0) {
        report.error = job.output + " is an input of this run; it is not replaced";
        return false;
    }
    if (IsFolder(job.output)) {
        report.error = job.output + " is a folder";
        return false;
    }
    if (!job.overwrite && access(job.output.c_str(), F_OK) == 0) {
        report.error = job.output + " exists (use --force to replace it)";
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        report.error = "cannot write to " + folder + ": " + Errno(errno);
        return false;
    }
    outputOwners_.emplace_back(identity, PageLabel(report));
    return true;
}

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

void Run::SpawnWorkers()
{
    int alive = 0;
    for (const Worker &w : workers_) alive += w.alive;
    int wanted = PendingJobs() - IdleWorkers();
    while (wanted-- > 0 && alive < MaxWorkers() && SpawnWorker()) ++alive;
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
            SendLine(worker, {"I", std::to_string(nextInput), inputs_[nextInput].path});
            continue;
        }
        while (nextPage < pages_.size() && pages_[nextPage].stage != PageStage::Queued) ++nextPage;
        if (nextPage == pages_.size()) return;
        Page &page = pages_[nextPage];
        const PageJob &job = page.job;
        page.stage = PageStage::Running;
        worker.page = static_cast<int>(nextPage);
        SendLine(worker, {"P", std::to_string(job.id), ModeName(job.mode), job.input, std::to_string(job.page),
                          std::to_string(job.dpi), std::to_string(job.orHint), std::to_string(job.lrHint),
                          job.output, job.temporary, job.overwrite ? "1" : "0", job.keepInputMode ? "1" : "0",
                          job.pluginOnly ? "1" : "0"});
    }
}

void CloseFd(int *fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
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

// See the file's header: one worker's work at the start, and descriptor 2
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
        worker.pid = StartWorkerProcess(&ends, ProgramArguments);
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

std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char &c : text)
        if (c == '\n') c = ' ';
    if (text.size() > 400) text = text.substr(0, 400) + "...";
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
        Input &input = inputs_[worker.probe];
        worker.probe = -1;
        std::string errors = TakeErrors(worker);
        if (f[2] == "ok" && f.size() == 8) {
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
        } else {
            input.stage = InputStage::Failed;
            input.error = f[3];
        }
    } else if (f[0] == "R" && f.size() == 9 && worker.page >= 0 && ParseInt(f[1], 0, 1LL << 40, &id) &&
               id == worker.page) {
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
        if (!DecodeRefinement(f[8], &r.refinement)) r.refinement = Refinement{};
        std::string errors = TakeErrors(worker);
        if (r.status != StatusOk && !errors.empty() && r.status != StatusFalse) r.error += " (" + OneLine(errors) + ")";
        else page.notes = errors;
        page.stage = PageStage::Done;
        if (r.status == StatusFail) failed_ = true;
        if (canceling_) CloseFd(&worker.jobFd);
    }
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
    std::snprintf(name, sizeof name, "Local\\QORVANTE_CANCELED_EVENT_%d", static_cast<int>(worker.pid));
    RemoveNamedEvent(name);
    return std::string("the worker process ended (") + SignalText(status) + ")";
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
// canceled, else failed for reason.
void Run::EndInHand(Worker &worker, const std::string &reason)
{
    if (worker.page >= 0) {
        Page &page = pages_[worker.page];
        unlink(page.job.temporary.c_str());
        page.report.status = canceling_ ? StatusFalse : StatusFail;
        page.report.error = canceling_ ? "canceled" : reason;
        page.stage = PageStage::Done;
        failed_ = failed_ || !canceling_;
        worker.page = -1;
    } else if (worker.probe >= 0) {
        inputs_[worker.probe].stage = InputStage::Failed;
        inputs_[worker.probe].error = canceling_ ? "canceled" : reason;
        worker.probe = -1;
    } else if (!worker.ready && fatal_ < 0 && !canceling_) {
        PrintError("autorotate", "a worker could not start (" + reason + ")");
        fatal_ = ExitSomeFailed;
    }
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

void SignalWorker(const Worker &worker)
{
    char name[80];
    std::snprintf(name, sizeof name, "Local\\QORVANTE_CANCELED_EVENT_%d", static_cast<int>(worker.pid));
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

void Run::StartCancel()
{
    canceling_ = true;
    for (Worker &worker : workers_) {
        if (!worker.alive) continue;
        if (worker.page >= 0 || worker.probe >= 0) SignalWorker(worker);
        else CloseFd(&worker.jobFd);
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

// The end of a run stopped at once, once everything due is printed: freezes
// the worker thread, if it still runs, before the temporaries are removed,
// so it cannot make another; from then on only system calls, and the process
// ends here with _exit, since exit's handlers could wait on the frozen thread.
int Run::FinishStop(int status)
{
    std::string prefix = TemporaryPrefix(runId_);
    char event[80];
    std::snprintf(event, sizeof event, "Local\\QORVANTE_CANCELED_EVENT_%d", static_cast<int>(getpid()));
    std::fflush(streams_.out);
    std::fflush(streams_.err);
    if (abandoned_ != nullptr) abandoned_->Freeze();
    for (const std::string &folder : stopFolders_) RemoveTemporaries(folder.c_str(), prefix.c_str());
    if (abandoned_ == nullptr) return status;
    RemoveNamedEvent(event);  // the frozen thread's session will not close
    TakeBackStandardError();
    _exit(status);
}

bool Run::Finished() const
{
    if (fatal_ >= 0) return true;
    if (plannedInputs_ < static_cast<int>(inputs_.size())) return false;
    for (const Page &page : pages_)
        if (page.stage != PageStage::Done) return false;
    return true;
}

void Run::PrintError(const std::string &label, const std::string &reason)
{
    bar_.Clear();
    if (label == "autorotate") std::fprintf(streams_.err, "autorotate: %s\n", reason.c_str());
    else std::fprintf(streams_.err, "autorotate: %s: %s\n", label.c_str(), reason.c_str());
    std::fflush(streams_.err);
}

void Run::PrintPage(Page &page)
{
    PageReport &r = page.report;
    bar_.Clear();
    if (!page.notes.empty() && !options_.quiet) {
        std::string notes = OneLine(page.notes);
        std::fprintf(streams_.err, "autorotate: %s: %s\n", PageLabel(r).c_str(), notes.c_str());
    }
    if (options_.json) {
        std::string line = JsonLine(r);
        if (r.status != StatusOk && !r.error.empty())
            line.insert(line.size() - 2, ",\"error\":" + JsonString(r.error));
        std::fputs(line.c_str(), streams_.out);
    } else if (r.status == StatusOk && !options_.quiet) {
        std::fputs(HumanLine(r).c_str(), streams_.out);
    }
    std::fflush(streams_.out);
    bool quietCancel = r.status == StatusFalse && r.error == "canceled" && r.ms == 0;
    if (r.status != StatusOk && !quietCancel) PrintError(PageLabel(r), r.error.empty() ? r.status : r.error);
}

// Prints every result whose turn has come: inputs in order, pages in order.
void Run::PrintReady()
{
    while (printedInputs_ < plannedInputs_) {
        Input &input = inputs_[printedInputs_];
        if (input.stage == InputStage::Failed) {
            if (input.error != "canceled") PrintError(input.path, input.error);
            failed_ = failed_ || input.error != "canceled";
            if (options_.json) {
                PageReport r;
                r.input = input.path;
                r.status = input.error == "canceled" ? StatusFalse : StatusFail;
                r.error = input.error;
                std::string line = JsonLine(r);
                line.insert(line.size() - 2, ",\"error\":" + JsonString(r.error));
                std::fputs(line.c_str(), streams_.out);
                std::fflush(streams_.out);
            }
            ++printedInputs_;
            continue;
        }
        if (input.stage != InputStage::Planned) {
            ++printedInputs_;
            continue;
        }
        if (!input.warned && !input.warning.empty() && !options_.quiet) PrintError(input.path, input.warning);
        input.warned = true;
        while (printedPage_ < input.pageCount) {
            Page &page = pages_[input.firstPage + printedPage_];
            if (page.stage != PageStage::Done) return;
            PrintPage(page);
            ++printedPage_;
        }
        printedPage_ = 0;
        ++printedInputs_;
    }
}

void Run::DrawProgress()
{
    if (!bar_.Enabled()) return;
    ProgressState state;
    state.totalKnown = plannedInputs_ == static_cast<int>(inputs_.size());
    state.total = static_cast<int>(pages_.size());
    int running = 0, percentSum = 0;
    for (const Page &page : pages_) {
        if (page.stage == PageStage::Done) ++state.done;
        if (page.stage == PageStage::Running) {
            ++running;
            percentSum += page.percent;
        }
    }
    state.pagePercent = running > 0 ? percentSum / running : -1;
    state.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (state.total > 0) state.fraction = (state.done + percentSum / 100.0) / state.total;
    bar_.Draw(state);
}

void Run::Wait()
{
    std::vector<pollfd> fds;
    fds.push_back({wakePipe[0], POLLIN, 0});
    for (const Worker &worker : workers_)
        if (worker.alive) fds.push_back({worker.resultFd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), bar_.Enabled() ? 200 : -1);
    if (ready <= 0) return;
    if (fds[0].revents != 0) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {}
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        for (Worker &worker : workers_)
            if (worker.alive && worker.resultFd == fds[i].fd) ReadWorker(worker);
    }
}

int Run::Execute()
{
    if (!Prepare()) return fatal_;
    threadFirst_ = FirstWorkerIsThread();
    while (true) {
        int signals = signalCount;
        if (signals > handledSignals_) {
            handledSignals_ = signals;
            if (signals >= 2 || canceling_) {
                StopAtOnce();
                PlanInputs();
                PrintReady();
                break;
            }
            StartCancel();
        }
        PlanInputs();
        PrintReady();
        if (Finished()) break;
        if (!canceling_) SpawnWorkers();
        Dispatch();
        DrawProgress();
        bool anyAlive = false;
        for (const Worker &w : workers_) anyAlive = anyAlive || w.alive;
        if (!anyAlive && canceling_) {
            PlanInputs();
            PrintReady();
            break;
        }
        Wait();
    }
    bar_.Clear();
    for (Worker &worker : workers_) CloseFd(&worker.jobFd);
    for (Worker &worker : workers_)
        if (worker.alive) WorkerEnded(worker);
    int status = ExitStatus();
    return stopping_ ? FinishStop(status) : status;
}

int Run::ExitStatus()
{
    if (canceling_) {
        int left = 0;
        for (const Page &page : pages_) left += page.report.status == StatusFalse;
        if (left > 0) PrintError("autorotate", "interrupted; " + std::to_string(left) + " page(s) not corrected");
        return 128 + (lastSignal > 0 ? static_cast<int>(lastSignal) : SIGINT);
    }
    if (fatal_ >= 0) return fatal_;
    return failed_ ? ExitSomeFailed : ExitCorrected;
}

}  // namespace

int RunBatch(const ToolOptions &options)
{
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "autorotate: cannot create a pipe: %s\n", std::strerror(errno));
        return ExitSomeFailed;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    ToolStreams streams = OpenToolStreams();
    int status = ExitSomeFailed;
    {
        Run run(options, streams);
        status = run.Execute();
    }
    CloseToolStreams(&streams);
    return status;
}

}  // namespace tool
