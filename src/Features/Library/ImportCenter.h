#pragma once

#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppDatabase;

// The application's import jobs. Lives on the main thread; each job's work runs on a worker thread and
// reports back to the main thread.
class ImportCenter : public QObject
{
    Q_OBJECT
public:
    struct Job
    {
        enum class State { Running, Done, Failed, Cancelled };
        QUuid id;
        QString name;
        double progress = 0;
        QString message = QStringLiteral("Waiting…");
        State state = State::Running;
        std::optional<QString> versionId;
    };

    // Called from worker threads with a fraction from 0 to 1 and a short text.
    using Progress = std::function<void(double fraction, const QString& message)>;
    // Imports one file on a worker thread and gives the installed version's id. `cancelled` turns true when
    // the center is going away; work that can stop early should look at it.
    using ImportWork = std::function<Result<QString>(
        const QString& path, const Progress& progress, const std::atomic_bool& cancelled)>;

    // How long a finished job stays in the list.
    static constexpr int kDismissDelayMs = 3000;

    // `work` replaces the EPUB importer, for tests.
    ImportCenter(
        std::shared_ptr<AppDatabase> database, AppPaths paths, ImportWork work = {}, QObject* parent = nullptr);
    // Cancels running work and waits for it.
    ~ImportCenter() override;

    // One job per path whose extension is "epub" in any letter case, named by the file name; other paths are
    // skipped without a message. Returns at once.
    void importFiles(const QStringList& paths);
    // Takes the job out of the list; its work goes on.
    void dismiss(const QUuid& id);
    // Cancels every running job and waits until its work has ended; a cancelled import saves nothing. Later
    // files are refused. Called when the application quits.
    void cancelAllAndWait();

    const QList<Job>& jobs() const { return m_jobs; }
    bool hasRunningJobs() const;
    int libraryRevision() const { return m_libraryRevision; }
    const std::optional<QString>& lastChangedVersionId() const { return m_lastChangedVersionId; }
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    const AppPaths& paths() const { return m_paths; }

    // The real import of one EPUB file into the library.
    static ImportWork epubImporterWork(std::shared_ptr<AppDatabase> database, AppPaths paths);

Q_SIGNALS:
    void jobsChanged();
    void libraryRevisionChanged(int revision);
    void lastChangedVersionIdChanged();

private:
    QUuid start(const QString& name, const QString& path);
    // Changes a running or done job; failed and cancelled jobs stay as they are.
    void update(const QUuid& id, const std::function<void(Job&)>& change);
    void finish(const QUuid& id, const QString& name, const Result<QString>& result);

    std::shared_ptr<AppDatabase> m_database;
    AppPaths m_paths;
    ImportWork m_work;
    QList<Job> m_jobs;
    int m_libraryRevision = 0;
    std::optional<QString> m_lastChangedVersionId;
    std::atomic_bool m_cancelled = false;
    bool m_stopped = false;
    QThreadPool m_pool;
};
