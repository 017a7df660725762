/*
 * Checks that WorkerPool::run executes a shared work loop to the end, with the pool free or fully
 * occupied. The callbacks claim items through an atomic counter, so several threads can run the
 * same one.
 */
#include "Core/EPUB/WorkerPool.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

TEST(WorkerPool, EveryItemIsDoneOnceAcrossThreads)
{
    std::atomic<int> next { 0 };
    std::vector<std::atomic<int>> done(2000);
    WorkerPool::run(7, [&] {
        for (int i; (i = next.fetch_add(1)) < int(done.size());)
            ++done[size_t(i)];
    });
    for (const auto& count : done)
        ASSERT_EQ(count.load(), 1);
}

TEST(WorkerPool, BusyPoolDoesNotHoldTheCallerUp)
{
    // Every thread of the shared pool is blocked: the caller alone must get through the work.
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore release;
    QSemaphore blocked;
    const int size = pool->maxThreadCount();
    for (int i = 0; i < size; ++i) {
        pool->start([&] {
            blocked.release();
            release.acquire();
        });
    }
    // Waits until each pool thread is held inside a task; only then is the plain int counter
    // touched by the caller alone.
    blocked.acquire(size);
    std::atomic<int> next { 0 };
    int doneByCaller = 0;
    WorkerPool::run(size, [&] {
        while (next.fetch_add(1) < 100)
            ++doneByCaller;
    });
    EXPECT_EQ(doneByCaller, 100);
    // Must precede waitForDone, which would otherwise wait forever.
    release.release(size);
    pool->waitForDone();
}
