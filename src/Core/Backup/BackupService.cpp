#include "Core/Backup/BackupService.h"

#include "Core/Backup/LibraryFiles.h"
#include "Core/Backup/MarkdownExport.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabasePool.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/WorkLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDatabaseName = QStringLiteral("library.sqlite");
const QString kAssetsName = QStringLiteral("assets");

// Removes a staging folder when the operation ends, however it ends; a failure to remove it is ignored.
class FolderRemoval
{
public:
    explicit FolderRemoval(QString path)
        : m_path(std::move(path))
    {
    }
    ~FolderRemoval()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    void keep() { m_path.clear(); }
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;

private:
    QString m_path;
};

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

Status writeUtf8Atomically(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return {};
}

Status writePlain(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return {};
}

// A new private folder, named afresh by `name` on each attempt, held for as long as the work runs.
Result<WorkLock> heldFolder(const std::function<QString()>& name)
{
    Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto held = WorkLock::createFolder(name());
        if (held)
            return held;
        last = held.error();
    }
    return fail(last);
}

Error cancelled()
{
    return Error { QStringLiteral("cancelled"), BackupZip::kCancelled };
}

// The observer's fractions from..to, for one step of a longer operation.
BackupZip::Observer part(const BackupZip::Observer& whole, double from, double to)
{
    BackupZip::Observer step;
    step.cancelled = whole.cancelled;
    if (whole.progress)
        step.progress = [&whole, from, to](double fraction) { whole.report(from + (to - from) * fraction); };
    return step;
}

const QString kUuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// The journal of one running backup: names the partial archive beside the target. Held while the backup runs and
// removed when it ends, however it ends.
class BackupJournal
{
public:
    static Result<BackupJournal> start(const AppPaths& paths, const QString& id, const QString& partial)
    {
        const QString folder = paths.path(QLatin1String(BackupService::kJournalFolder));
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("%1 could not be created.").arg(folder));
        auto held = WorkLock::createFile(folder + QLatin1Char('/') + id + QStringLiteral(".json"));
        if (!held)
            return fail(held.error());
        QJsonObject entry;
        entry.insert(QStringLiteral("partial"), partial);
        QFile file(held->path());
        const QByteArray bytes = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        // On disk before the partial archive can be.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()
            || ::fsync(file.handle()) != 0) {
            QFile::remove(held->path());
            return fail(QStringLiteral("%1: %2").arg(held->path(), file.errorString()));
        }
        return BackupJournal(std::move(held).value());
    }
    BackupJournal(BackupJournal&&) = default;
    ~BackupJournal()
    {
        // Removed while still held, so a sweep never finds it unlocked with work going on.
        if (!m_lock.path().isEmpty())
            QFile::remove(m_lock.path());
    }

private:
    explicit BackupJournal(WorkLock lock)
        : m_lock(std::move(lock))
    {
    }
    WorkLock m_lock;
};

// Removes the partial archive a journal names and libzip's temporary files beside it (its name and six characters).
// Only a name of the form a backup gives, with the journal's own id, is ever touched.
void removeJournaledPartial(const QString& journal)
{
    const QString id = QFileInfo(journal).completeBaseName();
    const QString partial = QJsonDocument::fromJson(LibraryFiles::readSmallFile(journal))
                                .object()
                                .value(QStringLiteral("partial"))
                                .toString();
    const QFileInfo info(partial);
    static const QRegularExpression partialName(
        QStringLiteral("^\\..+\\.(%1)\\.partial$").arg(kUuidPattern), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = partialName.match(info.fileName());
    if (!QDir::isAbsolutePath(partial) || !match.hasMatch() || match.captured(1) != id)
        return;
    const QRegularExpression written(
        QStringLiteral("^%1(\\.[A-Za-z0-9]{6})?$").arg(QRegularExpression::escape(info.fileName())));
    const QDir folder(info.absolutePath());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (written.match(name).hasMatch())
            QFile::remove(folder.filePath(name));
    }
}

} // namespace

Error BackupService::BackupError::invalidArchive(const QString& reason)
{
    return Error { QStringLiteral("This file isn't a Verdanth backup (%1).").arg(reason), kInvalidArchive };
}

BackupService::BackupService(std::shared_ptr<AppDatabase> database, AppPaths paths)
    : BackupService(std::move(database), std::move(paths), Environment())
{
}

BackupService::BackupService(std::shared_ptr<AppDatabase> database, AppPaths paths, Environment environment)
    : m_database(std::move(database))
    , m_paths(std::move(paths))
    , m_environment(std::move(environment))
{
}

QByteArray BackupService::manifest(const QDateTime& createdAt)
{
    QJsonArray migrations;
    for (const QString& id : AppDatabase::migrator().identifiers())
        migrations.append(id);
    QJsonObject object;
    object.insert(QStringLiteral("app"), QStringLiteral("Verdanth"));
    object.insert(QStringLiteral("format"), 1);
    object.insert(QStringLiteral("createdAt"), createdAt.toUTC().toString(Qt::ISODate));
    object.insert(QStringLiteral("migrations"), migrations);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString BackupService::stamp(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

Result<QString> BackupService::notesMarkdown() const
{
    if (m_environment.notesMarkdown)
        return m_environment.notesMarkdown();
    MarkdownExport::Options options;
    options.clock = m_environment.clock;
    return MarkdownExport(m_database, options).notes();
}

Result<QString> BackupService::studiesMarkdown() const
{
    if (m_environment.studiesMarkdown)
        return m_environment.studiesMarkdown();
    MarkdownExport::Options options;
    options.clock = m_environment.clock;
    return MarkdownExport(m_database, options).studies();
}

Result<QString> BackupService::privateFolder(const QString& prefix) const
{
    const QString parent = m_environment.temporaryFolder.isEmpty() ? QDir::tempPath() : m_environment.temporaryFolder;
    if (!QDir().mkpath(parent))
        return fail(QStringLiteral("%1 could not be created.").arg(parent));
    return LibraryFiles::makePrivateFolder(parent + QLatin1Char('/') + prefix + uuidText());
}

Status BackupService::backup(const QString& target, const BackupZip::Observer& observer) const
{
    const QString parent = m_environment.temporaryFolder.isEmpty() ? QDir::tempPath() : m_environment.temporaryFolder;
    if (!QDir().mkpath(parent))
        return fail(QStringLiteral("%1 could not be created.").arg(parent));
    auto staging = heldFolder([&]() -> QString { return parent + QStringLiteral("/VerdanthBackup-") + uuidText(); });
    if (!staging)
        return fail(staging.error());
    FolderRemoval removal(staging->path());
    observer.report(0);

    {
        auto copy = SqliteConnection::open(staging->path() + QLatin1Char('/') + kDatabaseName);
        if (!copy)
            return fail(copy.error());
        if (Status copied = m_database->writer().copyInto(**copy); !copied)
            return copied;
    }
    if (observer.isCancelled())
        return fail(cancelled());
    observer.report(0.05);

    const QString exportFolder = staging->path() + QStringLiteral("/export");
    if (auto made = LibraryFiles::makePrivateFolder(exportFolder); !made)
        return fail(made.error());
    auto notes = notesMarkdown();
    if (!notes)
        return fail(notes.error());
    if (Status written = writeUtf8Atomically(exportFolder + QStringLiteral("/notes.md"), *notes); !written)
        return written;
    auto studies = studiesMarkdown();
    if (!studies)
        return fail(studies.error());
    if (Status written = writeUtf8Atomically(exportFolder + QStringLiteral("/studies.md"), *studies); !written)
        return written;
    const QString manifestPath = staging->path() + QLatin1Char('/') + QLatin1String(kManifestName);
    if (Status written = writePlain(manifestPath, manifest(m_environment.clock())); !written)
        return written;
    if (observer.isCancelled())
        return fail(cancelled());
    observer.report(0.1);

    // The archive is written beside the target and renamed over it only when complete: an earlier backup at
    // that place stays as it was until then.
    const QFileInfo targetInfo(target);
    const QString id = uuidText();
    const QString partial = targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QLatin1Char('.')
        + id + QStringLiteral(".partial");
    auto journal = BackupJournal::start(m_paths, id, partial);
    if (!journal)
        return fail(journal.error());
    QList<BackupZip::Source> sources { { staging->path(), QString() } };
    if (QFileInfo(m_paths.assetsDir()).isDir())
        sources.append({ m_paths.assetsDir(), kAssetsName });
    if (Status written = BackupZip::write(sources, partial, part(observer, 0.1, 0.99)); !written)
        return written;
    Status replaced = m_environment.beforeChange ? m_environment.beforeChange(partial, target) : Status();
    if (replaced && observer.isCancelled())
        replaced = fail(cancelled());
    if (replaced)
        replaced = LibraryFiles::rename(partial, target);
    if (!replaced) {
        QFile::remove(partial);
        return replaced;
    }
    AppLog::info(QStringLiteral("Backup written to ") + target);
    observer.report(1);
    return {};
}

Status BackupService::unpackInto(
    const QString& archive, const QString& folder, const BackupZip::Observer& observer) const
{
    if (Status extracted = BackupZip::extract(archive, folder, m_environment.limits, observer); !extracted) {
        // Neither says anything about the file.
        if (extracted.error().code == BackupZip::kCancelled || extracted.error().code == BackupZip::kNotEnoughSpace)
            return extracted;
        AppLog::info(QStringLiteral("Backup archive refused: ") + extracted.error().message);
        return fail(BackupError::invalidArchive(QStringLiteral("not a zip file")));
    }
    const QString database = folder + QLatin1Char('/') + kDatabaseName;
    if (!QFileInfo(database).isFile())
        return fail(BackupError::invalidArchive(QStringLiteral("no library.sqlite")));
    {
        auto queue = DatabaseQueue::open(database);
        if (!queue)
            return fail(queue.error());
        auto opened = AppDatabase::create(std::move(queue).value());
        if (!opened)
            return fail(opened.error());
        auto health = (*opened)->checkHealth();
        if (!health)
            return fail(health.error());
        if (health->integrity != QLatin1String("ok"))
            return fail(BackupError::invalidArchive(QStringLiteral("database failed its integrity check")));
    }
    // The last connection closed and checkpointed; a journal left beside it means the close did not finish.
    if (QFileInfo::exists(database + QStringLiteral("-wal")))
        return fail(QStringLiteral("%1 could not be closed cleanly.").arg(database));
    return {};
}

Result<QString> BackupService::unpack(const QString& archive) const
{
    auto staging = privateFolder(QStringLiteral("VerdanthRestore-"));
    if (!staging)
        return fail(staging.error());
    FolderRemoval removal(*staging);
    if (Status unpacked = unpackInto(archive, *staging); !unpacked)
        return fail(unpacked.error());
    removal.keep();
    return *staging;
}

Status BackupService::restore(const QString& archive, const BackupZip::Observer& observer) const
{
    // Unpacked straight into the data root, so the later swap is a rename on one file system.
    auto partial = heldFolder([&]() -> QString {
        return m_paths.path(QLatin1String(kPendingFolder) + QStringLiteral(".partial-") + uuidText());
    });
    if (!partial)
        return fail(partial.error());
    FolderRemoval removal(partial->path());
    observer.report(0);
    const Status unpacked = unpackInto(archive, partial->path(), part(observer, 0, 0.9));
    if (observer.isCancelled())
        return fail(cancelled());
    if (!unpacked)
        return unpacked;
    QJsonObject note;
    note.insert(QStringLiteral("source"), QFileInfo(archive).absoluteFilePath());
    if (Status written = writePlain(partial->path() + QStringLiteral("/restore.json"), QJsonDocument(note).toJson());
        !written)
        return written;
    // Everything is on disk before the staged folder takes its final name, which is what the next start looks for.
    if (Status synced = LibraryFiles::syncTree(partial->path()); !synced)
        return synced;
    // The last moment a quit may still stop the restore; once renamed it is staged for the next start.
    if (observer.isCancelled())
        return fail(cancelled());
    const QString pending = m_paths.path(QLatin1String(kPendingFolder));
    if (QFileInfo::exists(pending) && !QDir(pending).removeRecursively())
        return fail(QStringLiteral("%1 could not be replaced.").arg(pending));
    if (Status renamed = LibraryFiles::rename(partial->path(), pending); !renamed)
        return renamed;
    removal.keep();
    (void)LibraryFiles::syncFolder(m_paths.root());
    AppLog::info(QStringLiteral("Restore from %1 staged; it replaces the library when Verdanth next starts")
                     .arg(QFileInfo(archive).absoluteFilePath()));
    observer.report(1);
    return {};
}

int BackupService::removeAbandonedWork(const AppPaths& paths, const QString& temporaryFolder)
{
    if (paths.root().isEmpty())
        return 0;
    int removed = 0;
    const auto removeFolders = [&](const QString& parent, const QString& pattern) {
        const QRegularExpression named(pattern);
        const QDir folder(parent);
        for (const QString& name :
            folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
            if (!named.match(name).hasMatch())
                continue;
            const QString path = folder.filePath(name);
            if (WorkLock::removeIfAbandoned(path, [&] { return QDir(path).removeRecursively(); }))
                ++removed;
        }
    };
    removeFolders(paths.root(),
        QStringLiteral("^%1\\.partial-%2$")
            .arg(QRegularExpression::escape(QLatin1String(kPendingFolder)), kUuidPattern));
    if (!temporaryFolder.isEmpty())
        removeFolders(temporaryFolder, QStringLiteral("^VerdanthBackup-%1$").arg(kUuidPattern));

    const QDir journals(paths.path(QLatin1String(kJournalFolder)));
    const QRegularExpression journalName(QStringLiteral("^%1\\.json$").arg(kUuidPattern));
    for (const QString& name : journals.entryList(QDir::Files | QDir::NoSymLinks)) {
        if (!journalName.match(name).hasMatch())
            continue;
        const QString journal = journals.filePath(name);
        if (WorkLock::removeIfAbandoned(journal, [&] {
                removeJournaledPartial(journal);
                return QFile::remove(journal);
            }))
            ++removed;
    }
    if (removed > 0)
        AppLog::info(
            QStringLiteral("Removed work left by interrupted backups and restores: ") + QString::number(removed));
    return removed;
}

bool BackupService::hasPendingRestore(const AppPaths& paths)
{
    return !paths.root().isEmpty() && QFileInfo(paths.path(QLatin1String(kPendingFolder))).isDir();
}

Result<std::optional<QString>> BackupService::completePendingRestore(const AppPaths& paths)
{
    return completePendingRestore(paths, Environment());
}

Result<std::optional<QString>> BackupService::completePendingRestore(
    const AppPaths& paths, const Environment& environment)
{
    if (!hasPendingRestore(paths))
        return std::optional<QString>();
    const QString pending = paths.path(QLatin1String(kPendingFolder));
    const QString stagedDatabase = pending + QLatin1Char('/') + kDatabaseName;
    if (!QFileInfo(stagedDatabase).isFile()) {
        QDir(pending).removeRecursively();
        return fail(QStringLiteral("The staged restore in %1 was incomplete and has been discarded.").arg(pending));
    }
    const QStringList databaseFiles { kDatabaseName, kDatabaseName + QStringLiteral("-wal"),
        kDatabaseName + QStringLiteral("-shm") };
    QStringList live;
    for (const QString& name : databaseFiles)
        live << paths.path(name);
    // Moving a database under an open connection loses its later writes, and that connection's last close would
    // delete the journal of whichever file then has the name: the swap waits for a process without one.
    if (auto open = LibraryFiles::openDescriptors(live); !open.isEmpty())
        return fail(QStringLiteral("The library is still open (%1); the restore waits for the next start.")
                        .arg(open.join(QStringLiteral(", "))));

    const QString sourceNote
        = QJsonDocument::fromJson(LibraryFiles::readSmallFile(pending + QStringLiteral("/restore.json")))
              .object()
              .value(QStringLiteral("source"))
              .toString();
    auto aside = LibraryFiles::makeUniqueFolder(paths.path(QLatin1String(kAsidePrefix) + stamp(environment.clock())));
    if (!aside)
        return fail(aside.error());

    LibraryFiles::MoveLog moves(environment.beforeChange);
    Status swapped;
    for (const QString& name : databaseFiles) {
        if (swapped && LibraryFiles::exists(paths.path(name)))
            swapped = moves.move(paths.path(name), *aside + QLatin1Char('/') + name);
    }
    if (swapped && LibraryFiles::exists(paths.assetsDir()))
        swapped = moves.move(paths.assetsDir(), *aside + QLatin1Char('/') + kAssetsName);
    if (swapped)
        swapped = moves.move(stagedDatabase, paths.databaseFile());
    const QString stagedAssets = pending + QLatin1Char('/') + kAssetsName;
    if (swapped && QFileInfo(stagedAssets).isDir())
        swapped = moves.move(stagedAssets, paths.assetsDir());
    else if (swapped)
        swapped = paths.ensureDirectories();
    if (!swapped) {
        const Status undone = moves.undo();
        QDir().rmdir(*aside);
        QDir(pending).removeRecursively();
        if (!undone)
            return fail(QStringLiteral("%1 Moving the previous library back failed too: %2")
                            .arg(swapped.error().message, undone.error().message));
        return fail(swapped.error());
    }
    (void)LibraryFiles::syncFolder(paths.root());
    QDir(pending).removeRecursively();
    AppLog::info(QStringLiteral("Restored backup from %1; previous library kept at %2").arg(sourceNote, *aside));
    return std::optional<QString>(*aside);
}
