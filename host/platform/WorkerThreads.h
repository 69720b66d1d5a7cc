// WorkerThreads.h - sharing one piece of work among a few threads.
//   unsigned ThreadsFor(std::size_t units, std::size_t minUnitsPerThread)
//   void RunOnThreads(unsigned threads, Work work)
// Method: the caller splits its work into units that a shared counter hands
//   out; work() takes units until none is left. RunOnThreads runs work() on
//   the calling thread and on threads - 1 helpers, and returns when all have
//   returned. A helper that cannot be started (no memory, no threads left)
//   leaves its share to the others, so the work is always done, and done the
//   same whatever the number of threads that ran it.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

// At most this many threads work on one task: the pages handled here are a
// few tens of megabytes, which more threads would not move any faster.
constexpr unsigned MaxWorkerThreads = 8;

// Threads for units of work: one per core up to MaxWorkerThreads, and no
// more than one per minUnitsPerThread units, where a thread's start costs
// more than its share saves. At least 1.
inline unsigned ThreadsFor(std::size_t units, std::size_t minUnitsPerThread)
{
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    if (threads > MaxWorkerThreads) threads = MaxWorkerThreads;
    const std::size_t byWork = minUnitsPerThread > 0 ? units / minUnitsPerThread : units;
    if (threads > byWork) threads = static_cast<unsigned>(byWork);
    return threads == 0 ? 1 : threads;
}

// Runs work() on the calling thread and on up to threads - 1 helpers.
// work must not throw.
template <typename Work>
void RunOnThreads(unsigned threads, const Work &work)
{
    std::vector<std::thread> helpers;
    try {
        if (threads > 1) helpers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&work] { work(); });
    } catch (const std::exception &) {
        // fewer helpers: the units are shared among those that started
    }
    work();
    for (std::thread &helper : helpers) helper.join();
}
