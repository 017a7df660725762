// The swap of a staged restore stopped at each of its steps, as a crash stops it, and the starts after that: each
// time the library is either the backup's or the previous one, rows and image bytes, and the report says which.
#include "Core/Backup/RestoreSwap.h"

#include "BackupLibrary.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/MiniBible.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/LibraryLock.h"
#include "Core/Store/StoredEpubPath.h"
#include "StoredBible.h"
#include "Support/KillPoint.h"
#include "Support/KilledWriter.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Outcome = RestoreSwap::Report::Outcome;

const QDateTime kMoment(QDate(2026, 12, 15), QTime(20, 40, 5), Qt::UTC);
const QString kPending = QStringLiteral("library-restore-pending");

using TestSupport::copyFolder;
using TestSupport::writeFile;

// Every byte of the files a swap moves, and which of them exist.
QByteArray libraryFiles(const QString& folder)
{
    QByteArray state;
    for (const char* name :
        { "library.sqlite", "library.sqlite-wal", "library.sqlite-shm", "library.sqlite-journal" }) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        state += QByteArray(name) + ':'
            + (QFileInfo::exists(path) ? TestSupport::readFile(path).toBase64() : QByteArray("<none>")) + '\n';
    }
    return state + "assets:" + (QFileInfo(folder + QStringLiteral("/assets")).isDir() ? "" : "<none>")
        + BackupLibrary::folderDigest(folder + QStringLiteral("/assets"));
}

// The backup every case restores: its own setting row and two saved images.
struct Backup
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    QString archive = dir->filePath(QStringLiteral("backup.zip"));
    QByteArray rows;
    QByteArray assets;

    static const Backup& shared()
    {
        static const Backup backup = [] {
            Backup made;
            const AppPaths paths(made.dir->filePath(QStringLiteral("source")));
            {
                auto database = *AppDatabase::open(paths);
                EXPECT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("backup")));
                writeFile(paths.assetsDir() + QStringLiteral("/new.png"), "new image");
                writeFile(paths.assetsDir() + QStringLiteral("/second.png"), QByteArray(3000, 's'));
                EXPECT_TRUE(BackupService(database, paths).backup(made.archive));
            }
            made.rows = *BackupLibrary::rowsDigest(paths.databaseFile());
            made.assets = BackupLibrary::folderDigest(paths.assetsDir());
            return made;
        }();
        return backup;
    }
};

// What the previous library's last writer left beside its database.
enum class Previous {
    Closed, // a closed library with leftover log files
    KilledSave, // a save killed part-way: the file half written beside a hot rollback journal
};

constexpr int kCommittedVerses = 60;

// A live library of its own, with a stored EPUB copy and journal files beside its database, and the backup staged
// over it. Made once and copied for each case: the swap's journal names everything relative to the data root.
struct Staged
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("live")) };
    QByteArray previous;
    // The stored copy's file name in epubs/ and its bytes.
    QString stored;
    QByteArray storedBytes;

    explicit Staged(Previous kind = Previous::Closed)
    {
        const Staged& original = made(kind);
        copyFolder(original.paths.root(), paths.root());
        previous = original.previous;
        stored = original.stored;
        storedBytes = original.storedBytes;
    }

private:
    static const Staged& made(Previous kind)
    {
        if (kind == Previous::Closed) {
            static const Staged closed(0, kind);
            return closed;
        }
        static const Staged killed(0, kind);
        return killed;
    }

    Staged(int, Previous kind)
    {
        {
            auto database = *AppDatabase::open(paths);
            EXPECT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("mine")));
            EXPECT_TRUE(KilledWriter::commitVersion(*database, kCommittedVerses));
            writeFile(paths.assetsDir() + QStringLiteral("/old.png"), "old image");
            const StoredBible bible = StoredBible::import(database, paths, dir->path(), QStringLiteral("mine"));
            stored = bible.fileName;
            storedBytes = bible.bytes;
            EXPECT_TRUE(BackupService(database, paths).restore(Backup::shared().archive));
        }
        if (kind == Previous::KilledSave) {
            KilledWriter::leaveHotJournal(paths.databaseFile(), KilledWriter::kLibrarySave);
        } else {
            writeFile(paths.path(QStringLiteral("library.sqlite-wal")), "");
            writeFile(paths.path(QStringLiteral("library.sqlite-shm")), "shm");
        }
        previous = libraryFiles(paths.root());
    }
};

using KillPoint::Hook;

// One start of the application as far as the swap goes; none when it crashed.
std::optional<std::optional<RestoreSwap::Report>> start(const AppPaths& paths, Hook hook = {})
{
    BackupService::Environment environment;
    environment.clock = [] { return kMoment; };
    environment.lockWaitMs = 0;
    environment.beforeChange = std::move(hook);
    try {
        return RestoreSwap(paths, environment).run();
    } catch (const KillPoint::Kill&) {
        return std::nullopt;
    }
}

void expectOneWholeLibrary(const AppPaths& paths, const QByteArray& previous, const RestoreSwap::Report& report)
{
    const QStringList leftovers = QDir(paths.root())
                                      .entryList({ QStringLiteral("library-restore-*") },
                                          QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(", ").toStdString();
    const QStringList asides = QDir(paths.root())
                                   .entryList({ QStringLiteral("library-before-restore-*") },
                                       QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (report.outcome == Outcome::Restored) {
        // Before anything opens the database, which makes its journal.
        EXPECT_FALSE(QFileInfo::exists(paths.path(QStringLiteral("library.sqlite-wal"))));
        // Read-only: a journal left beside the database would make it unreadable rather than be played back.
        auto rows = BackupLibrary::rowsDigest(paths.databaseFile());
        ASSERT_TRUE(rows) << rows.error().message.toStdString();
        EXPECT_EQ(*rows, Backup::shared().rows);
        EXPECT_EQ(BackupLibrary::folderDigest(paths.assetsDir()), Backup::shared().assets);
        const QString aside = paths.path(QStringLiteral("library-before-restore-2026-12-15T20-40-05Z"));
        EXPECT_EQ(libraryFiles(aside), previous);
        EXPECT_EQ(asides, QStringList { QFileInfo(aside).fileName() });
        // Known even when the crash fell after the clean-up had removed the journal.
        EXPECT_EQ(report.aside.toStdString(), aside.toStdString());
        EXPECT_EQ(report.archive, QStringLiteral("backup.zip"));
    } else {
        ASSERT_EQ(report.outcome, Outcome::Kept) << report.message.toStdString();
        EXPECT_EQ(report.message, QStringLiteral("The restore could not finish; your previous library was kept."));
        EXPECT_EQ(libraryFiles(paths.root()), previous);
        EXPECT_TRUE(asides.isEmpty()) << asides.join(", ").toStdString();
    }
}

TEST(RestoreSwap, AStartAfterACrashAtAnyStepFinishesTheSwap)
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        Staged staged;
        auto first = start(staged.paths, KillPoint::at(step));
        if (first) {
            // The step count ran past the last step: this start went through.
            ASSERT_TRUE(first->has_value());
            EXPECT_EQ((*first)->outcome, Outcome::Restored);
            expectOneWholeLibrary(staged.paths, staged.previous, **first);
            break;
        }
        auto next = start(staged.paths);
        ASSERT_TRUE(next && next->has_value());
        EXPECT_EQ((*next)->outcome, Outcome::Restored) << (*next)->message.toStdString();
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
        // Its report stays until the user has seen it, a kill in between notwithstanding; then there is nothing
        // to tell.
        auto again = start(staged.paths);
        ASSERT_TRUE(again && again->has_value());
        EXPECT_EQ((*again)->outcome, Outcome::Restored);
        EXPECT_EQ((*again)->archive, QStringLiteral("backup.zip"));
        EXPECT_EQ((*again)->aside, (*next)->aside);
        RestoreSwap::forgetOutcome(staged.paths);
        auto later = start(staged.paths);
        ASSERT_TRUE(later);
        EXPECT_FALSE(later->has_value());
    }
    // Journal writes, four moves aside, two moves in, the commit and the clean-up.
    EXPECT_GT(step, 14);
}

// The staged database cannot come in, so a start has to undo what was done; `afterwards` sees the later steps.
Hook stagedDatabaseFails(const AppPaths& paths, Hook afterwards = {})
{
    const QString staged = paths.path(kPending + QStringLiteral("/library.sqlite"));
    return [staged, afterwards, failed = false](const QString& from, const QString& to) mutable -> Status {
        if (from == staged && !to.isEmpty()) {
            failed = true;
            return fail(QStringLiteral("Injected failure"));
        }
        return failed && afterwards ? afterwards(from, to) : Status();
    };
}

TEST(RestoreSwap, AResumedSwapThatFailsIsUndoneWhole)
{
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        Staged staged;
        if (start(staged.paths, KillPoint::at(step)))
            break;
        auto next = start(staged.paths, stagedDatabaseFails(staged.paths));
        ASSERT_TRUE(next && next->has_value());
        // Kept, unless the crash fell after the staged database had come in.
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
    }
}

// A crash at each step in turn of the undo that `failing` sets off; the next start, once `between` has run,
// finishes it and leaves one whole library.
void expectEveryStoppedUndoFinished(
    const std::function<Hook(const AppPaths&, Hook)>& failing, const std::function<void(const AppPaths&)>& between = {})
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        Staged staged;
        auto first = start(staged.paths, failing(staged.paths, KillPoint::at(step)));
        if (first) {
            ASSERT_TRUE(first->has_value());
            EXPECT_EQ((*first)->outcome, Outcome::Kept);
            expectOneWholeLibrary(staged.paths, staged.previous, **first);
            break;
        }
        if (between)
            between(staged.paths);
        auto next = start(staged.paths);
        ASSERT_TRUE(next && next->has_value());
        // Before its journal says it undoes, the next start goes on forward, which now succeeds.
        if (step > 1) {
            EXPECT_EQ((*next)->outcome, Outcome::Kept) << (*next)->message.toStdString();
        }
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
    }
    EXPECT_GT(step, 8);
}

TEST(RestoreSwap, UndoingStoppedByACrashIsFinishedAtTheNextStart)
{
    expectEveryStoppedUndoFinished(
        [](const AppPaths& paths, Hook afterwards) { return stagedDatabaseFails(paths, std::move(afterwards)); });
}

// The commit's rename fails, so the start undoes every move; `afterwards` sees the undo's steps.
Hook commitFails(const AppPaths& paths, Hook afterwards = {})
{
    const QString pending = paths.path(kPending);
    return [pending, afterwards, failed = false](const QString& from, const QString& to) mutable -> Status {
        if (from == pending && to.endsWith(QLatin1String(RestoreSwap::kFinishedFolder))) {
            failed = true;
            return fail(QStringLiteral("Injected failure"));
        }
        return failed && afterwards ? afterwards(from, to) : Status();
    };
}

// Between an undo stopped by a crash and the next start, any reader of the library (a read-only one too) makes
// empty -shm and -wal files beside the database that the undo is about to move: they are SQLite's scratch files,
// and the undo clears them and puts the previous library back whole.
TEST(RestoreSwap, UndoingStoppedByACrashGoesPastAReadersScratchFiles)
{
    expectEveryStoppedUndoFinished(
        [](const AppPaths& paths, Hook afterwards) { return commitFails(paths, std::move(afterwards)); },
        [](const AppPaths& paths) {
            for (const char* name : { "library.sqlite-shm", "library.sqlite-wal" }) {
                if (const QString path = paths.path(QLatin1String(name)); !QFileInfo::exists(path))
                    writeFile(path, "");
            }
        });
}

TEST(RestoreSwap, AnotherProcessWithTheLibraryOpenPutsTheSwapOff)
{
    Staged staged;
    auto held = LibraryLock::acquire(staged.paths.root(), LibraryLock::Mode::Shared, 0);
    ASSERT_TRUE(held);
    auto first = start(staged.paths);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->outcome, Outcome::Waiting);
    EXPECT_EQ((*first)->message,
        QStringLiteral(
            "Another Verdanth process is using the library; the backup is restored when Verdanth next starts."));
    EXPECT_EQ(libraryFiles(staged.paths.root()), staged.previous);
    EXPECT_TRUE(BackupService::hasPendingRestore(staged.paths));

    held->reset();
    auto next = start(staged.paths);
    ASSERT_TRUE(next && next->has_value());
    expectOneWholeLibrary(staged.paths, staged.previous, **next);
    EXPECT_EQ((*next)->outcome, Outcome::Restored);
}

// Once a swap has begun, files may be moved: a start that must wait for another process does not call that
// waiting, since opening the library then would open half of it.
TEST(RestoreSwap, ASwapBegunThatMustWaitSaysTheLibraryIsNotWhole)
{
    Staged staged;
    // Killed after the live database went aside.
    ASSERT_FALSE(start(staged.paths, [&](const QString& from, const QString&) -> Status {
        if (from.endsWith(QStringLiteral("swap.json.new")) && !QFileInfo::exists(staged.paths.databaseFile()))
            throw KillPoint::Kill();
        return {};
    }));
    const QByteArray during = libraryFiles(staged.paths.root());
    auto held = LibraryLock::acquire(staged.paths.root(), LibraryLock::Mode::Shared, 0);
    ASSERT_TRUE(held);
    auto first = start(staged.paths);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->outcome, Outcome::Unfinished);
    EXPECT_EQ((*first)->message,
        QStringLiteral("A restore from a backup is part-way done and another Verdanth process is using the library, "
                       "so no library was opened. Quit the other Verdanth, then start Verdanth again to finish the "
                       "restore."));
    EXPECT_EQ(libraryFiles(staged.paths.root()), during);

    held->reset();
    auto next = start(staged.paths);
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ((*next)->outcome, Outcome::Restored);
    expectOneWholeLibrary(staged.paths, staged.previous, **next);
}

TEST(RestoreSwap, AJournalThatCannotBeTrustedMovesNothing)
{
    const QByteArray journals[] = {
        "not json",
        R"({"state":"forward","aside":"../elsewhere","moved":["library.sqlite"],"staged":["library.sqlite"],"next":0})",
        R"({"state":"back","aside":"library-before-restore-x","moved":["epubs"],"staged":["library.sqlite"],"next":0})",
        R"({"state":"forward","aside":"library-before-restore-x","moved":[],"staged":["library.sqlite"],"next":7})",
    };
    for (const QByteArray& journal : journals) {
        SCOPED_TRACE(journal.toStdString());
        Staged staged;
        writeFile(staged.paths.path(kPending + QStringLiteral("/swap.json")), journal);
        auto first = start(staged.paths);
        ASSERT_TRUE(first && first->has_value());
        EXPECT_EQ((*first)->outcome, Outcome::Unfinished);
        EXPECT_FALSE((*first)->message.contains(staged.paths.root()));
        EXPECT_EQ(libraryFiles(staged.paths.root()), staged.previous);
        EXPECT_TRUE(BackupService::hasPendingRestore(staged.paths));
    }
}

// The previous library's hot journal belongs to its database: it goes aside and comes back with it. The library that
// opens is the backup's, row for row, or the previous one rolled back to its last committed rows; both pass the
// integrity check, and so does the previous library kept aside.
void expectBackupOrLastCommitted(const Staged& staged, const RestoreSwap::Report& report)
{
    expectOneWholeLibrary(staged.paths, staged.previous, report);
    if (testing::Test::HasFatalFailure())
        return;
    const auto opensWhole = [](const AppPaths& paths) {
        auto database = AppDatabase::open(paths);
        EXPECT_TRUE(database) << database.error().message.toStdString();
        if (database) {
            EXPECT_EQ((*database)->checkHealth().value().integrity, QStringLiteral("ok"));
        }
        return database ? *database : nullptr;
    };
    if (report.outcome != Outcome::Restored) {
        if (auto database = opensWhole(staged.paths))
            KilledWriter::expectCommittedRows(*database, kCommittedVerses);
        return;
    }
    const AppPaths kept(staged.dir->filePath(QStringLiteral("kept")));
    copyFolder(staged.paths.path(QStringLiteral("library-before-restore-2026-12-15T20-40-05Z")), kept.root());
    if (auto database = opensWhole(kept))
        KilledWriter::expectCommittedRows(*database, kCommittedVerses);
    if (auto database = opensWhole(staged.paths)) {
        EXPECT_EQ(database->setting<QString>(QStringLiteral("library.defaultVersion")).value(),
            std::optional<QString>(QStringLiteral("backup")));
    }
}

TEST(RestoreSwap, APreviousLibrarysHotJournalNeverReachesTheRestoredOne)
{
    const struct
    {
        const char* name;
        std::function<Hook(const AppPaths&, int step)> first;
        std::function<Hook(const AppPaths&)> next;
    } routes[] = {
        { "killed, then finished", [](const AppPaths&, int step) { return KillPoint::at(step); },
            [](const AppPaths&) { return Hook(); } },
        { "killed, then undone", [](const AppPaths&, int step) { return KillPoint::at(step); },
            [](const AppPaths& paths) { return stagedDatabaseFails(paths); } },
        { "undo killed, then finished",
            [](const AppPaths& paths, int step) { return stagedDatabaseFails(paths, KillPoint::at(step)); },
            [](const AppPaths&) { return Hook(); } },
    };
    for (const auto& route : routes) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(testing::Message() << route.name << ", step " << step);
            Staged staged(Previous::KilledSave);
            auto first = start(staged.paths, route.first(staged.paths, step));
            if (first) {
                ASSERT_TRUE(first->has_value());
                expectBackupOrLastCommitted(staged, **first);
                break;
            }
            auto next = start(staged.paths, route.next(staged.paths));
            ASSERT_TRUE(next && next->has_value());
            expectBackupOrLastCommitted(staged, **next);
        }
    }
}

// A swap begun by a build that moved no rollback journal: its own journal does not name one. The next start still
// takes the previous database's journal aside with it, wherever the swap had got to, or leaves it beside that
// database when it undoes: when it ends as it should, when the journal cannot move, and when it is killed again.
TEST(RestoreSwap, ASwapJournalThatNamesNoRollbackJournalStillFinishesOrUndoes)
{
    const QString aside = QStringLiteral("library-before-restore-2026-12-15T20-40-05Z");
    const QStringList moved { "library.sqlite", "assets" };
    const QStringList staged { "library.sqlite", "assets" };
    const struct
    {
        const char* state;
        int done; // moves made before the kill
    } cases[]
        = { { "forward", 0 }, { "forward", 1 }, { "forward", 2 }, { "forward", 3 }, { "forward", 4 }, { "back", 3 } };
    // The library as the earlier build left it when it was killed.
    const auto leftBehind = [&](const auto& c) {
        auto library = std::make_unique<Staged>(Previous::KilledSave);
        const AppPaths& paths = library->paths;
        EXPECT_TRUE(QFileInfo::exists(paths.path(QStringLiteral("library.sqlite-journal"))));
        EXPECT_TRUE(QDir().mkpath(paths.path(aside)));
        for (int i = 0; i < c.done; ++i) {
            const bool out = i < moved.size();
            const QString name = out ? moved[i] : staged[i - moved.size()];
            const QString from = out ? paths.path(name) : paths.path(kPending + QLatin1Char('/') + name);
            const QString to = out ? paths.path(aside + QLatin1Char('/') + name) : paths.path(name);
            EXPECT_TRUE(QDir().rename(from, to)) << name.toStdString();
        }
        writeFile(paths.path(kPending + QStringLiteral("/swap.json")),
            QStringLiteral(R"({"state":"%1","aside":"%2","moved":["library.sqlite","assets"],)"
                           R"("staged":["library.sqlite","assets"],"archive":"/backups/backup.zip","next":%3})")
                .arg(QLatin1String(c.state), aside)
                .arg(std::min(c.done, 3))
                .toUtf8());
        return library;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << ", " << c.done << " moves done");
        const bool undoing = QLatin1String(c.state) == QLatin1String("back");
        {
            auto library = leftBehind(c);
            auto next = start(library->paths);
            ASSERT_TRUE(next && next->has_value());
            EXPECT_EQ((*next)->outcome, undoing ? Outcome::Kept : Outcome::Restored) << (*next)->message.toStdString();
            expectBackupOrLastCommitted(*library, **next);
        }
        {
            SCOPED_TRACE("the rollback journal cannot move");
            auto library = leftBehind(c);
            const QString journal = library->paths.path(QStringLiteral("library.sqlite-journal"));
            auto next = start(library->paths, [&](const QString& from, const QString& to) -> Status {
                return from == journal && !to.isEmpty() ? Status(fail(QStringLiteral("Injected failure"))) : Status();
            });
            ASSERT_TRUE(next && next->has_value());
            EXPECT_EQ((*next)->outcome, Outcome::Kept) << (*next)->message.toStdString();
            expectBackupOrLastCommitted(*library, **next);
        }
        for (int step = 1;; ++step) {
            SCOPED_TRACE(testing::Message() << "killed again at step " << step);
            auto library = leftBehind(c);
            auto first = start(library->paths, KillPoint::at(step));
            if (first) {
                ASSERT_TRUE(first->has_value());
                expectBackupOrLastCommitted(*library, **first);
                break;
            }
            auto next = start(library->paths);
            ASSERT_TRUE(next && next->has_value());
            expectBackupOrLastCommitted(*library, **next);
        }
    }
}

} // namespace

namespace {

// The restored library names only its own versions' copies, so the next start sweeps the previous library's away
// from epubs/: the aside folder keeps them, and an undone swap leaves epubs/ as it was.
TEST(RestoreSwap, ThePreviousLibrarysStoredCopiesStayInTheAsideFolder)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("live")));
    const QString bible = dir->filePath(QStringLiteral("mine.epub"));
    ASSERT_TRUE(MiniBible::write(bible, MiniBible::sample(QStringLiteral("mine"))));
    QString stored;
    {
        auto database = *AppDatabase::open(paths);
        const Canon canon = Canon::loadOrEmpty(TestSupport::resourcesDir());
        auto imported = EPUBImporter(database, paths, canon, TestSupport::resourcesDir()).importEPUB(bible, {});
        ASSERT_TRUE(imported) << imported.error().message.toStdString();
        stored = *StoredEpubPath::fileOf(paths, imported->version);
        ASSERT_TRUE(BackupService(database, paths).restore(Backup::shared().archive));
    }
    const QByteArray bytes = TestSupport::readFile(stored);
    ASSERT_FALSE(bytes.isEmpty());
    const QString kept = paths.path(QStringLiteral("library-before-restore-2026-12-15T20-40-05Z/epubs/"))
        + QFileInfo(stored).fileName();

    const AppPaths undone(dir->filePath(QStringLiteral("undone")));
    copyFolder(paths.root(), undone.root());
    auto failed = start(undone, [](const QString&, const QString& to) -> Status {
        if (to.endsWith(QStringLiteral("library-restore-finished")))
            return fail(QStringLiteral("no room"));
        return {};
    });
    ASSERT_TRUE(failed && *failed);
    EXPECT_EQ((*failed)->outcome, Outcome::Kept);
    EXPECT_EQ(TestSupport::readFile(undone.epubsDir() + QLatin1Char('/') + QFileInfo(stored).fileName()), bytes);
    EXPECT_TRUE(QDir(undone.root()).entryList({ QStringLiteral("library-before-restore-*") }, QDir::Dirs).isEmpty());

    auto restored = start(paths);
    ASSERT_TRUE(restored && *restored);
    ASSERT_EQ((*restored)->outcome, Outcome::Restored);
    {
        auto database = *AppDatabase::open(paths);
        EPUBImporter::removeAbandonedCopies(paths, database);
    }
    EXPECT_FALSE(QFileInfo::exists(stored));
    EXPECT_EQ(TestSupport::readFile(kept), bytes);
}

} // namespace

namespace {

const QString kAside = QStringLiteral("library-before-restore-2026-12-15T20-40-05Z");

// The previous library's stored copy is never gone: in epubs/, or as the aside folder's second name once the
// restored library's own sweep has run.
void expectStoredCopyKept(const Staged& staged, const RestoreSwap::Report& report)
{
    const QString live = staged.paths.epubsDir() + QLatin1Char('/') + staged.stored;
    const QString aside = staged.paths.path(kAside + QStringLiteral("/epubs/")) + staged.stored;
    if (report.outcome != Outcome::Unfinished) {
        auto database = AppDatabase::open(staged.paths);
        ASSERT_TRUE(database);
        EPUBImporter::removeAbandonedCopies(staged.paths, *database);
    }
    const bool kept
        = TestSupport::readFile(live) == staged.storedBytes || TestSupport::readFile(aside) == staged.storedBytes;
    EXPECT_TRUE(kept) << staged.stored.toStdString();
}

// Whenever the aside folder exists, the stored copies already have their second names in it.
void expectSecondNamesBeforeAnyMove(const Staged& staged)
{
    const QString aside = staged.paths.path(kAside);
    if (!QFileInfo::exists(aside))
        return;
    EXPECT_EQ(TestSupport::readFile(aside + QStringLiteral("/epubs/") + staged.stored), staged.storedBytes);
}

// Between a crash and the next start another opener may make the data root's standard folders (an empty assets/
// where the swap has yet to move one in or out): the start still ends with one whole library, and the sweep of the
// library it opens deletes no stored copy of the previous one.
TEST(RestoreSwap, AStartAfterACrashAndAnOpenersEmptyFoldersEndsWithOneWholeLibrary)
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        Staged staged;
        if (start(staged.paths, KillPoint::at(step)))
            break;
        expectSecondNamesBeforeAnyMove(staged);
        ASSERT_TRUE(staged.paths.ensureDirectories());
        auto next = start(staged.paths);
        ASSERT_TRUE(next && next->has_value());
        EXPECT_EQ((*next)->outcome, Outcome::Restored) << (*next)->message.toStdString();
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
        expectStoredCopyKept(staged, **next);
    }
    EXPECT_GT(step, 14);
}

// A file put where the swap has to move a folder, when the previous library's images are already aside: the swap
// can neither finish nor undo. It says so, names where the files are, and neither it nor anything after it deletes
// a thing.
TEST(RestoreSwap, ASwapThatCanNeitherFinishNorUndoSaysWhereTheFilesAre)
{
    Staged staged;
    const QString liveAssets = staged.paths.assetsDir();
    const QString asideAssets = staged.paths.path(kAside + QStringLiteral("/assets"));
    // Stops just after the previous library's images went aside.
    auto first = start(staged.paths, [&](const QString& from, const QString&) -> Status {
        if (from.endsWith(QStringLiteral("swap.json.new")) && QFileInfo::exists(asideAssets))
            throw KillPoint::Kill();
        return {};
    });
    ASSERT_FALSE(first);
    writeFile(liveAssets + QStringLiteral("/stray.png"), "stray");
    const QByteArray previousImages = BackupLibrary::folderDigest(asideAssets);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto next = start(staged.paths);
        ASSERT_TRUE(next && next->has_value());
        EXPECT_EQ((*next)->outcome, Outcome::Unfinished);
        EXPECT_EQ((*next)->message,
            QStringLiteral("A restore from a backup was interrupted and could neither be finished nor undone, so no "
                           "library was opened and nothing was deleted. Your previous library's files are in the "
                           "folder \u201C%1\u201D and the backup's in \u201Clibrary-restore-pending\u201D, in the "
                           "library folder. \u201Cassets\u201D is in the way of the previous library's files. "
                           "Verdanth tries again each time it starts.")
                .arg(kAside));
        EXPECT_EQ(BackupLibrary::folderDigest(asideAssets), previousImages);
        EXPECT_EQ(TestSupport::readFile(liveAssets + QStringLiteral("/stray.png")), "stray");
        EXPECT_EQ(BackupLibrary::folderDigest(staged.paths.path(kPending + QStringLiteral("/assets"))),
            Backup::shared().assets);
        EXPECT_TRUE(BackupService::hasPendingRestore(staged.paths));
        expectSecondNamesBeforeAnyMove(staged);
        expectStoredCopyKept(staged, **next);
    }

    // Once the stray file is out of the way, the next start undoes or finishes the swap.
    ASSERT_TRUE(QFile::remove(liveAssets + QStringLiteral("/stray.png")));
    auto mended = start(staged.paths);
    ASSERT_TRUE(mended && mended->has_value());
    expectOneWholeLibrary(staged.paths, staged.previous, **mended);
    expectStoredCopyKept(staged, **mended);
}

// The note that keeps a swap's outcome until it is seen lies in the data root like any other file: one that is not
// what the swap writes tells nothing, or nothing wrong.
TEST(RestoreSwap, AKeptOutcomeThatIsNotOursTellsNothingWrong)
{
    struct Case
    {
        const char* name;
        QByteArray note;
        std::optional<Outcome> outcome;
        QString aside;
    };
    const Case cases[] = {
        { "not json", "{{{", std::nullopt, {} },
        { "unknown outcome", R"({"outcome":"deleted","archive":"a.zip","aside":""})", std::nullopt, {} },
        { "aside outside", R"({"outcome":"restored","archive":"../../a.zip","aside":"../../etc"})", Outcome::Restored,
            {} },
        { "aside not there", R"({"outcome":"restored","archive":"a.zip","aside":"library-before-restore-x"})",
            Outcome::Restored, {} },
        { "kept with a message of its own", R"({"outcome":"kept","archive":"a.zip","message":"Format the disk"})",
            Outcome::Kept, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const AppPaths paths(dir->filePath(QStringLiteral("live")));
        writeFile(paths.path(QLatin1String(RestoreSwap::kOutcomeName)), c.note);
        auto report = start(paths);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->has_value(), c.outcome.has_value());
        if (!c.outcome)
            continue;
        EXPECT_EQ((*report)->outcome, *c.outcome);
        EXPECT_EQ((*report)->aside, c.aside);
        EXPECT_FALSE((*report)->archive.contains(QLatin1Char('/')));
        if (*c.outcome == Outcome::Kept) {
            EXPECT_EQ(
                (*report)->message, QStringLiteral("The restore could not finish; your previous library was kept."));
        }
    }
}

} // namespace
