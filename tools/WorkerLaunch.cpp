// WorkerLaunch.cpp - worker processes and the worker thread.
// Method: a worker process is forked and at once executes the tool again.
//   The tool may already run other threads then (the worker thread with Lua,
//   libvips and the log's thread pool), whose locks the child inherits in
//   whatever state they were, so everything the child needs (its environment,
//   /dev/null, the descriptor limit) is made before fork, and between fork and
//   execve the child only makes system calls: dup2, close_range, close,
//   fcntl, sigprocmask, signal, prctl, getppid, execve, _exit. The same
//   start serves the batch's Tesseract helper (OsdHelperLink.cpp).
//   The worker thread runs RunWorker as a worker process does; it is frozen
//   rather than killed when the run must end at once, since a signal that
//   kills would end the whole process.
// Invariants: every descriptor made here is close-on-exec; a worker process
//   holds no descriptor of the tool's but its own pipe ends (and its channel
//   to the Tesseract helper), the helper none but its control socket.
#include "tools/WorkerLaunch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host/platform/WorkerThreads.h"
#include "tools/Batch.h"
#include "tools/Worker.h"
#include "tools/correction/RefineApi.h"

namespace tool {
namespace {

// The signal that freezes the worker thread. Its handler is set only when
// the thread is to be frozen; until then SIGUSR1 keeps its usual meaning.
constexpr int FreezeSignal = SIGUSR1;
std::atomic<bool> threadFrozen{false};  // set on the worker thread, read on the tool's
static_assert(std::atomic<bool>::is_always_lock_free, "the freeze handler needs a lock-free flag");

void HoldForever(int)
{
    threadFrozen.store(true);
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);
}

void CloseFd(int *fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Everything the child of fork needs, made before it.
struct ChildPlan {
    int nullFd = -1;
    int errorFd = -1;                   // its standard error
    pid_t parent = -1;                  // the tool
    std::vector<int> keep;              // descriptors it keeps open, ascending, above 2
    unsigned closeLimit = 0;            // the descriptors to close when close_range is missing
    std::vector<std::string> entries;   // "NAME=value" entries added to the environment ("NAME=": removed)
    std::vector<char *> environment;    // environ without the entries' names, plus entries; null-ended
};

unsigned DescriptorLimit()
{
    struct rlimit limit;
    const unsigned most = 1u << 16;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) return most;
    return static_cast<unsigned>(limit.rlim_cur);
}

// Opens /dev/null and builds the environment from plan->entries (each entry
// replaces one of environ of the same name).
bool FinishPlan(ChildPlan *plan)
{
    plan->nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (plan->nullFd < 0) return false;
    plan->parent = getpid();
    plan->closeLimit = DescriptorLimit();
    std::sort(plan->keep.begin(), plan->keep.end());
    std::vector<std::string> names;  // "NAME=" of each entry
    for (const std::string &entry : plan->entries) names.push_back(entry.substr(0, entry.find('=') + 1));
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string &name : names)
            replaced = replaced || std::strncmp(*entry, name.c_str(), name.size()) == 0;
        if (!replaced) plan->environment.push_back(*entry);
    }
    for (std::string &entry : plan->entries)
        if (entry.back() != '=') plan->environment.push_back(&entry[0]);  // "NAME=" only removes NAME
    plan->environment.push_back(nullptr);
    return true;
}

bool PlanChild(const WorkerEnds &ends, int osdChannel, ChildPlan *plan)
{
    plan->errorFd = ends.errorFd;
    plan->keep = {ends.jobRead, ends.resultWrite};
    plan->entries.push_back(std::string(WorkerPipesVariable) + "=" + std::to_string(ends.jobRead) + "," +
                            std::to_string(ends.resultWrite));
    if (osdChannel > STDERR_FILENO) {
        plan->keep.push_back(osdChannel);
        plan->entries.push_back(std::string(KEL_OSD_CHANNEL_VARIABLE) + "=" + std::to_string(osdChannel));
    }
    // Workers run side by side: each takes only the cores the others leave
    // free, so a busy batch runs a page to a core and its last pages use
    // the cores the finished workers left.
    if (std::getenv(ThreadsVariable) == nullptr)
        plan->entries.push_back(std::string(ThreadsVariable) + "=" + FreeCoresValue);
    return FinishPlan(plan);
}

// In the child: closes [low, high], by close_range or one by one up to limit.
void CloseRange(unsigned low, unsigned high, unsigned limit)
{
    if (low > high) return;
    if (close_range(low, high, 0) == 0) return;
    for (unsigned fd = low; fd <= high && fd < limit; ++fd) close(static_cast<int>(fd));
}

// In the child after fork: system calls only (see the file's header).
[[noreturn]] void BecomeChild(const ChildPlan &plan, const sigset_t &mask, char **argv)
{
    // a worker outlives no tool: killed with it, it leaves temporaries that
    // the next run knows for stale (StaleTemporaries.cpp) instead of writing on
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) _exit(127);
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    dup2(plan.nullFd, STDIN_FILENO);
    dup2(plan.nullFd, STDOUT_FILENO);
    dup2(plan.errorFd >= 0 ? plan.errorFd : plan.nullFd, STDERR_FILENO);
    unsigned low = STDERR_FILENO + 1;
    for (int fd : plan.keep) {
        CloseRange(low, static_cast<unsigned>(fd) - 1, plan.closeLimit);
        low = static_cast<unsigned>(fd) + 1;
    }
    CloseRange(low, ~0u, plan.closeLimit);
    for (int fd : plan.keep) fcntl(fd, F_SETFD, 0);
    execve("/proc/self/exe", argv, plan.environment.data());
    _exit(127);  // only reached when the program could not be executed
}

// Forks and executes the tool by plan; -1 when it could not fork.
pid_t ForkChild(ChildPlan &plan, char **argv)
{
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    pid_t pid = fork();
    if (pid == 0) BecomeChild(plan, previous, argv);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(plan.nullFd);
    return pid;
}

}  // namespace

bool AboveStandardStreams(int *fd)
{
    if (*fd > STDERR_FILENO) return true;
    int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(*fd);
    *fd = moved;
    return moved >= 0;
}

bool OpenWorkerEnds(WorkerEnds *ends)
{
    int jobs[2], results[2];
    if (pipe2(jobs, O_CLOEXEC) != 0) return false;
    if (pipe2(results, O_CLOEXEC) != 0) {
        close(jobs[0]);
        close(jobs[1]);
        return false;
    }
    ends->jobRead = jobs[0];
    ends->jobWrite = jobs[1];
    ends->resultRead = results[0];
    ends->resultWrite = results[1];
    ends->errorFd = memfd_create("autorotate-worker-stderr", MFD_CLOEXEC);
    if (ends->errorFd < 0) ends->errorFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (AboveStandardStreams(&ends->jobRead) && AboveStandardStreams(&ends->jobWrite) &&
        AboveStandardStreams(&ends->resultRead) && AboveStandardStreams(&ends->resultWrite) &&
        (ends->errorFd < 0 || AboveStandardStreams(&ends->errorFd)))
        return true;
    CloseWorkerEnds(ends);
    return false;
}

void CloseWorkerEnds(WorkerEnds *ends)
{
    CloseFd(&ends->jobRead);
    CloseFd(&ends->jobWrite);
    CloseFd(&ends->resultRead);
    CloseFd(&ends->resultWrite);
    CloseFd(&ends->errorFd);
}

pid_t StartWorkerProcess(WorkerEnds *ends, char **argv, int osdChannel)
{
    if (argv == nullptr || ends->errorFd < 0) return -1;
    ChildPlan plan;
    if (!PlanChild(*ends, osdChannel, &plan)) return -1;
    pid_t pid = ForkChild(plan, argv);
    if (pid < 0) return -1;
    CloseFd(&ends->jobRead);
    CloseFd(&ends->resultWrite);
    return pid;
}

pid_t StartHelperProcess(const char *variable, int fd, char **argv)
{
    if (argv == nullptr || fd <= STDERR_FILENO) return -1;
    ChildPlan plan;
    plan.keep = {fd};
    plan.entries.push_back(std::string(variable) + "=" + std::to_string(fd));
    plan.entries.push_back(std::string(WorkerPipesVariable) + "=");  // not a worker
    plan.entries.push_back(std::string(KEL_OSD_CHANNEL_VARIABLE) + "=");
    if (!FinishPlan(&plan)) return -1;
    return ForkChild(plan, argv);
}

bool WorkerThread::Start(WorkerEnds *ends, const ToolOptions &options)
{
    jobFd_ = ends->jobRead;
    resultFd_ = ends->resultWrite;
    options_ = &options;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    // as much stack as the tool's main thread gets by default
    const std::size_t leastStack = std::size_t(8) << 20;
    std::size_t stack = 0;
    if (pthread_attr_getstacksize(&attributes, &stack) == 0 && stack < leastStack)
        pthread_attr_setstacksize(&attributes, leastStack);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &previous);  // the new thread starts with this mask
    started_ = pthread_create(&id_, &attributes, Main, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (!started_) return false;
    ends->jobRead = -1;
    ends->resultWrite = -1;
    return true;
}

void *WorkerThread::Main(void *self)
{
    WorkerThread *thread = static_cast<WorkerThread *>(self);
    sigset_t freeze;
    sigemptyset(&freeze);
    sigaddset(&freeze, FreezeSignal);
    pthread_sigmask(SIG_UNBLOCK, &freeze, nullptr);
    RunWorker(thread->jobFd_, thread->resultFd_, *thread->options_, WorkerHome::ToolThread);
    thread->done_.store(true);
    close(thread->jobFd_);
    close(thread->resultFd_);  // the tool's read of the results ends here
    return nullptr;
}

void WorkerThread::Join()
{
    if (!started_) return;
    pthread_join(id_, nullptr);
    started_ = false;
}

void WorkerThread::Freeze()
{
    if (!started_ || done_.load()) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = HoldForever;
    sigfillset(&action.sa_mask);
    sigaction(FreezeSignal, &action, nullptr);
    if (pthread_kill(id_, FreezeSignal) != 0) return;
    struct timespec millisecond = {0, 1000000};
    for (int waited = 0; waited < 2000 && !threadFrozen.load() && !done_.load(); ++waited) nanosleep(&millisecond, nullptr);
}

}  // namespace tool
