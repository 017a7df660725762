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
// A write killed in rollback-journal mode (a headless import's save) leaves a hot journal: it belongs to the
// database beside it, and SQLite plays it back into whatever file has that name when it is next opened.
const QString kRollbackJournalName = kDatabaseName + QStringLiteral("-journal");
const QStringList kDatabaseFiles { kDatabaseName, kDatabaseName + QStringLiteral("-wal"),
    kDatabaseName + QStringLiteral("-shm"), kRollbackJournalName };
const QStringList kLiveNames = kDatabaseFiles + QStringList { kAssetsName };
const QStringList kStagedNames { kDatabaseName, kAssetsName };

QString couldNotFinish()
{
    return QStringLiteral("The restore could not finish; your previous library was kept.");
}

// `inTheWay`: what stands where a file must go back, relative to the data root; empty when not known.
QString unfinishedText(const QString& aside, const QString& inTheWay)
{
    const QString obstacle = inTheWay.isEmpty()
        ? QString()
        : QStringLiteral("\u201C%1\u201D is in the way of the previous library's files. ").arg(inTheWay);
    return QStringLiteral("A restore from a backup was interrupted and could neither be finished nor undone, so no "
                          "library was opened and nothing was deleted. Your previous library's files are in the "
                          "folder \u201C%1\u201D and the backup's in \u201C%2\u201D, in the library folder. %3"
                          "Verdanth tries again each time it starts.")
        .arg(aside, QLatin1String(BackupService::kPendingFolder), obstacle);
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
        keepOutcome(report);
    } else if (auto kept = keptOutcome(); kept && kept->outcome == Report::Outcome::Restored) {
        // The journal went first in the clean-up; the outcome was kept before it began.
        report = *kept;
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

RestoreSwap::Report RestoreSwap::unfinished(const Journal& journal, const QString& inTheWay) const
{
    Report report;
    report.outcome = Report::Outcome::Unfinished;
    report.archive = QFileInfo(journal.archive).fileName();
    report.aside = m_paths.path(journal.aside);
    report.message = unfinishedText(
        journal.aside, inTheWay.isEmpty() ? QString() : QDir(m_paths.root()).relativeFilePath(inTheWay));
    return report;
}

bool RestoreSwap::clearedOpenersLeftover(const QString& path) const
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    const bool emptyFolder
        = info.isDir() && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // SQLite makes these beside a database it opens, even to read; empty, they hold nothing. Only the live ones
    // can be an opener's: those in the aside and staged folders are the libraries' own.
    const bool emptyScratch = info.isFile() && info.size() == 0 && parentOf(path) == QFileInfo(m_paths.root()).absoluteFilePath()
        && (info.fileName() == kDatabaseName + QStringLiteral("-wal")
            || info.fileName() == kDatabaseName + QStringLiteral("-shm"));
    if (!emptyFolder && !emptyScratch)
        return false;
    if (!step(path, QString()))
        return false;
    AppLog::info(QStringLiteral("Restore: removing the empty %1 %2 that stood in the swap's way")
                     .arg(emptyFolder ? QStringLiteral("folder") : QStringLiteral("file"), path));
    return emptyFolder ? QDir().rmdir(path) : QFile::remove(path);
}

void RestoreSwap::keepOutcome(const Report& report) const
{
    QJsonObject object;
    object.insert(QStringLiteral("outcome"),
        report.outcome == Report::Outcome::Restored ? QStringLiteral("restored") : QStringLiteral("kept"));
    object.insert(QStringLiteral("archive"), report.archive);
    object.insert(QStringLiteral("aside"), QFileInfo(report.aside).fileName());
    const QString path = m_paths.path(QLatin1String(kOutcomeName));
    const QString partial = path + QStringLiteral(".new");
    const QByteArray bytes = QJsonDocument(object).toJson();
    QFile file(partial);
    // Only a notice: a failure costs the user the message, never a file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        AppLog::error(QStringLiteral("Restore: the outcome could not be kept: ") + file.errorString());
        return;
    }
    file.close();
    if (!LibraryFiles::syncFile(partial) || !LibraryFiles::rename(partial, path)) {
        QFile::remove(partial);
        return;
    }
    (void)LibraryFiles::syncFolder(m_paths.root());
}

std::optional<RestoreSwap::Report> RestoreSwap::keptOutcome() const
{
    const QString path = m_paths.path(QLatin1String(kOutcomeName));
    if (!LibraryFiles::exists(path))
        return std::nullopt;
    // Read as anything else in the data root: a note that is not one of ours tells nothing.
    const QJsonObject object = QJsonDocument::fromJson(LibraryFiles::readSmallFile(path)).object();
    const QString outcome = object.value(QStringLiteral("outcome")).toString();
    const QString aside = object.value(QStringLiteral("aside")).toString();
    const QString archive = object.value(QStringLiteral("archive")).toString();
    if (outcome != QLatin1String("restored") && outcome != QLatin1String("kept"))
        return std::nullopt;
    Report report;
    report.archive = QFileInfo(archive).fileName();
    if (outcome == QLatin1String("kept")) {
        report.outcome = Report::Outcome::Kept;
        report.message = couldNotFinish();
        return report;
    }
    report.outcome = Report::Outcome::Restored;
    if (aside.startsWith(QLatin1String(BackupService::kAsidePrefix)) && !aside.contains(QLatin1Char('/'))
        && QFileInfo(m_paths.path(aside)).isDir())
        report.aside = m_paths.path(aside);
    return report;
}

void RestoreSwap::forgetOutcome(const AppPaths& paths)
{
    if (!paths.root().isEmpty())
        QFile::remove(paths.path(QLatin1String(kOutcomeName)));
}

std::optional<RestoreSwap::Report> RestoreSwap::run()
{
    if (m_paths.root().isEmpty())
        return std::nullopt;
    std::optional<Report> committed = finishLeftCommit();
    if (!QFileInfo(m_pending).isDir())
        return committed ? committed : keptOutcome();

    Report waiting;
    waiting.outcome = Report::Outcome::Waiting;
    // Once the journal exists files may have moved: the library is not whole until this swap goes on.
    const bool begun = LibraryFiles::exists(m_pending + QLatin1Char('/') + QLatin1String(kJournalName));
    const auto notNow = [&](const QString& message) {
        if (!begun)
            return waiting;
        Report report;
        report.outcome = Report::Outcome::Unfinished;
        report.message = message;
        return report;
    };
    QStringList live;
    for (const QString& name : kDatabaseFiles)
        live << m_paths.path(name);
    // Moving a database under an open connection loses its later writes, and that connection's last close would
    // delete the journal of whichever file then has the name.
    if (auto open = LibraryFiles::openDescriptors(live); !open.isEmpty()) {
        AppLog::error(
            QStringLiteral("Restore: the library is still open here (%1)").arg(open.join(QStringLiteral(", "))));
        waiting.message
            = QStringLiteral("The library is still open; the backup is restored when Verdanth next starts.");
        return notNow(QStringLiteral("A restore from a backup is part-way done and the library is still open, so it "
                                     "was not opened again. Start Verdanth again to finish the restore."));
    }
    auto lock = LibraryLock::acquire(m_paths.root(), LibraryLock::Mode::Exclusive, m_environment.lockWaitMs);
    if (!lock) {
        AppLog::error(QStringLiteral("Restore: waiting for the library's lock: ") + lock.error().message);
        const bool busy = lock.error().code == LibraryLock::kBusy;
        waiting.message = busy
            ? QStringLiteral("Another Verdanth process is using the library; the backup is restored when Verdanth "
                             "next starts.")
            : QStringLiteral("The library folder could not be locked for the restore; the backup is restored when "
                             "Verdanth next starts.");
        return notNow(busy ? QStringLiteral("A restore from a backup is part-way done and another Verdanth process is "
                                            "using the library, so no library was opened. Quit the other Verdanth, "
                                            "then start Verdanth again to finish the restore.")
                           : QStringLiteral("A restore from a backup is part-way done and the library folder could not "
                                            "be locked to finish it, so no library was opened. Start Verdanth again "
                                            "to finish the restore."));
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
                                            "changed and no library was opened. Its files are in the folder "
                                            "\u201C%1\u201D in the library folder.")
                                 .arg(QLatin1String(BackupService::kPendingFolder));
        return unfinished;
    }
    AppLog::info(QStringLiteral("Restore: resuming the swap that was interrupted (%1)").arg(journal->state));
    if (journal->state == QLatin1String("back"))
        return back(*journal, QStringLiteral("resumed after an interruption"));
    if (Status kept = keepRollbackJournalWithPrevious(*journal); !kept)
        return back(*journal, kept.error().message);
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

Status RestoreSwap::keepRollbackJournalWithPrevious(Journal& journal) const
{
    // A swap begun by an earlier build moves no rollback journal. Nothing opens the library while a swap is
    // unfinished, so one beside it is the previous database's and goes aside with it.
    if (journal.moved.contains(kRollbackJournalName))
        return {};
    const QString live = m_paths.path(kRollbackJournalName);
    const qsizetype at = journal.moved.size();
    if (LibraryFiles::exists(m_pending + QLatin1Char('/') + kDatabaseName)) {
        // The staged database has not come in: an ordinary move, announced in the journal before it is made.
        if (LibraryFiles::exists(live)) {
            journal.next = std::min(journal.next, int(at));
            journal.moved << kRollbackJournalName;
        }
        return {};
    }
    // The staged database is in and the previous one aside, so the moves up to `next` stand: the journal's move
    // is made at once and then recorded as done. Found aside unrecorded, it was moved just before an interruption.
    const QString aside = m_paths.path(journal.aside) + QLatin1Char('/') + kRollbackJournalName;
    if (LibraryFiles::exists(live)) {
        Status moved = step(live, aside);
        if (moved)
            moved = LibraryFiles::rename(live, aside);
        if (!moved)
            return moved;
        (void)LibraryFiles::syncFolder(m_paths.root());
        (void)LibraryFiles::syncFolder(parentOf(aside));
    }
    if (!LibraryFiles::exists(aside))
        return {};
    journal.moved << kRollbackJournalName;
    journal.next += 1;
    return writeJournal(journal);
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
    // Before anything moves: whatever stops the swap later, the previous library's stored copies have their
    // second names already, so no sweep of epubs/ can take the last one.
    if (Status linked = linkEpubsAside(aside); !linked)
        return back(journal, linked.error().message);
    for (int i = std::max(journal.next, 0); i < plan.size(); ++i) {
        const Move& move = plan[i];
        bool fromThere = LibraryFiles::exists(move.from);
        bool toThere = LibraryFiles::exists(move.to);
        journal.next = i;
        // Any opener makes the standard folders: one made empty in the way holds nothing to keep.
        if (fromThere && toThere) {
            if (clearedOpenersLeftover(move.to))
                toThere = false;
            else if (clearedOpenersLeftover(move.from))
                fromThere = false;
        }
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
            // The journal may already name this move, and it may have happened: the undo starts with it.
            return back(journal, moved.error().message);
        }
        (void)LibraryFiles::syncFolder(parentOf(move.from));
        (void)LibraryFiles::syncFolder(parentOf(move.to));
    }

    // A reader that opened the library since an interruption left its empty scratch files beside the backup's
    // database, which every move has put in place by now.
    for (const char* scratch : { "-wal", "-shm" })
        (void)clearedOpenersLeftover(m_paths.path(kDatabaseName + QLatin1String(scratch)));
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
    Report report;
    report.outcome = Report::Outcome::Restored;
    report.archive = QFileInfo(journal.archive).fileName();
    report.aside = aside;
    // Kept before the journal goes, so a kill from here on still lets the user read what happened.
    keepOutcome(report);
    if (Status removed = removeFolder(m_finished); !removed)
        AppLog::error(QStringLiteral("Restore: leftovers of the finished restore remain: ") + removed.error().message);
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
        bool fromThere = LibraryFiles::exists(move.from);
        bool toThere = LibraryFiles::exists(move.to);
        if (fromThere && toThere) {
            if (clearedOpenersLeftover(move.from))
                fromThere = false;
            else if (clearedOpenersLeftover(move.to))
                toThere = false;
        }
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
            if (fromThere && toThere)
                return unfinished(journal, move.from);
            return unfinished(journal);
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
    keepOutcome(kept(journal));
    if (Status removed = removeFolder(m_pending); !removed)
        AppLog::error(QStringLiteral("Restore: the staged restore could not be removed: ") + removed.error().message);
    return kept(journal);
}
