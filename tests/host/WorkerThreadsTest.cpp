// The thread helpers: every unit runs once, on a worker that names its own
// thread; a stop ends the handing out; a pool runs batch after batch and
// leaves no thread behind; the budget follows KEL_THREADS.
#include "host/platform/WorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ProcessThreads.h"

TEST(WorkerThreads, EveryUnitRunsOnceOnItsOwnWorker)
{
    for (unsigned threads : {1u, 2u, 3u, MaxWorkerThreads, MaxWorkerThreads + 5}) {
        const std::size_t count = 1000;
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::atomic<std::thread::id>> owner(MaxWorkerThreads);
        std::atomic<bool> sharedWorker{false}, workerOutOfRange{false};
        const bool done = ForEachUnitOfWorker(count, threads, [&](unsigned worker, std::size_t unit) {
            if (worker >= threads || worker >= MaxWorkerThreads) {
                workerOutOfRange = true;
                return true;
            }
            std::thread::id none;
            const std::thread::id me = std::this_thread::get_id();
            if (!owner[worker].compare_exchange_strong(none, me) && none != me) sharedWorker = true;
            ++runs[unit];
            return true;
        });
        EXPECT_TRUE(done);
        EXPECT_FALSE(workerOutOfRange) << threads;
        EXPECT_FALSE(sharedWorker) << threads;  // a worker's scratch is its thread's alone
        for (std::size_t n = 0; n < count; ++n) ASSERT_EQ(1, runs[n].load()) << threads << " threads, unit " << n;
    }
}

TEST(WorkerThreads, AFalseAnswerStopsTheUnitsStillToCome)
{
    std::atomic<int> started{0};
    const bool done = ForEachUnit(10000, 4, [&](std::size_t unit) {
        ++started;
        return unit != 3;
    });
    EXPECT_FALSE(done);
    EXPECT_LT(started.load(), 10000);
}

TEST(WorkerThreads, BudgetFollowsTheVariable)
{
    struct Case { const char *value; unsigned threads; };
    const unsigned cores = [] {
        unsetenv(ThreadsVariable);
        return ThreadBudget();
    }();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, MaxWorkerThreads);
    const Case cases[] = {{"1", 1}, {"3", 3}, {"100", MaxWorkerThreads}, {"0", cores}, {"-2", cores},
                          {"two", cores}, {"2x", cores}, {"", cores}};
    for (const Case &c : cases) {
        setenv(ThreadsVariable, c.value, 1);
        EXPECT_EQ(c.threads, ThreadBudget()) << '"' << c.value << '"';
    }
    // a task bound by arithmetic takes every core, up to its own limit, and
    // may be given more than MaxWorkerThreads
    unsetenv(ThreadsVariable);
    const unsigned allCores = ThreadBudget(MaxComputeThreads);
    EXPECT_LE(allCores, MaxComputeThreads);
    EXPECT_EQ(cores, std::min(allCores, MaxWorkerThreads)) << "the same cores, each limit its own";
    setenv(ThreadsVariable, "12", 1);
    EXPECT_EQ(12u, ThreadBudget(MaxComputeThreads));
    setenv(ThreadsVariable, "100", 1);
    EXPECT_EQ(MaxComputeThreads, ThreadBudget(MaxComputeThreads));
    setenv(ThreadsVariable, "1", 1);
    EXPECT_EQ(1u, ThreadBudget(MaxComputeThreads));
    EXPECT_EQ(1u, ThreadsFor(1000000, 1, MaxComputeThreads));
    // "free": the cores nothing else runs on, at least one
    setenv(ThreadsVariable, FreeCoresValue, 1);
    EXPECT_GE(ThreadBudget(), 1u);
    EXPECT_LE(ThreadBudget(), cores);
    unsetenv(ThreadsVariable);
}

TEST(WorkerThreads, FreeCoresAreThoseNothingElseRunsOn)
{
    struct Case { const char *loadavg; unsigned cores, free; };
    const Case cases[] = {
        {"0.50 0.40 0.30 1/512 12345\n", 8, 8},   // only the caller runs
        {"0.50 0.40 0.30 3/512 12345\n", 8, 6},
        {"15.0 9.00 4.00 16/900 777\n", 15, 1},   // a batch's fifteen workers
        {"15.0 9.00 4.00 40/900 777\n", 15, 1},   // more than the cores: still one
        {"1.00 1.00 1.00 4/90 1\n", 15, 12},      // the last three of a batch
        {"", 8, 8}, {"garbage", 8, 8}, {"1 2 3 x/9 1", 8, 8}, {"1 2 3 0/9 1", 8, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(c.free, FreeCoresFromLoad(c.loadavg, c.cores)) << '"' << c.loadavg << '"';
}

// A pool allowed to grow: it starts with one thread and takes idle cores
// between the calling thread's units, up to the number allowed. Each unit
// still runs once, on a worker numbered below that number, the batches
// after a growth run on the grown pool, and every helper ends with it.
TEST(WorkerPool, GrowsOntoIdleCoresAndStillRunsEachUnitOnce)
{
    const int before = testsupport::ProcessThreads();
    for (unsigned growTo : {2u, 4u, MaxComputeThreads, MaxComputeThreads + 4}) {
        {
            WorkerPool pool(1);
            std::vector<int> runs;
            for (int batch = 0; batch < 12; ++batch) {
                const std::size_t count = static_cast<std::size_t>(batch % 4 == 0 ? 3 : 400);
                runs.assign(count, 0);
                std::atomic<bool> badWorker{false};
                pool.ForEachUnit(count, [&](unsigned worker, std::size_t unit) {
                    if (worker >= std::min(growTo, MaxComputeThreads)) badWorker = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));  // time to look at the cores
                    runs[unit] += 1 + batch;
                }, growTo);
                ASSERT_FALSE(badWorker) << "growing to " << growTo << ", batch " << batch;
                for (std::size_t n = 0; n < count; ++n)
                    ASSERT_EQ(1 + batch, runs[n]) << "growing to " << growTo << ", batch " << batch << ", unit " << n;
            }
            ASSERT_LE(pool.Workers(), std::min(growTo, MaxComputeThreads));
        }
        EXPECT_EQ(before, testsupport::ProcessThreads()) << "growing to " << growTo;
    }
}

// Batches of every size one after another on one pool: each unit of each
// batch runs once, on a worker the pool numbers, and its plain writes are
// seen by the caller when the batch returns; the pool's helpers end with it.
TEST(WorkerPool, RunsBatchAfterBatchAndEndsItsThreads)
{
    const int before = testsupport::ProcessThreads();
    for (unsigned threads : {1u, 2u, 3u, 8u, MaxComputeThreads, MaxComputeThreads + 4}) {
        {
            WorkerPool pool(threads);
            ASSERT_GE(pool.Workers(), 1u);
            ASSERT_LE(pool.Workers(), std::min(threads, MaxComputeThreads));
            std::vector<int> runs;
            for (int batch = 0; batch < 200; ++batch) {
                const std::size_t count = static_cast<std::size_t>(batch % 7 == 0 ? 0 : (batch * 37) % 500);
                runs.assign(count, 0);
                std::atomic<bool> badWorker{false};
                pool.ForEachUnit(count, [&](unsigned worker, std::size_t unit) {
                    if (worker >= pool.Workers()) badWorker = true;
                    runs[unit] += 1 + batch;  // plain writes, each unit its own
                });
                ASSERT_FALSE(badWorker) << threads << " threads, batch " << batch;
                for (std::size_t n = 0; n < count; ++n)
                    ASSERT_EQ(1 + batch, runs[n]) << threads << " threads, batch " << batch << ", unit " << n;
            }
        }
        EXPECT_EQ(before, testsupport::ProcessThreads()) << threads << " threads";
    }
}
