#include "Features/Settings/BackupRunner.h"

#include <QMetaObject>

#include <mutex>

// What the worker and the main thread share about the running work.
struct BackupRunner::Shared
{
    std::atomic_bool cancelled = false;
    std::mutex mutex;
    double latest = 0;
    // A progress call waits in the main thread's queue; later reports only replace its value.
    bool queued = false;
};

BackupRunner::BackupRunner(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
}

BackupRunner::~BackupRunner()
{
    stopAndWait();
}

bool BackupRunner::start(Kind kind, Work work, Done done)
{
    if (m_running || m_stopped)
        return false;
    m_running = kind;
    m_progress = 0;
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    Q_EMIT runningChanged();
    Q_EMIT progressChanged(0);

    // Queued calls run on the main thread in order and are dropped when the runner is destroyed, whose destructor
    // waits for the worker first; so `this` outlives every call below.
    BackupZip::Observer observer;
    observer.cancelled = &shared->cancelled;
    observer.progress = [this, shared](double fraction) {
        {
            std::lock_guard lock(shared->mutex);
            shared->latest = fraction;
            if (std::exchange(shared->queued, true))
                return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, shared] {
                double fraction = 0;
                {
                    std::lock_guard lock(shared->mutex);
                    fraction = shared->latest;
                    shared->queued = false;
                }
                if (m_shared != shared)
                    return;
                m_progress = fraction;
                Q_EMIT progressChanged(fraction);
            },
            Qt::QueuedConnection);
    };
    m_pool.start([this, shared, observer, work = std::move(work), done = std::move(done)] {
        const Status status = work(observer);
        QMetaObject::invokeMethod(
            this,
            [this, shared, status, done] {
                if (m_shared != shared)
                    return;
                m_shared.reset();
                m_running.reset();
                Q_EMIT runningChanged();
                if (done)
                    done(status);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void BackupRunner::cancel()
{
    if (m_shared)
        m_shared->cancelled = true;
}

void BackupRunner::stopAndWait()
{
    m_stopped = true;
    cancel();
    m_pool.waitForDone();
    // The outcome of work stopped by a quit is not shown anywhere.
    m_shared.reset();
    m_running.reset();
}
