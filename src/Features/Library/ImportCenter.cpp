/*
 * Runs imports, downloads and re-imports on a thread pool and keeps the list of jobs to show.
 * importFiles, download and reimport all go through start, which lists a Job and hands its work to
 * m_pool. Workers do not touch m_jobs or m_running: their reports and results come back as queued
 * calls that end in update and finish. Each job shares an atomic flag with its worker, and setting
 * it asks the work to stop. A successful import or removal is announced through versionChanged,
 * and after cancelAll no new job starts.
 */
#include "Features/Library/ImportCenter.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBError.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/StoredEpubPath.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/WorkLock.h"
#include "Core/Support/LocalFileName.h"
#include "Features/Library/Downloader.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <mutex>

namespace {

// Jobs run side by side without a queue; this only bounds threads a runaway caller could start.
constexpr int kMaxConcurrentJobs = 64;

// A cancelled download is known by its code, a cancelled import by its text, so both are compared.
// downloadWork relies on the text as well when it finds the flag set between its two stages.
bool isCancellation(const Error& error)
{
    return error.code == DownloadError::kCancelled || error.message == EPUBError::cancelled().description();
}

// Must match the names that TemporaryDownload::create builds, uppercase hex digits included, or
// the sweep would pass over abandoned files. The anchors keep it from matching a longer name that
// merely contains one.
const QRegularExpression& downloadName()
{
    static const QRegularExpression name(
        QStringLiteral("^Verdanth-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.epub$"));
    return name;
}

// A download's file in the temporary folder, held while the job runs and deleted when it ends, however it ended.
// The lock tells a start after a kill that the file is abandoned.
class TemporaryDownload
{
public:
    static Result<TemporaryDownload> create(const QString& folder)
    {
        // The random UUID keeps parallel downloads apart, and toUpper is needed because
        // downloadName accepts only A to F.
        auto held = WorkLock::createFile(QDir(folder).filePath(QStringLiteral("Verdanth-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".epub")));
        if (!held)
            return fail(Error { held.error().message, DownloadError::kFile });
        return TemporaryDownload(std::move(held).value());
    }
    TemporaryDownload(TemporaryDownload&&) = default;
    ~TemporaryDownload()
    {
        // Deleted while still held, so no sweep finds it unlocked.
        if (!m_lock.path().isEmpty())
            QFile::remove(m_lock.path());
    }
    const QString& path() const { return m_lock.path(); }

private:
    explicit TemporaryDownload(WorkLock lock)
        : m_lock(std::move(lock))
    {
    }
    // Members are destroyed after the destructor's body has run, which keeps the lock held during
    // the deletion.
    WorkLock m_lock;
};

} // namespace

const QString& ImportCenter::epubType()
{
    static const QString type = QStringLiteral("application/epub+zip");
    return type;
}

const QString& ImportCenter::epubFileFilter()
{
    static const QString filter = QStringLiteral("EPUB files (*.epub *.EPUB)");
    return filter;
}

// The importer is built from the members, since the parameters have already been moved from.
ImportCenter::ImportCenter(std::shared_ptr<AppDatabase> database, AppPaths paths, ImportWork work, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_paths(std::move(paths))
    , m_importer(std::make_shared<const EPUBImporter>(m_database, m_paths, Canon::shared()))
    , m_idleTimeout(Downloader::kIdleTimeoutMs)
{
    // A given work replaces only what importFiles runs; downloadWork and reimport use m_importer
    // directly. The default captures the shared importer and not `this`.
    m_work = work ? std::move(work)
                  : [importer = m_importer](const QString& path, const Progress& progress,
                        const std::atomic_bool& cancelled) -> Result<QString> {
        auto imported = importer->importEPUB(path, EPUBImporter::Options(), progress, &cancelled);
        if (!imported)
            return fail(imported.error());
        return imported->version.id;
    };
    m_pool.setMaxThreadCount(kMaxConcurrentJobs);
}

// Raises all flags before waiting, so the jobs wind down together and not one after another.
// Workers hold `this`, so none may be left when the members go.
ImportCenter::~ImportCenter()
{
    for (const auto& cancellation : std::as_const(m_running))
        *cancellation = true;
    m_pool.waitForDone();
}

// Blocks the calling thread until the workers have ended. Their results are queued calls, so
// finish runs for them only once events are processed again.
void ImportCenter::cancelAllAndWait()
{
    cancelAll();
    m_pool.waitForDone();
}

// Rows turn Cancelled at once, without waiting for the workers. When their results arrive later,
// update leaves these rows as they are.
void ImportCenter::cancelAll()
{
    m_stopped = true;
    // m_running and not m_jobs, because a row may have been dismissed while its work still runs.
    for (const auto& cancellation : std::as_const(m_running))
        *cancellation = true;
    bool changed = false;
    for (Job& job : m_jobs) {
        if (job.state != Job::State::Running)
            continue;
        job.state = Job::State::Cancelled;
        job.message = EPUBError::cancelled().description();
        changed = true;
    }
    if (changed)
        Q_EMIT jobsChanged();
}

// Makes the same work as the constructor's default, without needing an ImportCenter. The returned
// function shares ownership of its importer, which lives as long as a copy of the function does.
ImportCenter::ImportWork ImportCenter::epubImporterWork(std::shared_ptr<AppDatabase> database, AppPaths paths)
{
    auto importer = std::make_shared<const EPUBImporter>(std::move(database), std::move(paths), Canon::shared());
    return [importer](
               const QString& path, const Progress& progress, const std::atomic_bool& cancelled) -> Result<QString> {
        auto imported = importer->importEPUB(path, EPUBImporter::Options(), progress, &cancelled);
        if (!imported)
            return fail(imported.error());
        return imported->version.id;
    };
}

void ImportCenter::importFiles(const QStringList& paths)
{
    if (m_stopped) {
        if (!paths.isEmpty())
            AppLog::info(QStringLiteral("Not importing while quitting: ")
                + LocalFileName::shown(paths.join(QStringLiteral(", "))));
        return;
    }
    // One id for all files of this call, by which foldDuplicate later gathers those already
    // installed into one row.
    const QUuid batch = QUuid::createUuid();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Other files are skipped without a job or a message; the case of the suffix does not
        // matter, so .EPUB passes.
        if (info.suffix().compare(QLatin1String("epub"), Qt::CaseInsensitive) != 0)
            continue;
        start(
            LocalFileName::shown(info.fileName()), std::nullopt,
            [work = m_work, path](const Progress& progress, const std::atomic_bool& cancelled) {
                return work(path, progress, cancelled);
            },
            batch);
    }
}

// Starts nothing and returns no id when the center is stopped, the entry is already being
// downloaded, or its version is installed. A failed or cancelled earlier attempt does not stand in
// the way.
std::optional<QUuid> ImportCenter::download(const CatalogEntry& entry)
{
    if (m_stopped)
        return std::nullopt;
    for (const Job& job : std::as_const(m_jobs)) {
        if (job.entry && job.entry->id == entry.id && job.state == Job::State::Running)
            return std::nullopt;
    }
    // A failed read counts as not installed.
    if (auto installed = ScriptureRepository(m_database).version(entry.id); installed && installed->has_value())
        return std::nullopt;
    // No row of this entry is in the Running state here, so this drops the leftovers of earlier
    // attempts and keeps one row per entry.
    if (m_jobs.removeIf([&](const Job& job) { return job.entry && job.entry->id == entry.id; }) > 0)
        Q_EMIT jobsChanged();
    const auto idleTimeout = m_idleTimeout;
    // The entry is captured by value because the work outlives this call; retry, for one, passes a
    // local variable.
    return start(entry.abbrev + QStringLiteral(" — ") + entry.title, entry,
        [this, entry, idleTimeout](const Progress& progress, const std::atomic_bool& cancelled) {
            return downloadWork(entry, progress, cancelled, idleTimeout);
        });
}

// Downloads to a temporary file and imports it, as one job with one bar: the download covers 0 to
// 0.5, the import 0.5 to 1. The temporary file is a local object, so it is deleted on each way
// out, and the import must be over before this returns.
Result<QString> ImportCenter::downloadWork(const CatalogEntry& entry, const Progress& progress,
    const std::atomic_bool& cancelled, std::chrono::milliseconds idleTimeout) const
{
    // Runs on a worker thread: it reads only values fixed at construction.
    const QUrl url(entry.url, QUrl::StrictMode);
    // A relative address names no server, so it is reported like one that cannot be reached.
    if (!url.isValid() || url.isRelative())
        return fail(DownloadError::http(0));
    const auto temporary = TemporaryDownload::create(QDir::tempPath());
    if (!temporary)
        return fail(temporary.error());
    progress(0, QStringLiteral("Downloading…"));
    const Status downloaded = Downloader::download(
        url, temporary->path(),
        [&](double fraction) {
            // The download fills the first half of the job's bar, and the percent beside it says what the bar shows.
            const double done = fraction * 0.5;
            // Half of the file gives 0.5 * 0.5 = 0.25, shown as 25%.
            progress(done, QStringLiteral("Downloading %1%").arg(int(done * 100)));
        },
        &cancelled, int(idleTimeout.count()));
    if (!downloaded)
        return fail(downloaded.error());
    // The flag may be set after the last byte arrived, when the download itself still succeeds;
    // this keeps the import from starting.
    if (cancelled)
        return fail(Error { EPUBError::cancelled().description() });
    EPUBImporter::Options options;
    // The version takes the entry's id, and that is how download later finds the entry installed.
    options.versionId = entry.id;
    options.title = entry.title;
    options.abbrev = entry.abbrev;
    options.source = entry.source;
    options.sourceId = entry.id;
    options.license = entry.license;
    options.versificationScheme = entry.versificationScheme;
    // An import half done reports 0.5 + 0.5 * 0.5 = 0.75, so the bar goes on from where the
    // download left it.
    auto imported = m_importer->importEPUB(
        temporary->path(), options,
        [&](double fraction, const QString& message) { progress(0.5 + fraction * 0.5, message); }, &cancelled);
    if (!imported)
        return fail(imported.error());
    return imported->version.id;
}

// Returns how many files were deleted. The temporary folder is shared with other programs, so only
// regular files whose whole name fits the pattern are tried, and links are left out.
int ImportCenter::removeAbandonedDownloads(const QString& temporaryFolder)
{
    int removed = 0;
    const QDir folder(temporaryFolder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::NoSymLinks)) {
        if (!downloadName().match(name).hasMatch())
            continue;
        const QString path = folder.filePath(name);
        if (WorkLock::removeIfAbandoned(path, [&] { return QFile::remove(path); }))
            ++removed;
    }
    if (removed > 0)
        AppLog::info(QStringLiteral("Removed downloads left by interrupted imports: ") + QString::number(removed));
    return removed;
}

// Returns a null id once the center is stopped. The job carries no catalogue entry, so retry
// ignores it, and no batch, so a duplicate error is not folded into another row.
QUuid ImportCenter::reimport(const VersionRecord& version, const std::optional<QString>& file)
{
    if (m_stopped)
        return {};
    // The record and the optional file are copied into the work, since the references may be gone
    // when the worker runs.
    return start(QStringLiteral("Re-import ") + version.abbrev, std::nullopt,
        [importer = m_importer, version, file](
            const Progress& progress, const std::atomic_bool& cancelled) -> Result<QString> {
            auto imported = file ? importer->reimport(version, *file, progress, &cancelled)
                                 : importer->reimport(version, progress, &cancelled);
            if (!imported)
                return fail(imported.error());
            return imported->version.id;
        });
}

// Lists the job and announces it before the worker starts, so the first report finds its row.
// Returns the id by which cancel, retry and dismiss address the job.
QUuid ImportCenter::start(
    const QString& name, const std::optional<CatalogEntry>& entry, Work work, const std::optional<QUuid>& batch)
{
    Job job;
    job.id = QUuid::createUuid();
    job.name = name;
    job.entry = entry;
    job.batch = batch;
    job.cancellation = std::make_shared<std::atomic_bool>(false);
    m_jobs.append(job);
    // The list and this map share one flag. The map's entry stays until finish, so work whose row
    // was dismissed can still be stopped.
    m_running.insert(job.id, job.cancellation);
    Q_EMIT jobsChanged();

    const QUuid id = job.id;
    // Queued calls run on the main thread in the order they were made; Qt drops those still queued when the
    // center is destroyed, and the destructor waits for the workers, so `this` outlives every call here.
    // A parse reports many times a second; a batch of imports would flood the main thread with calls. While a
    // call waits in the queue, a later report of the same step replaces the waiting one; a new step is kept
    // behind it, so every step's last report is still shown.
    struct Pending
    {
        std::mutex mutex;
        QList<std::pair<double, QString>> reports;
        bool queued = false;
    };
    // Dropping digits and percent signs makes "Downloading 12%" and "Downloading 13%" the same
    // step, so the later replaces the earlier; "Downloading…" differs from them and is kept apart.
    const auto step = [](const QString& message) {
        QString kind = message;
        kind.removeIf([](QChar c) { return c.isDigit() || c == QLatin1Char('%'); });
        return kind;
    };
    auto pending = std::make_shared<Pending>();
    Progress progress = [this, id, pending, step](double fraction, const QString& message) {
        {
            std::lock_guard lock(pending->mutex);
            if (!pending->reports.isEmpty() && step(pending->reports.last().second) == step(message))
                pending->reports.last() = { fraction, message };
            else
                pending->reports.append({ fraction, message });
            // Only the report that finds no call waiting queues one; the others have left their
            // values in the list for it. The lock is released before the call is queued.
            if (std::exchange(pending->queued, true))
                return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, pending] {
                QList<std::pair<double, QString>> reports;
                {
                    std::lock_guard lock(pending->mutex);
                    // Taking the list and clearing the flag under one lock loses no report: one
                    // that comes later sees the flag cleared and queues its own call. The updates
                    // run outside the lock, so listeners of jobsChanged do not hold up the worker.
                    reports.swap(pending->reports);
                    pending->queued = false;
                }
                for (const auto& [fraction, message] : std::as_const(reports))
                    update(id, [&](Job& j) {
                        j.progress = fraction;
                        j.message = message;
                    });
            },
            Qt::QueuedConnection);
    };
    m_pool.start([this, id, name, progress, work = std::move(work), cancellation = job.cancellation] {
        Result<QString> result = work(progress, *cancellation);
        // Queued after the work has returned, so finish runs behind the progress calls queued
        // before it.
        QMetaObject::invokeMethod(
            this, [this, id, name, result] { finish(id, name, result); }, Qt::QueuedConnection);
    });
    return id;
}

// Settles a job once its work has returned: a cancellation, a duplicate that may join an existing
// row, another failure, or success. The row may already be gone or cancelled; update then changes
// nothing.
void ImportCenter::finish(const QUuid& id, const QString& name, const Result<QString>& result)
{
    const std::shared_ptr<std::atomic_bool> cancellation = m_running.take(id);
    if (!result) {
        if (isCancellation(result.error())) {
            update(id, [&](Job& j) {
                j.state = Job::State::Cancelled;
                j.message = QStringLiteral("Cancelled");
            });
            return;
        }
        AppLog::error(QStringLiteral("Import ") + name + QStringLiteral(": ") + result.error().message);
        // When the duplicate was folded, its own row no longer exists, so there is nothing left to
        // mark.
        if (result.error().code == EPUBImporter::kDuplicateError && foldDuplicate(id, name, result.error().message))
            return;
        update(id, [&](Job& j) {
            j.state = Job::State::Failed;
            j.message = result.error().message;
            // The first duplicate of a batch keeps its own row and is marked as the one that the
            // following ones join.
            if (result.error().code == EPUBImporter::kDuplicateError && j.batch) {
                j.duplicates = true;
                j.details = { name + QStringLiteral(": ") + j.message };
            }
        });
        return;
    }
    const QString versionId = *result;
    update(id, [&](Job& j) {
        j.state = Job::State::Done;
        j.progress = 1;
        j.message = QStringLiteral("Imported");
        j.versionId = versionId;
    });
    // Called whatever the row's state is: the version is in the library even if the user cancelled
    // too late.
    versionChanged(versionId);
    // A job cancelled too late to stop its import leaves the list at once.
    if (cancellation && *cancellation)
        dismiss(id);
    else
        QTimer::singleShot(m_removalDelay, this, [this, id] { dismiss(id); });
}

// Merges a duplicate into the row of an earlier one from the same batch. If a.epub and b.epub are
// both installed, the first to end gets false here and becomes the failed row; the second turns
// that row into "2 files are already installed" and gives up its own.
bool ImportCenter::foldDuplicate(const QUuid& id, const QString& name, const QString& message)
{
    const auto job = std::find_if(m_jobs.cbegin(), m_jobs.cend(), [&](const Job& j) { return j.id == id; });
    // A job that was dismissed or cancelled meanwhile, or that belongs to no batch, is not folded.
    if (job == m_jobs.cend() || !job->batch || job->state != Job::State::Running)
        return false;
    // Copied out first, because the non-const begin() below may detach the list and leave `job`
    // pointing into the old data.
    const QUuid batch = *job->batch;
    const auto row = std::find_if(m_jobs.begin(), m_jobs.end(),
        [&](const Job& j) { return j.duplicates && j.batch == batch && j.state == Job::State::Failed; });
    // Also the case when the earlier row was dismissed; this duplicate then starts a new one.
    if (row == m_jobs.end())
        return false;
    row->details.append(name + QStringLiteral(": ") + message);
    // Listed by name, as a file manager lists them, not in the order their imports happened to end.
    QCollator collator;
    // Compares runs of digits as numbers, so "2.epub" comes before "10.epub".
    collator.setNumericMode(true);
    std::sort(row->details.begin(), row->details.end(), collator);
    row->name = QStringLiteral("%1 files are already installed").arg(row->details.size());
    QStringList names;
    for (const QString& line : std::as_const(row->details))
        names.append(line.left(line.lastIndexOf(QStringLiteral(": "))));
    row->message = names.join(QStringLiteral(", "));
    // Removing an element invalidates `row`, so this must come after the last use of it.
    m_jobs.removeIf([&](const Job& j) { return j.id == id; });
    Q_EMIT jobsChanged();
    return true;
}

void ImportCenter::versionChanged(const QString& versionId)
{
    if (m_lastChangedVersionId != versionId) {
        m_lastChangedVersionId = versionId;
        Q_EMIT lastChangedVersionIdChanged();
    }
    // Grows on each change, even when the id is the same as before, so importing one version twice
    // in a row still notifies listeners.
    ++m_libraryRevision;
    Q_EMIT libraryRevisionChanged(m_libraryRevision);
}

// Applies a change to the job with this id and announces it; an unknown id does nothing.
void ImportCenter::update(const QUuid& id, const std::function<void(Job&)>& change)
{
    for (Job& job : m_jobs) {
        if (job.id != id)
            continue;
        // Failed and Cancelled are final here: a progress report or result still in the queue must
        // not bring such a row back to life.
        if (job.state == Job::State::Failed || job.state == Job::State::Cancelled)
            return;
        change(job);
        Q_EMIT jobsChanged();
        return;
    }
}

// Works only for jobs that came from the catalogue, since the entry is what is downloaded again.
// The old row goes even when download declines, for example because the version has been installed
// meanwhile.
void ImportCenter::retry(const QUuid& id)
{
    const auto found = std::find_if(m_jobs.cbegin(), m_jobs.cend(), [&](const Job& job) { return job.id == id; });
    if (found == m_jobs.cend() || !found->entry)
        return;
    // Copied before the removal, which invalidates `found`.
    const CatalogEntry entry = *found->entry;
    m_jobs.removeIf([&](const Job& job) { return job.id == id; });
    Q_EMIT jobsChanged();
    (void)download(entry);
}

// Sets the flag and shows the row as cancelled at once; the worker ends later, when it looks at
// the flag. If the import still succeeds, finish announces the version and drops the row.
void ImportCenter::cancel(const QUuid& id)
{
    for (Job& job : m_jobs) {
        if (job.id != id)
            continue;
        if (job.cancellation)
            *job.cancellation = true;
        job.state = Job::State::Cancelled;
        job.message = QStringLiteral("Cancelled");
        Q_EMIT jobsChanged();
        return;
    }
}

// Removes only the row: running work goes on, and its flag stays in m_running. An id that is not
// listed emits no signal, as when the delayed removal finds the row already dismissed.
void ImportCenter::dismiss(const QUuid& id)
{
    const qsizetype removed = m_jobs.removeIf([&](const Job& job) { return job.id == id; });
    if (removed > 0)
        Q_EMIT jobsChanged();
}

void ImportCenter::remove(const VersionRecord& version)
{
    // The database goes first: if it fails, the method stops here, and the version keeps its
    // stored EPUB.
    if (auto removed = ScriptureRepository(m_database).remove(version.id); !removed) {
        AppLog::error(QStringLiteral("Removing ") + version.id + QStringLiteral(": ") + removed.error().message);
        return;
    }
    if (version.epubPath) {
        // The path may come from a restored backup: only a file directly inside epubs/ is ever deleted.
        if (auto file = StoredEpubPath::resolve(m_paths, *version.epubPath))
            QFile::remove(*file);
        else
            AppLog::error(QStringLiteral("Not deleting the stored EPUB of ") + version.id + QStringLiteral(": ")
                + file.error().message);
    }
    AppLog::info(QStringLiteral("Removed version ") + version.id);
    // Removal counts as a change of the library like an import, so the same signals are sent.
    versionChanged(version.id);
}

QList<ImportCenter::Job> ImportCenter::visibleJobs() const
{
    QList<Job> visible;
    for (const Job& job : m_jobs) {
        // A completed import disappears from view at once, though it stays in m_jobs until dismiss
        // runs; job still finds it during that time.
        if (!(job.state == Job::State::Done && job.progress >= 1))
            visible.append(job);
    }
    return visible;
}

std::optional<ImportCenter::Job> ImportCenter::job(const QString& entryId) const
{
    // Searches from the end, where start appends, so the newest job of the entry is found first.
    // The result is a copy and does not follow later progress.
    for (auto it = m_jobs.crbegin(); it != m_jobs.crend(); ++it) {
        if (it->entry && it->entry->id == entryId)
            return *it;
    }
    return std::nullopt;
}

// A cancelled job no longer counts, even while its worker is still winding down; cancelAllAndWait
// is what waits for the workers themselves.
bool ImportCenter::hasRunningJobs() const
{
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Job& job) { return job.state == Job::State::Running; });
}
