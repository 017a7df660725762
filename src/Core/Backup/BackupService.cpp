/*
 * Writes the library to one zip archive and turns such an archive back into a library. A backup
 * gathers a database copy, two Markdown exports and a manifest in a held staging folder, zips them
 * with the live assets to a hidden partial file, then renames that over the target. A restore
 * unpacks into a held folder in the data root, checks and migrates the database there, and renames
 * the folder to the pending name, which completePendingRestore() hands to RestoreSwap. Locks on
 * the staging folders and on each backup's journal let removeAbandonedWork() tell work left by a
 * killed process from work still running. Failures travel up as error codes, and the restore path
 * rewrites many of them into text for the user.
 */
#include "Core/Backup/BackupService.h"

#include "Core/Backup/LibraryFiles.h"
#include "Core/Backup/MarkdownExport.h"
#include "Core/Backup/RestoreSwap.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabasePool.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/WorkLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both names are part of the archive's layout: backup() stores under them and unpackInto() looks
// for them at the top of the unpacked folder. Changing one would make archives written earlier
// fail validation or lose their images.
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
    // The empty check matters because QDir treats an empty path as the working directory, which
    // would then be removed recursively. Callers declare this object after the lock on the same
    // folder, so it is destroyed first and the folder goes while still held.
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

// Upper case is required: kUuidPattern accepts only A to F in capitals, so a lower-case name would
// be passed over by removeAbandonedWork() and its leftovers would stay.
QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// QSaveFile writes to a temporary file and puts it at the path only on commit(). Any earlier
// return leaves the path as it was, and a short write counts as a failure.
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

// Writes in place, so a failure can leave a truncated file. That does no harm where it is used:
// the files lie in staging folders that are removed when the operation fails. flush() only hands
// the bytes to the system; stageRestore() syncs the tree afterwards.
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

// Carries the code BackupZip uses for its own cancellation, so callers and restore() see one code
// whether the stop came during zip work or between steps.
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
    // Creates and locks <id>.json, then writes the partial archive's path into it. The id must be
    // the one inside the partial's name, because removeJournaledPartial() compares the two before
    // it deletes anything. If writing or syncing fails, the file is removed again and no backup
    // starts.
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
    // The path check is for a journal that has been moved from, which no longer has a file to
    // remove. The lock itself is released after this body, when the member is destroyed.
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
    // The dot must match everything because the middle part is the user's file name, which may
    // contain a line break.
    static const QRegularExpression partialName(
        QStringLiteral("^\\..+\\.(%1)\\.partial$").arg(kUuidPattern), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = partialName.match(info.fileName());
    if (!QDir::isAbsolutePath(partial) || !match.hasMatch() || match.captured(1) != id)
        return;
    // The name is escaped since it holds dots and possibly other pattern characters, which would
    // otherwise match files of similar names.
    const QRegularExpression written(
        QStringLiteral("^%1(\\.[A-Za-z0-9]{6})?$").arg(QRegularExpression::escape(info.fileName())));
    const QDir folder(info.absolutePath());
    // Hidden entries have to be asked for, as the partial archive's name begins with a dot.
    // Symbolic links are left out and so stay in place.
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

Error BackupService::BackupError::newerVersion()
{
    return Error { QStringLiteral("This backup was made by a newer version of Verdanth. Update Verdanth, then restore "
                                  "it."),
        kNewerVersion };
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

// The migrations listed are those this build knows. unpackInto() reads that list back to refuse an
// archive from a newer build; it does not look at the other three values.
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

// Colons become hyphens so that the text can serve in file names on systems that forbid them. The
// precision is one second, so two moments within the same second give the same stamp.
QString BackupService::stamp(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

// An injected builder replaces the library's export entirely. Otherwise the export gets the
// environment's clock, so a fixed clock governs the exports as well as the manifest.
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

// Unlike heldFolder(), this takes no lock and tries one name only. The folder belongs to the
// caller, who has to remove it.
Result<QString> BackupService::privateFolder(const QString& prefix) const
{
    const QString parent = m_environment.temporaryFolder.isEmpty() ? QDir::tempPath() : m_environment.temporaryFolder;
    if (!QDir().mkpath(parent))
        return fail(QStringLiteral("%1 could not be created.").arg(parent));
    return LibraryFiles::makePrivateFolder(parent + QLatin1Char('/') + prefix + uuidText());
}

// Each early return cleans up through the local objects, which go in reverse order: the journal
// first, then the staging folder, then the lock on it. Cancellation is looked at between steps,
// and the observer is also passed into the zip writing, the longest stretch at 0.1 to 0.99 of the
// progress.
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
        // The braces close the copy's connection before the folder is zipped, so the archive takes
        // in a database file that nothing has open any more.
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
    // The id appears both in the partial's name and as the journal's file name. The partial lies
    // in the target's own folder, so the final rename stays on one file system: /a/lib.zip is
    // first written as /a/.lib.zip.<id>.partial.
    const QString id = uuidText();
    const QString partial = targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QLatin1Char('.')
        + id + QStringLiteral(".partial");
    // Must come before BackupZip::write(). If the process were killed with a partial archive on
    // disk and no journal, a later sweep would have no way of knowing where it lies.
    auto journal = BackupJournal::start(m_paths, id, partial);
    if (!journal)
        return fail(journal.error());
    // The assets are zipped from the live folder rather than copied to staging first. A library
    // without an assets folder is still backed up, and unpackInto() accepts an archive that has
    // none.
    QList<BackupZip::Source> sources { { staging->path(), QString() } };
    if (QFileInfo(m_paths.assetsDir()).isDir())
        sources.append({ m_paths.assetsDir(), kAssetsName });
    if (Status written = BackupZip::write(sources, partial, part(observer, 0.1, 0.99)); !written)
        return written;
    // The hook, the last look at cancellation and the rename share one status, so whichever of
    // them fails leads to the same removal of the partial archive. After the rename a cancellation
    // has no effect.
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

// Checks run from cheap to costly: the archive's entries, the manifest, the expected files, then
// the database itself. The folder is left as it is on failure; both callers remove it.
Status BackupService::unpackInto(
    const QString& archive, const QString& folder, const BackupZip::Observer& observer) const
{
    BackupZip::Limits limits = m_environment.limits;
    // A file that is no database is refused before its bytes are written, however many it claims.
    limits.requiredHeads.append({ kDatabaseName, QByteArray("SQLite format 3", 16) });
    // The required head is 16 bytes: the 15 characters of the text and the zero byte that ends it.
    // The length is given explicitly because a QByteArray built from the text alone would stop
    // before that zero.
    if (Status extracted = BackupZip::extract(archive, folder, limits, observer); !extracted) {
        const int code = extracted.error().code;
        // None says anything about the file: a full disk or a failing one is not a damaged archive.
        if (code == BackupZip::kCancelled || code == BackupZip::kNotEnoughSpace || code > 0)
            return extracted;
        AppLog::info(QStringLiteral("Backup archive refused: ") + extracted.error().message);
        if (code == BackupZip::kTooLarge)
            return fail(BackupError::invalidArchive(QStringLiteral("it unpacks to far more than any backup holds")));
        if (code == BackupZip::kWrongContent)
            return fail(BackupError::invalidArchive(QStringLiteral("its database could not be read")));
        static const QHash<int, QString> kUnsafe {
            { BackupZip::kNameLeadsOutside, QStringLiteral("it holds a name that leads outside the backup") },
            { BackupZip::kUnusableName, QStringLiteral("it holds an entry without a usable name") },
            { BackupZip::kSymbolicLink, QStringLiteral("it holds a symbolic link") },
            { BackupZip::kSpecialFile, QStringLiteral("it holds an entry that is neither a file nor a folder") },
            { BackupZip::kSameName, QStringLiteral("it holds two entries with the same name") },
            { BackupZip::kEncrypted, QStringLiteral("it holds an encrypted entry") },
        };
        if (const auto reason = kUnsafe.constFind(code); reason != kUnsafe.constEnd())
            return fail(BackupError::invalidArchive(*reason));
        // Reached for any code not handled above, so a new BackupZip error needs its own entry in
        // the table or it will be reported as this.
        return fail(BackupError::invalidArchive(QStringLiteral("not a zip file")));
    }
    // The manifest is otherwise only informative, but a migration it names that this build lacks means the
    // database holds what this build cannot read.
    const QStringList known = AppDatabase::migrator().identifiers();
    const QJsonValue listed
        = QJsonDocument::fromJson(LibraryFiles::readSmallFile(folder + QLatin1Char('/') + QLatin1String(kManifestName)))
              .object()
              .value(QStringLiteral("migrations"));
    // A missing manifest, or one without a list, gives an empty array and passes, and entries that
    // are not text are skipped. The database's own list of applied migrations is compared below,
    // so the manifest is not relied on.
    for (const QJsonValue& id : listed.toArray()) {
        if (id.isString() && !known.contains(id.toString())) {
            AppLog::info(QStringLiteral("Backup archive refused: its manifest names the migration ") + id.toString());
            return fail(BackupError::newerVersion());
        }
    }
    const QString database = folder + QLatin1Char('/') + kDatabaseName;
    if (!QFileInfo(database).isFile())
        return fail(BackupError::invalidArchive(QStringLiteral("no library.sqlite")));
    // Restored as the library's images folder, which a file cannot be.
    if (const QFileInfo assets(folder + QLatin1Char('/') + kAssetsName); assets.exists() && !assets.isDir())
        return fail(BackupError::invalidArchive(QStringLiteral("its \u201Cassets\u201D is a file, not a folder")));
    // SQLite's own words and the staging path go to the log; the user reads what they mean.
    const auto refused = [](const QString& reason, const Error& detail) {
        AppLog::info(QStringLiteral("Backup archive refused: ") + detail.message);
        return fail(BackupError::invalidArchive(reason));
    };
    {
        // This block must end before the test for a -wal file: the queue is moved into the
        // AppDatabase, and leaving the block destroys that and closes its connections.
        auto queue = DatabaseQueue::open(database);
        if (!queue)
            return refused(QStringLiteral("its database could not be read"), queue.error());
        auto checked = (*queue)->read([&](SqliteConnection& c) -> Status {
            // Two different results are told apart: an error means the database could not be read,
            // while false means it was read but is some other program's database.
            auto ours = AppDatabase::migrator().recognises(c);
            if (!ours)
                return refused(QStringLiteral("its database could not be read"), ours.error());
            if (!*ours)
                return fail(BackupError::invalidArchive(QStringLiteral("its database is not a Verdanth library")));
            auto applied = DatabaseMigrator::appliedIdentifiers(c);
            if (!applied)
                return refused(QStringLiteral("its database could not be read"), applied.error());
            // Compared before AppDatabase::create() below brings the schema up to date, so a
            // database from a newer build is refused before this build changes anything in it.
            for (const QString& id : *applied) {
                if (!known.contains(id)) {
                    AppLog::info(QStringLiteral("Backup archive refused: its database has the migration ") + id);
                    return fail(BackupError::newerVersion());
                }
            }
            return {};
        });
        if (!checked)
            return checked;
        auto opened = AppDatabase::create(std::move(queue).value());
        if (!opened)
            return refused(QStringLiteral("its database could not be brought up to date"), opened.error());
        auto health = (*opened)->checkHealth();
        if (!health)
            return refused(QStringLiteral("database failed its integrity check"), health.error());
        // SQLite's integrity check answers with the single word ok when it finds nothing; any
        // other text describes damage.
        if (health->integrity != QLatin1String("ok"))
            return fail(BackupError::invalidArchive(QStringLiteral("database failed its integrity check")));
    }
    // The last connection closed and checkpointed; a journal left beside it means the close did not finish.
    if (QFileInfo::exists(database + QStringLiteral("-wal"))) {
        AppLog::error(QStringLiteral("Restore: %1 could not be closed cleanly").arg(database));
        return fail(QStringLiteral("The backup's database could not be prepared."));
    }
    return {};
}

// On success the folder is handed over to the caller, who must remove it; keep() stops the guard
// from deleting it on return. On failure the guard removes it with whatever was extracted.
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

// The errors let through already have text meant for the user, or a code the caller acts on. Any
// other is logged and replaced: code 13 on Linux, for instance, gives "The backup could not be
// copied into the library folder (Permission denied)."
Status BackupService::restore(const QString& archive, const BackupZip::Observer& observer) const
{
    Status staged = stageRestore(archive, observer);
    if (staged || staged.error().code == BackupError::kInvalidArchive
        || staged.error().code == BackupError::kNewerVersion || staged.error().code == BackupZip::kCancelled
        || staged.error().code == BackupZip::kNotEnoughSpace)
        return staged;
    // File-system errors name the staging folder; the user reads what happened and the log keeps the rest.
    AppLog::error(QStringLiteral("Restore: staging failed: ") + staged.error().message);
    const int code = staged.error().code;
    const QString reason
        = code > 0 ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(code))) : QString();
    return fail(QStringLiteral("The backup could not be copied into the library folder%1.").arg(reason));
}

Status BackupService::stageRestore(const QString& archive, const BackupZip::Observer& observer) const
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
    // Asked before the unpacking result is examined, so a stop during unpacking is reported as
    // cancelled even when it surfaced as another error.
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
    // An earlier staged restore has to go first, since a folder cannot be renamed over one that
    // still has contents. The latest restore therefore replaces one that was waiting.
    if (QFileInfo::exists(pending) && !QDir(pending).removeRecursively())
        return fail(QStringLiteral("%1 could not be replaced.").arg(pending));
    if (Status renamed = LibraryFiles::rename(partial->path(), pending); !renamed)
        return renamed;
    // The folder now lives under its final name, so the guard, which knows only the old one, has
    // nothing left to do.
    removal.keep();
    (void)LibraryFiles::syncFolder(m_paths.root());
    AppLog::info(QStringLiteral("Restore from %1 staged; it replaces the library when Verdanth next starts")
                     .arg(QFileInfo(archive).absoluteFilePath()));
    observer.report(1);
    return {};
}

// Meant for a start after a crash: a name must match in full, including the id, before its lock is
// even tried. A finished staged restore has no .partial- ending and so survives. The count covers
// folders and journals; a journal and its partial archive count as one.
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
            // The deletion runs inside removeIfAbandoned(), which leaves work another process
            // still holds alone. Only a removal it confirms is counted.
            if (WorkLock::removeIfAbandoned(path, [&] { return QDir(path).removeRecursively(); }))
                ++removed;
        }
    };
    removeFolders(paths.root(),
        QStringLiteral("^%1\\.partial-%2$")
            .arg(QRegularExpression::escape(QLatin1String(kPendingFolder)), kUuidPattern));
    // An empty folder skips this sweep; it does not fall back on the user's temporary folder as
    // backup() does, so the caller has to pass the path that backups used.
    if (!temporaryFolder.isEmpty())
        removeFolders(temporaryFolder, QStringLiteral("^VerdanthBackup-%1$").arg(kUuidPattern));

    const QDir journals(paths.path(QLatin1String(kJournalFolder)));
    const QRegularExpression journalName(QStringLiteral("^%1\\.json$").arg(kUuidPattern));
    for (const QString& name : journals.entryList(QDir::Files | QDir::NoSymLinks)) {
        if (!journalName.match(name).hasMatch())
            continue;
        const QString journal = journals.filePath(name);
        // The partial archive goes before the journal. In the other order, a kill between the two
        // steps would lose the only record of where the partial lies.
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

// The empty root is ruled out first, as the pending name would otherwise not be tied to any data
// root. A plain file of that name does not count as a staged restore.
bool BackupService::hasPendingRestore(const AppPaths& paths)
{
    return !paths.root().isEmpty() && QFileInfo(paths.path(QLatin1String(kPendingFolder))).isDir();
}

Result<std::optional<QString>> BackupService::completePendingRestore(const AppPaths& paths)
{
    return completePendingRestore(paths, Environment());
}

// Three results come out of the swap: no report means nothing was staged and gives success without
// a value, the outcome Restored gives the aside folder, and any other outcome becomes an error
// with the report's message. Callers must therefore check for an error before reading an absent
// value as nothing to do.
Result<std::optional<QString>> BackupService::completePendingRestore(
    const AppPaths& paths, const Environment& environment)
{
    const auto report = RestoreSwap(paths, environment).run();
    if (!report)
        return std::optional<QString>();
    if (report->outcome != RestoreSwap::Report::Outcome::Restored)
        return fail(report->message);
    return std::optional<QString>(report->aside);
}
