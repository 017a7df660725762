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
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Outcome = RestoreSwap::Report::Outcome;

const QDateTime kMoment(QDate(2026, 12, 15), QTime(20, 40, 5), Qt::UTC);
const QString kPending = QStringLiteral("library-restore-pending");

// Thrown from the step hook: none of the swap's own failure handling runs, as after a crash. Only the lock's
// descriptor is closed on the way out, as the kernel closes it when a process dies.
struct Crash
{
};

using TestSupport::writeFile;

void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            ASSERT_TRUE(QFile::copy(path, target)) << path.toStdString();
    }
}

// Every byte of the files a swap moves, and which of them exist.
QByteArray libraryFiles(const QString& folder)
{
    QByteArray state;
    for (const char* name : { "library.sqlite", "library.sqlite-wal", "library.sqlite-shm" }) {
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

// A live library of its own, with journal files beside its database, and the backup staged over it. Made once and
// copied for each case: the swap's journal names everything relative to the data root.
struct Staged
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("live")) };
    QByteArray previous;

    Staged()
    {
        static const Staged original(0);
        copyFolder(original.paths.root(), paths.root());
        previous = original.previous;
    }

private:
    explicit Staged(int)
    {
        {
            auto database = *AppDatabase::open(paths);
            EXPECT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("mine")));
            writeFile(paths.assetsDir() + QStringLiteral("/old.png"), "old image");
            EXPECT_TRUE(BackupService(database, paths).restore(Backup::shared().archive));
        }
        writeFile(paths.path(QStringLiteral("library.sqlite-wal")), "");
        writeFile(paths.path(QStringLiteral("library.sqlite-shm")), "shm");
        previous = libraryFiles(paths.root());
    }
};

using Hook = std::function<Status(const QString& from, const QString& to)>;

// One start of the application as far as the swap goes; none when it crashed.
std::optional<std::optional<RestoreSwap::Report>> start(const AppPaths& paths, Hook hook = {})
{
    BackupService::Environment environment;
    environment.clock = [] { return kMoment; };
    environment.lockWaitMs = 0;
    environment.beforeChange = std::move(hook);
    try {
        return RestoreSwap(paths, environment).run();
    } catch (const Crash&) {
        return std::nullopt;
    }
}

Hook crashAt(int step)
{
    return [step, calls = 0](const QString&, const QString&) mutable -> Status {
        if (++calls == step)
            throw Crash();
        return {};
    };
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
        EXPECT_EQ(*BackupLibrary::rowsDigest(paths.databaseFile()), Backup::shared().rows);
        EXPECT_EQ(BackupLibrary::folderDigest(paths.assetsDir()), Backup::shared().assets);
        const QString aside = paths.path(QStringLiteral("library-before-restore-2026-12-15T20-40-05Z"));
        EXPECT_EQ(libraryFiles(aside), previous);
        EXPECT_EQ(asides, QStringList { QFileInfo(aside).fileName() });
        // Unknown only when the crash fell after the clean-up had removed the journal.
        if (!report.aside.isEmpty())
            EXPECT_EQ(report.aside.toStdString(), aside.toStdString());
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
        auto first = start(staged.paths, crashAt(step));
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
        if (!(*next)->aside.isEmpty())
            EXPECT_EQ((*next)->archive, QStringLiteral("backup.zip"));
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
        // Its report is given once; later starts have nothing to tell.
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
        if (start(staged.paths, crashAt(step)))
            break;
        auto next = start(staged.paths, stagedDatabaseFails(staged.paths));
        ASSERT_TRUE(next && next->has_value());
        // Kept, unless the crash fell after the staged database had come in.
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
    }
}

TEST(RestoreSwap, UndoingStoppedByACrashIsFinishedAtTheNextStart)
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        Staged staged;
        auto first = start(staged.paths, stagedDatabaseFails(staged.paths, crashAt(step)));
        if (first) {
            ASSERT_TRUE(first->has_value());
            EXPECT_EQ((*first)->outcome, Outcome::Kept);
            expectOneWholeLibrary(staged.paths, staged.previous, **first);
            break;
        }
        auto next = start(staged.paths);
        ASSERT_TRUE(next && next->has_value());
        // Before its journal says it undoes, the next start goes on forward, which now succeeds.
        if (step > 1)
            EXPECT_EQ((*next)->outcome, Outcome::Kept);
        expectOneWholeLibrary(staged.paths, staged.previous, **next);
    }
    EXPECT_GT(step, 8);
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
