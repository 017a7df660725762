#include "Core/EPUB/WorkerPool.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Outlives the call to run(): a helper the pool starts only later still finds it, sees that the group is closed
// and leaves without touching the caller's work.
struct Group
{
    std::mutex lock;
    std::condition_variable idle;
    const std::function<void()>* work = nullptr;
    int running = 0;
    bool closed = false;
};

class Helper : public QRunnable
{
public:
    explicit Helper(std::shared_ptr<Group> group)
        : m_group(std::move(group))
    {
    }

    void run() override
    {
        {
            std::lock_guard guard(m_group->lock);
            if (m_group->closed)
                return;
            ++m_group->running;
        }
        (*m_group->work)();
        std::lock_guard guard(m_group->lock);
        if (--m_group->running == 0)
            m_group->idle.notify_all();
    }

private:
    std::shared_ptr<Group> m_group;
};

} // namespace

int WorkerPool::idealConcurrency()
{
    return std::max(1, QThread::idealThreadCount());
}

void WorkerPool::run(int helpers, const std::function<void()>& work)
{
    if (helpers <= 0) {
        work();
        return;
    }
    auto group = std::make_shared<Group>();
    group->work = &work;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int i = 0; i < helpers; ++i)
        pool->start(new Helper(group));
    work();
    std::unique_lock guard(group->lock);
    group->closed = true;
    group->idle.wait(guard, [&] { return group->running == 0; });
}
