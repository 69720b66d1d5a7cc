// WorkerThreads.h - sharing one piece of work among a few threads.
//   unsigned ThreadsFor(std::size_t units, std::size_t minUnitsPerThread)
//   void RunOnThreads(unsigned threads, Work work)
//   unsigned ThreadBudget()
//   bool ForEachUnit(std::size_t count, unsigned threads, Work work)
//   bool ForEachUnitOfWorker(std::size_t count, unsigned threads, Work work)
// Method: the caller splits its work into units that a shared counter hands
//   out; work() takes units until none is left. RunOnThreads runs work() on
//   the calling thread and on threads - 1 helpers (the platform's own
//   threads, PlatformThreads.h), and returns when all have returned: no
//   helper outlives the call. A helper that cannot be started (no memory,
//   no threads left) leaves its share to the others, so the work is always
//   done, and done the same whatever the number of threads that ran it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "host/platform/PlatformThreads.h"

#if defined(__linux__)
#include <sched.h>
#endif

// At most this many threads work on one task: the pages handled here are a
// few tens of megabytes, which more threads would not move any faster.
constexpr unsigned MaxWorkerThreads = 8;

// Environment variable: the threads one task may use (1 for a process that
// is to stay on one core). Unset: one per core.
constexpr const char *ThreadsVariable = "KEL_THREADS";

// Threads one task may use: KEL_THREADS when it holds a whole number from 1,
// else one per core this process may use; at most MaxWorkerThreads.
inline unsigned ThreadBudget()
{
    unsigned threads = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t usable;  // the cores this process may run on, which may be fewer
    if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0)
        threads = static_cast<unsigned>(CPU_COUNT(&usable));
#endif
    if (const char *text = std::getenv(ThreadsVariable)) {
        char *end = nullptr;
        const long wanted = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && wanted >= 1)
            threads = wanted > long(MaxWorkerThreads) ? MaxWorkerThreads : static_cast<unsigned>(wanted);
    }
    if (threads == 0) threads = 1;
    return threads > MaxWorkerThreads ? MaxWorkerThreads : threads;
}

// Threads for units of work: ThreadBudget(), and no more than one per
// minUnitsPerThread units, where a thread's start costs more than its share
// saves. At least 1.
inline unsigned ThreadsFor(std::size_t units, std::size_t minUnitsPerThread)
{
    unsigned threads = ThreadBudget();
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
