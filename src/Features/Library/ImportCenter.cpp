#include "Features/Library/ImportCenter.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBError.h"
#include "Core/EPUB/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"

#include <QFileInfo>
#include <QTimer>

ImportCenter::ImportCenter(std::shared_ptr<AppDatabase> database, AppPaths paths, ImportWork work, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_paths(std::move(paths))
    , m_work(work ? std::move(work) : epubImporterWork(m_database, m_paths))
{
}

ImportCenter::~ImportCenter()
{
    m_cancelled = true;
    m_pool.waitForDone();
}

void ImportCenter::cancelAllAndWait()
{
    m_stopped = true;
    m_cancelled = true;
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
    m_pool.waitForDone();
}

ImportCenter::ImportWork ImportCenter::epubImporterWork(std::shared_ptr<AppDatabase> database, AppPaths paths)
{
    // One importer for every job: it holds the ids of running imports, so two imports never take the same id.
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
            AppLog::info(QStringLiteral("Not importing while quitting: ") + paths.join(QStringLiteral(", ")));
        return;
    }
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.suffix().compare(QLatin1String("epub"), Qt::CaseInsensitive) != 0)
            continue;
        start(info.fileName(), path);
    }
}

QUuid ImportCenter::start(const QString& name, const QString& path)
{
    Job job;
    job.id = QUuid::createUuid();
    job.name = name;
    m_jobs.append(job);
    Q_EMIT jobsChanged();

    const QUuid id = job.id;
    // Queued calls run on the main thread in the order they were made; Qt drops those still queued when the
    // center is destroyed, and the destructor waits for the workers, so `this` outlives every call here.
    Progress progress = [this, id](double fraction, const QString& message) {
        QMetaObject::invokeMethod(
            this,
            [this, id, fraction, message] {
                update(id, [&](Job& j) {
                    j.progress = fraction;
                    j.message = message;
                });
            },
            Qt::QueuedConnection);
    };
    m_pool.start([this, id, name, path, progress] {
        Result<QString> result = m_work(path, progress, m_cancelled);
        QMetaObject::invokeMethod(
            this, [this, id, name, result] { finish(id, name, result); }, Qt::QueuedConnection);
    });
    return id;
}

void ImportCenter::finish(const QUuid& id, const QString& name, const Result<QString>& result)
{
    if (!result) {
        AppLog::error(QStringLiteral("Import ") + name + QStringLiteral(": ") + result.error().message);
        update(id, [&](Job& j) {
            j.state = Job::State::Failed;
            j.message = result.error().message;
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
    if (m_lastChangedVersionId != versionId) {
        m_lastChangedVersionId = versionId;
        Q_EMIT lastChangedVersionIdChanged();
    }
    ++m_libraryRevision;
    Q_EMIT libraryRevisionChanged(m_libraryRevision);
    QTimer::singleShot(kDismissDelayMs, this, [this, id] { dismiss(id); });
}

void ImportCenter::update(const QUuid& id, const std::function<void(Job&)>& change)
{
    for (Job& job : m_jobs) {
        if (job.id != id)
            continue;
        if (job.state == Job::State::Failed || job.state == Job::State::Cancelled)
            return;
        change(job);
        Q_EMIT jobsChanged();
        return;
    }
}

void ImportCenter::dismiss(const QUuid& id)
{
    const qsizetype removed = m_jobs.removeIf([&](const Job& job) { return job.id == id; });
    if (removed > 0)
        Q_EMIT jobsChanged();
}

bool ImportCenter::hasRunningJobs() const
{
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Job& job) { return job.state == Job::State::Running; });
}
