#pragma once

#include "Core/Store/VersionRecord.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"
#include "Features/Library/CatalogEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class EPUBImporter;

// The application's import jobs: EPUB files, catalogue downloads and re-imports, and the removal of versions.
// Lives on the main thread; each job's work runs on a worker thread and reports back to the main thread.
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
        // The catalogue entry of a download job.
        std::optional<CatalogEntry> entry;
        // Set by cancel(); the job's download and import look at it.
        std::shared_ptr<std::atomic_bool> cancellation;
        // The files handed over together (one importFiles() call): their duplicates share one row.
        std::optional<QUuid> batch;
        // The row of a batch's duplicates: one line per file.
        QStringList details;
        bool duplicates = false;
    };

    // Called from worker threads with a fraction from 0 to 1 and a short text.
    using Progress = std::function<void(double fraction, const QString& message)>;
    // Imports one file on a worker thread and gives the installed version's id. `cancelled` turns true when
    // the job is cancelled or the center is going away; work that can stop early should look at it.
    using ImportWork = std::function<Result<QString>(
        const QString& path, const Progress& progress, const std::atomic_bool& cancelled)>;

    // How long a finished job stays in the list.
    static constexpr int kDismissDelayMs = 3000;
    // The file type the file chooser accepts, and its filter (the extension in either letter case).
    static const QString& epubType();
    static const QString& epubFileFilter();

    // `work` replaces the EPUB importer of file imports, for tests.
    ImportCenter(
        std::shared_ptr<AppDatabase> database, AppPaths paths, ImportWork work = {}, QObject* parent = nullptr);
    // Cancels running work and waits for it.
    ~ImportCenter() override;

    // One job per path whose extension is "epub" in any letter case, named by the file name; other paths are
    // skipped without a message. Returns at once. Files among them that are installed already end in one row
    // ("15 files are already installed") with one line per file in its details.
    void importFiles(const QStringList& paths);
    // Downloads and imports the entry; absent while a job of the entry runs or when it is installed already.
    std::optional<QUuid> download(const CatalogEntry& entry);
    // Imports the version's stored EPUB, or the file given, again under its own id and values.
    QUuid reimport(const VersionRecord& version, const std::optional<QString>& file = std::nullopt);
    // Starts a failed or cancelled catalogue job again as a new job; file jobs are left alone.
    void retry(const QUuid& id);
    // Stops the job's work at its next check and marks it cancelled; it stays listed.
    void cancel(const QUuid& id);
    // Takes the job out of the list; its work goes on.
    void dismiss(const QUuid& id);
    // Deletes the version and its stored EPUB (only a file directly inside epubs/).
    void remove(const VersionRecord& version);
    // Cancels every running job and waits until its work has ended; a cancelled import saves nothing. Later
    // files and downloads are refused. Called when the application quits.
    void cancelAllAndWait();
    // The same without waiting: quitting calls it first, so nothing else waits behind an import's save.
    void cancelAll();

    const QList<Job>& jobs() const { return m_jobs; }
    // The jobs the progress card shows: all but the finished ones.
    QList<Job> visibleJobs() const;
    // The newest job of the catalogue entry.
    std::optional<Job> job(const QString& entryId) const;
    bool hasRunningJobs() const;
    int libraryRevision() const { return m_libraryRevision; }
    const std::optional<QString>& lastChangedVersionId() const { return m_lastChangedVersionId; }
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    const AppPaths& paths() const { return m_paths; }

    // How long a finished job stays listed; tests shorten it.
    void setRemovalDelay(std::chrono::milliseconds delay) { m_removalDelay = delay; }
    // How long a download may go without data; tests shorten it.
    void setDownloadIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }

    // Deletes the downloads ("Verdanth-<UUID>.epub") in the folder that no running job holds, left by a process
    // that was killed; gives how many.
    static int removeAbandonedDownloads(const QString& temporaryFolder);

    // The real import of one EPUB file into the library.
    static ImportWork epubImporterWork(std::shared_ptr<AppDatabase> database, AppPaths paths);

Q_SIGNALS:
    void jobsChanged();
    void libraryRevisionChanged(int revision);
    void lastChangedVersionIdChanged();

private:
    using Work = std::function<Result<QString>(const Progress& progress, const std::atomic_bool& cancelled)>;

    QUuid start(const QString& name, const std::optional<CatalogEntry>& entry, Work work,
        const std::optional<QUuid>& batch = std::nullopt);
    // Folds a failed duplicate of a batch into the batch's row; false when it is the batch's first.
    bool foldDuplicate(const QUuid& id, const QString& name, const QString& message);
    // Changes a running or done job; failed and cancelled jobs stay as they are.
    void update(const QUuid& id, const std::function<void(Job&)>& change);
    void finish(const QUuid& id, const QString& name, const Result<QString>& result);
    void versionChanged(const QString& versionId);
    Result<QString> downloadWork(const CatalogEntry& entry, const Progress& progress, const std::atomic_bool& cancelled,
        std::chrono::milliseconds idleTimeout) const;

    std::shared_ptr<AppDatabase> m_database;
    AppPaths m_paths;
    // One importer for every job: it holds the ids of running imports, so two imports never take the same id.
    std::shared_ptr<const EPUBImporter> m_importer;
    ImportWork m_work;
    QList<Job> m_jobs;
    // The cancellation of every job whose work has not ended, listed or not.
    QHash<QUuid, std::shared_ptr<std::atomic_bool>> m_running;
    int m_libraryRevision = 0;
    std::optional<QString> m_lastChangedVersionId;
    std::chrono::milliseconds m_removalDelay { kDismissDelayMs };
    std::chrono::milliseconds m_idleTimeout;
    bool m_stopped = false;
    QThreadPool m_pool;
};
