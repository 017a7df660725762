/*
 * Runs a loop over numbered items on the calling thread and on pool threads that are free right
 * now. Workers draw item numbers from one atomic counter, so a fast worker simply takes more of
 * them. The caller works too, then waits until a second counter, guarded by the mutex, equals the
 * item count. Both counters live on the heap because a helper may look for work after the caller
 * has returned.
 */
#include "Core/Support/SharedWork.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace SharedWork {

std::size_t helpers()
{
    // For example 8 threads give 8 / 2 - 1 = 3, 4 give 1, and 3 or fewer give 0.
    static const std::size_t count = std::size_t(std::clamp(QThread::idealThreadCount() / 2 - 1, 0, 3));
    return count;
}

void forEach(std::size_t count, std::size_t helpers, const std::function<void(std::size_t, std::size_t)>& work)
{
    struct Shared
    {
        std::atomic<std::size_t> next { 0 };
        std::mutex mutex;
        std::condition_variable allDone;
        std::size_t done = 0;
    };
    const auto shared = std::make_shared<Shared>();
    // Called only for an item taken, so never after this function has returned.
    const std::function<void(std::size_t, std::size_t)> doItem = [&](std::size_t worker, std::size_t item) {
        work(worker, item);
        const std::lock_guard lock(shared->mutex);
        if (++shared->done == count)
            shared->allDone.notify_all();
    };
    auto run = [shared, count, item = &doItem](std::size_t worker) {
        for (std::size_t taken = shared->next.fetch_add(1); taken < count; taken = shared->next.fetch_add(1))
            (*item)(worker, taken);
    };
    // Worker 0 needs an item as well, so 3 items start at most 2 helpers, whatever `helpers`
    // allows.
    for (std::size_t helper = 1; helper <= helpers && helper < count; ++helper) {
        if (!QThreadPool::globalInstance()->tryStart([run, helper] { run(helper); }))
            break;
    }
    run(0);
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == count; });
}

} // namespace SharedWork
