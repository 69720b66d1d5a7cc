// WorkerThreads.h - sharing one piece of work among a few threads.
//   unsigned ThreadsFor(std::size_t units, std::size_t minUnitsPerThread, unsigned most)
//   void RunOnThreads(unsigned threads, Work work)
//   unsigned ThreadBudget(unsigned most)
//   unsigned GrowthBudget(unsigned most)
//   unsigned FreeCoresFromLoad(const char *loadavg, unsigned cores)
//   bool ForEachUnit(std::size_t count, unsigned threads, Work work)
//   bool ForEachUnitOfWorker(std::size_t count, unsigned threads, Work work)
//   class WorkerPool: threads for the length of one task, one batch of units
//     after another, growing onto idle cores where the caller allows it
// Method: the caller splits its work into units that a shared counter hands
//   out; work() takes units until none is left. RunOnThreads runs work() on
//   the calling thread and on threads - 1 helpers (the platform's own
//   threads, PlatformThreads.h), and returns when all have returned: no
//   helper outlives the call. A helper that cannot be started (no memory,
//   no threads left) leaves its share to the others, so the work is always
//   done, and done the same whatever the number of threads that ran it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/platform/PlatformThreads.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

// At most this many threads work on one task: the pages handled here are a
// few tens of megabytes, which more threads would not move any faster.
constexpr unsigned MaxWorkerThreads = 8;
// A task bound by arithmetic rather than memory (the projection search) may
// take up to this many, one per core.
constexpr unsigned MaxComputeThreads = 16;

// Environment variable: the threads one task may use (1 for a process that
// is to stay on one core). Unset: one per core. "free": one per core that
// is not running anything else when the task starts (a process among many
// busy ones, such as a batch's workers, then works alone, and the last of
// them take the cores the others left).
constexpr const char *ThreadsVariable = "KEL_THREADS";
constexpr const char *FreeCoresValue = "free";

// The cores of cores not running anything else, from the text of
// /proc/loadavg ("0.50 0.40 0.30 3/512 12345": its fourth field counts the
// tasks runnable now, the caller among them); at least 1, all of them when
// the text says nothing.
inline unsigned FreeCoresFromLoad(const char *loadavg, unsigned cores)
{
    const char *p = loadavg;
    for (int field = 0; field < 3 && p != nullptr; ++field) {
        p = std::strchr(p, ' ');
        if (p != nullptr) ++p;
    }
    if (p == nullptr) return cores;
    char *end = nullptr;
    const long running = std::strtol(p, &end, 10);
    if (end == p || *end != '/' || running < 1) return cores;
    const long free = static_cast<long>(cores) - (running - 1);
    return free < 1 ? 1u : free > static_cast<long>(cores) ? cores : static_cast<unsigned>(free);
}

// The cores of cores free this moment (FreeCoresFromLoad of the kernel's
// count); all of them where the system does not say.
inline unsigned FreeCores(unsigned cores)
{
#if defined(__linux__)
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cores;
    char text[160];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return cores;
    text[got] = '\0';
    return FreeCoresFromLoad(text, cores);
#else
    return cores;
#endif
}

// The cores this process may run on: all of them, or fewer under an
// affinity mask; at least 1.
inline unsigned UsableCores()
{
    unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0)
        cores = static_cast<unsigned>(CPU_COUNT(&usable));
#endif
    return cores == 0 ? 1 : cores;
}

// Threads one task may use: KEL_THREADS when it holds a whole number from 1,
// else one per core this process may use ("free": those of them nothing
// else runs on); at most most either way: MaxWorkerThreads for a task that
// moves a page's memory, which more threads would not move faster, or
// MaxComputeThreads for a task bound by arithmetic (the projection search),
// which goes faster on every core it gets.
inline unsigned ThreadBudget(unsigned most = MaxWorkerThreads)
{
    unsigned threads = UsableCores();
    if (threads > most) threads = most;
    if (const char *text = std::getenv(ThreadsVariable)) {
        if (std::strcmp(text, FreeCoresValue) == 0) threads = FreeCores(threads);
        char *end = nullptr;
        const long wanted = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && wanted >= 1)
            threads = wanted > long(most) ? most : static_cast<unsigned>(wanted);
    }
    if (threads == 0) threads = 1;
    return threads > most ? most : threads;
}

// The threads a task that started on the free cores may grow to as other
// cores fall idle: under KEL_THREADS=free, one per core this process may use
// (at most most); otherwise 0, as a task with a set number of threads, or
// with every core from its start, has nothing to grow into.
inline unsigned GrowthBudget(unsigned most)
{
    const char *text = std::getenv(ThreadsVariable);
    if (text == nullptr || std::strcmp(text, FreeCoresValue) != 0) return 0;
    const unsigned cores = UsableCores();
    return cores > most ? most : cores;
}

// Threads for units of work: ThreadBudget(most), and no more than one per
// minUnitsPerThread units, where a thread's start costs more than its share
// saves. At least 1.
inline unsigned ThreadsFor(std::size_t units, std::size_t minUnitsPerThread, unsigned most = MaxWorkerThreads)
{
    unsigned threads = ThreadBudget(most);
    const std::size_t byWork = minUnitsPerThread > 0 ? units / minUnitsPerThread : units;
    if (threads > byWork) threads = static_cast<unsigned>(byWork);
    return threads == 0 ? 1 : threads;
}

// Runs work() on the calling thread and on up to threads - 1 helpers (at
// most MaxWorkerThreads in all). work must not throw.
template <typename Work>
void RunOnThreads(unsigned threads, const Work &work)
{
    struct Call {
        static void Run(void *work) { (*static_cast<const Work *>(work))(); }
    };
    if (threads > MaxWorkerThreads) threads = MaxWorkerThreads;
    PlatformThread helpers[MaxWorkerThreads];
    unsigned started = 0;
    for (unsigned i = 1; i < threads; ++i) {
        PlatformThread &helper = helpers[started];
        helper.entry = &Call::Run;
        helper.argument = const_cast<void *>(static_cast<const void *>(&work));
        if (!StartThread(&helper)) break;  // fewer helpers: the others share the units
        ++started;
    }
    work();
    for (unsigned i = 0; i < started; ++i) JoinThread(&helpers[i]);
}

// Calls work(worker, unit) for units 0 .. count - 1, handed out in order to
// the calling thread and threads - 1 helpers; worker (0 .. threads - 1)
// names the thread that runs the unit, so that it may use scratch of its
// own. Once a call returns false no further unit starts, and the answer is
// false. work must not throw.
template <typename Work>
bool ForEachUnitOfWorker(std::size_t count, unsigned threads, const Work &work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> workers{0};
    std::atomic<bool> stopped{false};
    RunOnThreads(threads, [&] {
        const unsigned worker = workers.fetch_add(1);
        for (;;) {
            const std::size_t unit = next.fetch_add(1);
            if (unit >= count || stopped.load()) return;
            if (!work(worker, unit)) stopped.store(true);
        }
    });
    return !stopped.load();
}

// ForEachUnitOfWorker for work(unit) that needs no scratch of its own.
template <typename Work>
bool ForEachUnit(std::size_t count, unsigned threads, const Work &work)
{
    return ForEachUnitOfWorker(count, threads, [&work](unsigned, std::size_t unit) { return work(unit); });
}

// Threads for the length of one task, on the stack of the task's function:
// the constructor starts up to threads - 1 helpers (as many as the system
// gives), ForEachUnit runs batches of units on them and on the calling
// thread, and the destructor stops and joins them, so no helper outlives
// the pool. Only the thread that made the pool may call ForEachUnit.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads) { StartHelpers(threads); }
    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (unsigned i = 0; i < started_; ++i) JoinThread(&helpers_[i].thread);
    }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Threads that may run units: the calling thread and the helpers that
    // started. Workers are numbered 0 (the calling thread) .. Workers() - 1.
    unsigned Workers() const { return started_ + 1; }

    // Calls work(worker, unit) for units 0 .. count - 1 and returns when all
    // are done (their writes visible to the caller). work must not throw.
    // With growTo above Workers(), the calling thread looks at the cores
    // between its units and, where some have fallen idle (at two looks in a
    // row), starts helpers on all but one of them, up to growTo threads in
    // all, which join this batch and stay for the pool's later ones: a task
    // started while every core was busy takes the cores the others leave.
    // Scratch kept by worker number must then be had for growTo workers:
    // the number may reach growTo - 1.
    template <typename Work>
    void ForEachUnit(std::size_t count, const Work &work, unsigned growTo = 0)
    {
        struct Call {
            static void Run(const void *work, unsigned worker, std::size_t unit)
            {
                (*static_cast<const Work *>(work))(worker, unit);
            }
        };
        const Batch batch = {count, &Call::Run, &work};
        {
            // A helper still inside the batch before (with no unit left) must
            // leave it before the counter is reset for this one.
            std::unique_lock<std::mutex> hold(lock_);
            idle_.wait(hold, [this] { return busy_ == 0; });
            batch_ = batch;
            next_.store(0);
            ++generation_;
        }
        if (started_ > 0) wake_.notify_all();
        if (growTo > Workers())
            TakeAndGrow(batch, growTo);
        else
            Take(batch, 0);
        std::unique_lock<std::mutex> hold(lock_);
        idle_.wait(hold, [this] { return busy_ == 0; });
    }

private:
    struct Batch {
        std::size_t count;
        void (*call)(const void *work, unsigned worker, std::size_t unit);
        const void *work;
    };
    struct Helper {
        WorkerPool *pool;
        unsigned worker;
        PlatformThread thread;
    };

    void Take(const Batch &batch, unsigned worker)
    {
        for (;;) {
            const std::size_t unit = next_.fetch_add(1);
            if (unit >= batch.count) return;
            batch.call(batch.work, worker, unit);
        }
    }

    // Starts helpers until threads run in all (at most MaxComputeThreads),
    // as many as the system gives.
    void StartHelpers(unsigned threads)
    {
        if (threads > MaxComputeThreads) threads = MaxComputeThreads;
        if (threads == 0) return;
        while (started_ < threads - 1) {
            Helper &helper = helpers_[started_];
            helper.pool = this;
            helper.worker = started_ + 1;
            helper.thread.entry = &WorkerPool::HelperLoop;
            helper.thread.argument = &helper;
            if (!StartThread(&helper.thread)) break;  // fewer helpers: the others share the units
            ++started_;
        }
    }

    // The calling thread's share of a batch that may grow: every few units
    // it counts the idle cores, and when at least two were idle at two looks
    // in a row, all but one of them get a helper each, while enough units
    // are left for them. The core left alone keeps a worker that is only
    // between two pages from finding its core taken (growing onto every idle
    // core made a batch of 50 pages 1.5 % longer; leaving one, 4 % shorter).
    void TakeAndGrow(const Batch &batch, unsigned growTo)
    {
        constexpr std::size_t UnitsBetweenLooks = 8;
        const unsigned cores = UsableCores();
        unsigned idleBefore = 0;
        for (std::size_t taken = 1;; ++taken) {
            const std::size_t unit = next_.fetch_add(1);
            if (unit >= batch.count) return;
            batch.call(batch.work, 0, unit);
            if (taken % UnitsBetweenLooks != 0 || Workers() >= growTo) continue;
            const unsigned idle = FreeCores(cores) - 1;  // the calling thread's core is not idle
            const unsigned both = idle < idleBefore ? idle : idleBefore;
            idleBefore = idle;
            const std::size_t left = batch.count - std::min(batch.count, next_.load());
            if (both < 2 || left < 2 * UnitsBetweenLooks) continue;
            StartHelpers(std::min(Workers() + both - 1, growTo));
            idleBefore = 0;
        }
    }

    static void HelperLoop(void *argument)
    {
        Helper *helper = static_cast<Helper *>(argument);
        WorkerPool &pool = *helper->pool;
        uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(pool.lock_);
        for (;;) {
            pool.wake_.wait(hold, [&] { return pool.stopping_ || pool.generation_ != seen; });
            if (pool.stopping_) return;
            seen = pool.generation_;
            const Batch batch = pool.batch_;
            ++pool.busy_;
            hold.unlock();
            pool.Take(batch, helper->worker);
            hold.lock();
            if (--pool.busy_ == 0) pool.idle_.notify_all();
        }
    }

    Helper helpers_[MaxComputeThreads];
    unsigned started_ = 0;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    Batch batch_ = {0, nullptr, nullptr};
    uint64_t generation_ = 0;
    unsigned busy_ = 0;  // helpers inside a batch
    bool stopping_ = false;
    std::atomic<std::size_t> next_{0};
};
