#pragma once

#include "Core/Backup/BackupZip.h"
#include "Core/Support/Result.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Runs one backup or restore at a time on a worker thread for the whole application, so the windows stay
// responsive, and reports its progress on the main thread. It belongs to the application, not to a pane: a
// settings window closed meanwhile changes nothing, and quitting cancels the work and waits for it.
class BackupRunner : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Backup, Restore };
    // Runs on the worker thread; it looks at the observer's flag and reports through it.
    using Work = std::function<Status(const BackupZip::Observer& observer)>;
    // Called on the main thread with the outcome, unless the runner is going away.
    using Done = std::function<void(const Status& status)>;

    explicit BackupRunner(QObject* parent = nullptr);
    // Cancels running work and waits for it.
    ~BackupRunner() override;

    // False (and nothing starts) while another runs or after stop().
    bool start(Kind kind, Work work, Done done);
    const std::optional<Kind>& running() const { return m_running; }
    // From 0 to 1, of the running work.
    double progress() const { return m_progress; }

    // Asks running work to stop at its next check; its outcome is still delivered.
    void cancel();
    // Stops for good: cancels, waits until the work has ended and drops its outcome. Called when quitting.
    void stopAndWait();

Q_SIGNALS:
    void runningChanged();
    void progressChanged(double fraction);

private:
    struct Shared;

    std::optional<Kind> m_running;
    double m_progress = 0;
    std::shared_ptr<Shared> m_shared;
    bool m_stopped = false;
    QThreadPool m_pool;
};
