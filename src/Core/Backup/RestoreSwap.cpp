#include "Core/Backup/RestoreSwap.h"

#include "Core/Backup/LibraryFiles.h"
#include "Core/Store/LibraryLock.h"
#include "Core/Support/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDatabaseName = QStringLiteral("library.sqlite");
const QString kAssetsName = QStringLiteral("assets");
const QStringList kLiveNames { kDatabaseName, kDatabaseName + QStringLiteral("-wal"),
    kDatabaseName + QStringLiteral("-shm"), kAssetsName };
const QStringList kStagedNames { kDatabaseName, kAssetsName };

QString couldNotFinish()
{
    return QStringLiteral("The restore could not finish; your previous library was kept.");
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Names from the journal are only ever ones this code writes: anything else means it cannot be trusted.
bool knownNames(const QStringList& names, const QStringList& allowed)
{
    for (const QString& name : names) {
        if (!allowed.contains(name) || names.count(name) != 1)
            return false;
    }
    return true;
}

QStringList strings(const QJsonValue& value, bool* ok)
{
    QStringList list;
    if (!value.isArray())
        *ok = false;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            *ok = false;
        list << item.toString();
    }
    return list;
}

} // namespace

RestoreSwap::RestoreSwap(AppPaths paths, BackupService::Environment environment)
    : m_paths(std::move(paths))
    , m_environment(std::move(environment))
    , m_pending(m_paths.path(QLatin1String(BackupService::kPendingFolder)))
    , m_finished(m_paths.path(QLatin1String(kFinishedFolder)))
{
}

Status RestoreSwap::step(const QString& from, const QString& to) const
{
    return m_environment.beforeChange ? m_environment.beforeChange(from, to) : Status();
}

Status RestoreSwap::writeJournal(const Journal& journal) const
{
    QJsonObject object;
    object.insert(QStringLiteral("state"), journal.state);
    object.insert(QStringLiteral("aside"), journal.aside);
    object.insert(QStringLiteral("moved"), QJsonArray::fromStringList(journal.moved));
    object.insert(QStringLiteral("staged"), QJsonArray::fromStringList(journal.staged));
    object.insert(QStringLiteral("archive"), journal.archive);
    object.insert(QStringLiteral("next"), journal.next);
    const QString path = m_pending + QLatin1Char('/') + QLatin1String(kJournalName);
    const QString partial = path + QStringLiteral(".new");
    const QByteArray bytes = QJsonDocument(object).toJson();
    {
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush())
            return fail(QStringLiteral("%1: %2").arg(partial, file.errorString()));
    }
    // The new journal reaches the disk before it takes the name, and the name before the move it announces.
    if (Status synced = LibraryFiles::syncFile(partial); !synced)
        return synced;
    if (Status allowed = step(partial, path); !allowed)
        return allowed;
    if (Status renamed = LibraryFiles::rename(partial, path); !renamed)
        return renamed;
    return LibraryFiles::syncFolder(m_pending);
}

std::optional<RestoreSwap::Journal> RestoreSwap::readJournal(const QString& folder) const
{
    const QJsonObject object
        = QJsonDocument::fromJson(LibraryFiles::readSmallFile(folder + QLatin1Char('/') + QLatin1String(kJournalName)))
              .object();
    bool ok = true;
    Journal journal;
    journal.state = object.value(QStringLiteral("state")).toString();
    journal.aside = object.value(QStringLiteral("aside")).toString();
    journal.moved = strings(object.value(QStringLiteral("moved")), &ok);
    journal.staged = strings(object.value(QStringLiteral("staged")), &ok);
    journal.archive = object.value(QStringLiteral("archive")).toString();
    const QJsonValue next = object.value(QStringLiteral("next"));
    journal.next = next.toInt(-2);
    const int count = int(journal.moved.size() + journal.staged.size());
    ok = ok && (journal.state == QLatin1String("forward") || journal.state == QLatin1String("back"))
        && journal.aside.startsWith(QLatin1String(BackupService::kAsidePrefix))
        && !journal.aside.contains(QLatin1Char('/')) && knownNames(journal.moved, kLiveNames)
        && knownNames(journal.staged, kStagedNames) && journal.staged.contains(kDatabaseName) && next.isDouble()
        && journal.next >= -1 && journal.next < count;
    if (!ok)
        return std::nullopt;
    return journal;
}

QList<RestoreSwap::Move> RestoreSwap::moves(const Journal& journal) const
{
    QList<Move> plan;
    const QString aside = m_paths.path(journal.aside);
    for (const QString& name : journal.moved)
        plan.append({ m_paths.path(name), aside + QLatin1Char('/') + name });
    for (const QString& name : journal.staged)
        plan.append({ m_pending + QLatin1Char('/') + name, m_paths.path(name) });
    return plan;
}

Status RestoreSwap::removeFolder(const QString& folder) const
{
    // The journal goes last: a crash in between leaves a folder that still says what happened.
    const QString journal = folder + QLatin1Char('/') + QLatin1String(kJournalName);
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QLatin1String(kJournalName))
            continue;
        if (Status allowed = step(entry.filePath(), QString()); !allowed)
            return allowed;
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            return fail(QStringLiteral("%1 could not be removed.").arg(entry.filePath()));
    }
    if (LibraryFiles::exists(journal)) {
        if (Status allowed = step(journal, QString()); !allowed)
            return allowed;
        if (!QFile::remove(journal))
            return fail(QStringLiteral("%1 could not be removed.").arg(journal));
    }
    if (Status allowed = step(folder, QString()); !allowed)
        return allowed;
    if (!QDir().rmdir(folder))
        return fail(QStringLiteral("%1 could not be removed.").arg(folder));
    return {};
}

std::optional<RestoreSwap::Report> RestoreSwap::finishLeftCommit()
{
    if (!LibraryFiles::exists(m_finished))
        return std::nullopt;
    // The swap was committed; a crash fell while its leftovers were being removed.
    Report report;
    report.outcome = Report::Outcome::Restored;
    if (auto journal = readJournal(m_finished)) {
        report.archive = QFileInfo(journal->archive).fileName();
        report.aside = m_paths.path(journal->aside);
    }
    if (Status removed = removeFolder(m_finished); !removed)
        AppLog::error(QStringLiteral("Restore: leftovers of the finished restore remain: ") + removed.error().message);
    return report;
}

RestoreSwap::Report RestoreSwap::kept(const Journal& journal) const
{
    Report report;
    report.outcome = Report::Outcome::Kept;
    report.archive = QFileInfo(journal.archive).fileName();
    report.message = couldNotFinish();
    return report;
}

std::optional<RestoreSwap::Report> RestoreSwap::run()
{
    if (m_paths.root().isEmpty())
        return std::nullopt;
    std::optional<Report> committed = finishLeftCommit();
    if (!QFileInfo(m_pending).isDir())
        return committed;

    Report waiting;
    waiting.outcome = Report::Outcome::Waiting;
    const QStringList live { m_paths.path(kLiveNames[0]), m_paths.path(kLiveNames[1]), m_paths.path(kLiveNames[2]) };
    // Moving a database under an open connection loses its later writes, and that connection's last close would
    // delete the journal of whichever file then has the name.
    if (auto open = LibraryFiles::openDescriptors(live); !open.isEmpty()) {
        AppLog::error(
            QStringLiteral("Restore: the library is still open here (%1)").arg(open.join(QStringLiteral(", "))));
        waiting.message
            = QStringLiteral("The library is still open; the backup is restored when Verdanth next starts.");
        return waiting;
    }
    auto lock = LibraryLock::acquire(m_paths.root(), LibraryLock::Mode::Exclusive, m_environment.lockWaitMs);
    if (!lock) {
        AppLog::error(QStringLiteral("Restore: waiting for the library's lock: ") + lock.error().message);
        waiting.message = lock.error().code == LibraryLock::kBusy
            ? QStringLiteral("Another Verdanth process is using the library; the backup is restored when Verdanth "
                             "next starts.")
            : QStringLiteral("The library folder could not be locked for the restore; the backup is restored when "
                             "Verdanth next starts.");
        return waiting;
    }
    if (LibraryFiles::exists(m_finished)) {
        waiting.message = QStringLiteral("The previous restore's leftovers could not be removed; the backup is "
                                         "restored when Verdanth next starts.");
        return waiting;
    }
    if (!LibraryFiles::exists(m_pending + QLatin1Char('/') + QLatin1String(kJournalName)))
        return startFresh();
    auto journal = readJournal(m_pending);
    if (!journal) {
        AppLog::error(QStringLiteral("Restore: the journal in %1 cannot be read; nothing was moved").arg(m_pending));
        Report unfinished;
        unfinished.outcome = Report::Outcome::Unfinished;
        unfinished.message = QStringLiteral("A restore that was left unfinished could not be read, so nothing was "
                                            "changed. Its files are in the folder %1 in the library folder.")
                                 .arg(QLatin1String(BackupService::kPendingFolder));
        return unfinished;
    }
    AppLog::info(QStringLiteral("Restore: resuming the swap that was interrupted (%1)").arg(journal->state));
    if (journal->state == QLatin1String("back"))
        return back(*journal, QStringLiteral("resumed after an interruption"));
    return forward(*journal);
}

std::optional<RestoreSwap::Report> RestoreSwap::startFresh()
{
    Journal journal;
    journal.state = QStringLiteral("forward");
    journal.archive = QJsonDocument::fromJson(LibraryFiles::readSmallFile(m_pending + QStringLiteral("/restore.json")))
                          .object()
                          .value(QStringLiteral("source"))
                          .toString();
    if (!QFileInfo(m_pending + QLatin1Char('/') + kDatabaseName).isFile()) {
        // Only the clean-up after an undone swap removes the staged database before its folder.
        AppLog::error(QStringLiteral("Restore: the staged restore in %1 has no database; discarded").arg(m_pending));
        if (Status removed = removeFolder(m_pending); !removed)
            AppLog::error(QStringLiteral("Restore: ") + removed.error().message);
        return kept(journal);
    }
    const QString base = QLatin1String(BackupService::kAsidePrefix) + BackupService::stamp(m_environment.clock());
    journal.aside = base;
    for (int n = 2; LibraryFiles::exists(m_paths.path(journal.aside)); ++n)
        journal.aside = base + QStringLiteral("-%1").arg(n);
    for (const QString& name : kLiveNames) {
        if (LibraryFiles::exists(m_paths.path(name)))
            journal.moved << name;
    }
    journal.staged << kDatabaseName;
    if (QFileInfo(m_pending + QLatin1Char('/') + kAssetsName).isDir())
        journal.staged << kAssetsName;
    journal.next = 0;
    if (Status written = writeJournal(journal); !written) {
        AppLog::error(QStringLiteral("Restore: the swap's journal could not be written: ") + written.error().message);
        if (Status removed = removeFolder(m_pending); !removed)
            AppLog::error(QStringLiteral("Restore: ") + removed.error().message);
        return kept(journal);
    }
    return forward(journal);
}

RestoreSwap::Report RestoreSwap::forward(Journal journal)
{
    const QList<Move> plan = moves(journal);
    // Made only once the journal names it, so no crash leaves an aside folder that nothing records.
    const QString aside = m_paths.path(journal.aside);
    if (!LibraryFiles::exists(aside)) {
        if (auto made = LibraryFiles::makePrivateFolder(aside); !made) {
            journal.next = -1;
            return back(journal, made.error().message);
        }
    }
    for (int i = std::max(journal.next, 0); i < plan.size(); ++i) {
        const Move& move = plan[i];
        const bool fromThere = LibraryFiles::exists(move.from);
        const bool toThere = LibraryFiles::exists(move.to);
        journal.next = i;
        if (!fromThere && toThere)
            continue; // done just before the interruption
        Status moved = fromThere && !toThere
            ? Status()
            : Status(fail(QStringLiteral("%1 or %2 is not where the swap left it").arg(move.from, move.to)));
        if (moved)
            moved = writeJournal(journal);
        if (moved)
            moved = step(move.from, move.to);
        if (moved)
            moved = LibraryFiles::rename(move.from, move.to);
        if (!moved) {
            journal.next = i - 1;
            return back(journal, moved.error().message);
        }
        (void)LibraryFiles::syncFolder(parentOf(move.from));
        (void)LibraryFiles::syncFolder(parentOf(move.to));
    }

    if (Status linked = linkEpubsAside(aside); !linked) {
        journal.next = int(plan.size()) - 1;
        return back(journal, linked.error().message);
    }

    // The commit: from here on the next start finishes, never undoes.
    Status committed = step(m_pending, m_finished);
    if (committed)
        committed = LibraryFiles::rename(m_pending, m_finished);
    if (!committed) {
        journal.next = int(plan.size()) - 1;
        return back(journal, committed.error().message);
    }
    (void)LibraryFiles::syncFolder(m_paths.root());
    // A backup without saved images leaves the standard empty folder.
    (void)m_paths.ensureDirectories();
    AppLog::info(QStringLiteral("Restored backup from %1; previous library kept at %2").arg(journal.archive, aside));
    if (Status removed = removeFolder(m_finished); !removed)
        AppLog::error(QStringLiteral("Restore: leftovers of the finished restore remain: ") + removed.error().message);
    Report report;
    report.outcome = Report::Outcome::Restored;
    report.archive = QFileInfo(journal.archive).fileName();
    report.aside = aside;
    return report;
}

Status RestoreSwap::linkEpubsAside(const QString& aside) const
{
    const QDir live(m_paths.epubsDir());
    const QStringList names = live.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    if (names.isEmpty())
        return {};
    const QString folder = aside + QStringLiteral("/epubs");
    if (!LibraryFiles::exists(folder)) {
        if (auto made = LibraryFiles::makePrivateFolder(folder); !made)
            return fail(made.error());
    }
    for (const QString& name : names) {
        const QByteArray from = QFile::encodeName(live.filePath(name));
        const QByteArray to = QFile::encodeName(folder + QLatin1Char('/') + name);
        // Already there when an interrupted swap is finished.
        if (::link(from.constData(), to.constData()) == 0 || errno == EEXIST)
            continue;
        // A file system without hard links still gets a copy.
        if (!QFile::copy(live.filePath(name), folder + QLatin1Char('/') + name))
            return fail(QStringLiteral("%1 could not be kept in %2").arg(live.filePath(name), folder));
    }
    return LibraryFiles::syncFolder(folder);
}

void RestoreSwap::unlinkEpubsAside(const QString& aside) const
{
    // Only second names of files still live go: the previous library is back and names them itself.
    const QString folder = aside + QStringLiteral("/epubs");
    const QDir kept(folder);
    for (const QString& name : kept.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        struct stat there;
        struct stat here;
        if (::stat(QFile::encodeName(kept.filePath(name)).constData(), &there) == 0
            && ::stat(QFile::encodeName(m_paths.epubsDir() + QLatin1Char('/') + name).constData(), &here) == 0
            && there.st_ino == here.st_ino && there.st_dev == here.st_dev)
            QFile::remove(kept.filePath(name));
    }
    QDir().rmdir(folder);
}

RestoreSwap::Report RestoreSwap::back(Journal journal, const QString& why)
{
    AppLog::error(QStringLiteral("Restore: the swap stopped (%1); putting the previous library back").arg(why));
    journal.state = QStringLiteral("back");
    const QList<Move> plan = moves(journal);
    const QString aside = m_paths.path(journal.aside);
    for (int i = journal.next; i >= 0; --i) {
        const Move& move = plan[i];
        const bool fromThere = LibraryFiles::exists(move.from);
        const bool toThere = LibraryFiles::exists(move.to);
        if (fromThere && !toThere)
            continue; // never done, or undone just before an interruption
        journal.next = i;
        // Undoing goes on without a journal too: the previous library in place matters more than the record.
        if (Status written = writeJournal(journal); !written)
            AppLog::error(QStringLiteral("Restore: ") + written.error().message);
        Status undone = !fromThere && toThere
            ? Status()
            : Status(fail(QStringLiteral("%1 or %2 is not where the swap left it").arg(move.from, move.to)));
        if (undone)
            undone = step(move.to, move.from);
        if (undone)
            undone = LibraryFiles::rename(move.to, move.from);
        if (!undone) {
            AppLog::error(
                QStringLiteral("Restore: the previous library could not be put back: ") + undone.error().message);
            Report report;
            report.outcome = Report::Outcome::Unfinished;
            report.archive = QFileInfo(journal.archive).fileName();
            report.aside = aside;
            report.message = QStringLiteral("The restore could not finish, and your previous library could not be "
                                            "fully put back. Its files are in the folder %1 in the library folder.")
                                 .arg(journal.aside);
            return report;
        }
        (void)LibraryFiles::syncFolder(parentOf(move.from));
        (void)LibraryFiles::syncFolder(parentOf(move.to));
    }
    journal.next = -1;
    if (Status written = writeJournal(journal); !written)
        AppLog::error(QStringLiteral("Restore: ") + written.error().message);
    unlinkEpubsAside(aside);
    // Empty now; a folder that still holds anything stays.
    QDir().rmdir(aside);
    if (Status removed = removeFolder(m_pending); !removed)
        AppLog::error(QStringLiteral("Restore: the staged restore could not be removed: ") + removed.error().message);
    return kept(journal);
}
