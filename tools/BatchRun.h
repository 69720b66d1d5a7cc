// BatchRun.h - the state of one batch run, shared by the files that drive it.
//   class Run: Execute() runs the whole batch and gives the exit status.
// The run's work is split by job, one file each:
//   Batch.cpp         the entry point and the run's main loop
//   BatchPlan.cpp     planning the pages: inputs, output names, checks
//   BatchWorkers.cpp  the worker pool and its wire: starting, dispatch, results, reaping
//   BatchStop.cpp     cancellation and stopping: signals, temporaries
//   BatchPrint.cpp    printing results: human lines, JSON, errors, progress
//   BatchDocument.cpp multi-page inputs written as one file: parts, joining
// Invariants: only the parent's thread touches a Run; indices into inputs_,
//   pages_ and workers_ stay valid for the whole run (nothing is removed).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tools/JobWire.h"
#include "tools/OsdHelperLink.h"
#include "tools/PageWork.h"
#include "tools/ProgressBar.h"
#include "tools/ResultText.h"
#include "tools/StaleTemporaries.h"
#include "tools/ToolOptions.h"
#include "tools/WorkerLaunch.h"

namespace tool {

// main's argument vector, kept by SetProgramArguments, for starting workers.
char **ProgramArgumentVector();

namespace batch {

enum class InputStage { Waiting, Probing, Probed, Planned, Failed };
enum class PageStage { Queued, Running, Done };
enum class OutputCheck { Free, Exists, Refused };

struct Input {
    std::string path;
    InputStage stage = InputStage::Waiting;
    ImageProbe probe;
    std::string error;
    std::string lastWarning;  // the last page's resolution warning, printed once for a run of pages
    int firstPage = 0, pageCount = 0;  // into Run::pages_, once planned
    // A multi-page input written as one file (BatchDocument.cpp): its pages
    // are written as parts, joined in page order once all are done.
    std::string document;          // empty: one file a page
    std::vector<std::string> parts;
    bool documentDone = false;     // joined, or given up (parts removed)
    bool documentSkipped = false;  // --skip-existing and the file exists: every page skipped
};

struct Page {
    int input = 0;
    PageJob job;
    PageStage stage = PageStage::Queued;
    PageReport report;
    std::string notes;    // what the worker wrote to standard error meanwhile
    std::string warning;  // why the worker guessed the page's resolution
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
    bool released = false;  // the tool closed its job pipe: nothing more is asked of it
    std::chrono::steady_clock::time_point handedAt;  // when its page or file in hand was handed to it
    bool overdue = false;   // killed for --page-timeout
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

class Run {
public:
    Run(const ToolOptions &options, const ToolStreams &streams)
        : options_(options), streams_(streams), bar_(isatty(fileno(streams.err)) && !options.quiet, streams.err),
          start_(Clock::now()) {}
    int Execute();

private:
    using Clock = std::chrono::steady_clock;

    // Batch.cpp: the main loop
    bool HandleSignals();
    bool Step();
    bool Finished() const;
    int ExitStatus();

    // BatchPlan.cpp
    bool Prepare();
    bool CheckOutputOption();
    void CheckInputFile(Input *input);
    void PlanInputs();
    void PlanInput(int index);
    bool RefuseInput(Input &input);
    bool PlanPage(Input &input, int number, Page *page);
    void NameOutput(const Input &input, int number, PageJob *job) const;
    OutputCheck CheckOutput(const PageJob &job, std::string *error) const;
    int MaxWorkers() const;
    std::string Identity(const std::string &path) const;

    // BatchWorkers.cpp
    void SpawnWorkers();
    bool SpawnWorker();
    bool StartThread(WorkerEnds *ends, Worker *worker);
    bool FirstWorkerIsThread() const;
    void LendStandardError(int errorFd);
    void TakeBackStandardError();
    void Dispatch();
    void Wait();
    void ReadWorker(Worker &worker);
    void HandleLine(Worker &worker, const std::vector<std::string> &f);
    void HandleProbeLine(Worker &worker, const std::vector<std::string> &f);
    void HandleResultLine(Worker &worker, const std::vector<std::string> &f);
    void WorkerEnded(Worker &worker);
    void EndInHand(Worker &worker, const std::string &reason);
    std::string TakeErrors(Worker &worker);
    int PendingJobs() const;
    int IdleWorkers() const;
    bool NothingLeftToHand() const;  // every input planned or failed, no page queued
    bool AnyWorkerAlive() const;
    bool Deadline(const Worker &worker, Clock::time_point *due) const;
    int MillisecondsToDeadline() const;
    void StopOverdueWorkers();
    std::string TimeoutReason() const;

    // BatchStop.cpp
    void StartCancel();
    void StopAtOnce();
    void AbandonThread(Worker &worker);
    void AbandonOverdueThread(Worker &worker);
    int FinishStop(int status);
    void RemoveOwnEventName();

    // BatchDocument.cpp
    bool PlanDocument(Input &input);
    void NamePart(const Input &input, Page *page) const;
    void FinishDocuments(bool ending);
    void FinishDocument(Input &input, bool ending);

    // BatchPrint.cpp
    void PrintReady();
    void PrintFailedInput(const Input &input);
    void PrintPage(Page &page, Input &input);
    void PrintError(const std::string &label, const std::string &reason);
    void DrawProgress();

    const ToolOptions &options_;
    ToolStreams streams_;
    ProgressBar bar_;
    Clock::time_point start_;
    std::vector<Input> inputs_;
    std::vector<Page> pages_;
    std::vector<Worker> workers_;
    std::set<std::string> inputIdentities_;
    std::vector<std::pair<std::string, std::string>> outputOwners_;  // identity, page label
    bool outputIsFolder_ = false;
    int plannedInputs_ = 0;
    int printedInputs_ = 0, printedPage_ = 0;
    bool failed_ = false;
    bool canceling_ = false;
    int handledSignals_ = 0;
    int fatal_ = -1;  // an exit status that ends the run early
    RunStamp run_ = ThisRun();             // names this run's temporaries
    std::set<std::string> sweptFolders_;  // output folders cleared of dead runs' temporaries
    bool WantsOsdHelper() const;
    OsdHelperLink osdHelper_;   // the batch's Tesseract helper, started with the first worker process
    bool threadFirst_ = false;  // the next worker started is the worker thread
    bool errorLent_ = false;    // descriptor 2 is the worker thread's memory file
    bool stopping_ = false;     // a second signal: end at once
    WorkerThread *abandoned_ = nullptr;  // the worker thread, left running (StopAtOnce, a timeout) until FinishStop
    std::set<std::string> stopFolders_;  // where StopAtOnce left temporaries of pages in hand
};

// Small helpers shared by the run's files.
std::string Errno(int error);
bool IsFolder(const std::string &path);
std::string FolderOf(const std::string &path);  // "." for a bare name
void CloseFd(int *fd);
// Closes the worker's job pipe: it ends once it has answered what it has in hand.
void ReleaseWorker(Worker &worker);
// Removes the files of folder whose names contain mark (BatchStop.cpp).
// System calls only, no allocation: it also runs after the worker thread was frozen.
void RemoveTemporaries(const char *folder, const char *mark);
std::string OneLine(std::string text);           // one line of at most about 400 bytes
// "Local\\QORVANTE_CANCELED_EVENT_<pid>" into name; no allocation.
const char *WorkerEventName(pid_t pid, char *name, std::size_t size);

// Signals (BatchStop.cpp): the handler only counts and wakes the loop.
bool InstallSignalHandlers(std::string *problem);
int SignalsReceived();
int LastSignal();  // 0 when none came
int WakeFd();      // readable after a signal; drained by Wait

}  // namespace batch
}  // namespace tool
