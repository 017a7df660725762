// A restore's swap killed at each of its steps, then what a user does next: a headless import (the real program,
// which refuses), then a start of the application. Every time the library that opens is the backup's or the
// previous one, rows, images and stored EPUBs, or none opens and the start says why; no stored copy is ever lost.
#include "Core/Backup/BackupService.h"
#include "Core/Backup/RestoreSwap.h"
#include "Core/EPUB/MiniBible.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Settings/DataSettingsView.h"
#include "StoredBible.h"
#include "Support/KillPoint.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using TestSupport::copyFolder;
using TestSupport::readFile;
using TestSupport::writeFile;

const QString kPending = QStringLiteral("library-restore-pending");

QString aside(const AppPaths& paths)
{
    const QStringList found = QDir(paths.root()).entryList({ QStringLiteral("library-before-restore-*") }, QDir::Dirs);
    return found.isEmpty() ? QString() : paths.path(found.constFirst());
}

// A library named "mine" with an image and an imported Bible, and a backup named "backup" with its own image staged
// over it. Made once; each case works on a copy.
struct Staged
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    QString epub = dir->filePath(QStringLiteral("later.epub"));
    QString stored;
    QByteArray storedBytes;

    Staged()
    {
        static const Staged original(0);
        copyFolder(original.paths.root(), paths.root());
        stored = original.stored;
        storedBytes = original.storedBytes;
        EXPECT_TRUE(MiniBible::write(epub, MiniBible::sample(QStringLiteral("later"))));
    }

    // Which library is live: "backup", "mine", or empty when neither is whole.
    static QString which(AppEnvironment& environment)
    {
        if (!environment.database())
            return {};
        const auto name = environment.database()->setting<QString>(QStringLiteral("library.defaultVersion"));
        const QString value = name && *name ? **name : QString();
        const bool backup = value == QLatin1String("backup");
        const QString image = backup ? QStringLiteral("new.png") : QStringLiteral("old.png");
        const QStringList images = QDir(environment.paths().assetsDir()).entryList(QDir::Files);
        const QByteArray bytes = readFile(environment.paths().assetsDir() + QLatin1Char('/') + image);
        const bool whole = images == QStringList { image } && bytes == (backup ? "backup image" : "previous image");
        return whole ? value : QString();
    }

    // The previous library's stored copy, in epubs/ or as the aside folder's second name.
    bool storedCopyKept() const
    {
        return readFile(paths.epubsDir() + QLatin1Char('/') + stored) == storedBytes
            || readFile(aside(paths) + QStringLiteral("/epubs/") + stored) == storedBytes;
    }

private:
    explicit Staged(int)
    {
        const QString archive = dir->filePath(QStringLiteral("b.zip"));
        auto database = *AppDatabase::open(paths);
        EXPECT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("backup")));
        writeFile(paths.assetsDir() + QStringLiteral("/new.png"), "backup image");
        EXPECT_TRUE(BackupService(database, paths).backup(archive));
        EXPECT_TRUE(QFile::remove(paths.assetsDir() + QStringLiteral("/new.png")));
        EXPECT_TRUE(database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("mine")));
        writeFile(paths.assetsDir() + QStringLiteral("/old.png"), "previous image");
        const StoredBible bible = StoredBible::import(database, paths, dir->path(), QStringLiteral("mine"));
        stored = bible.fileName;
        storedBytes = bible.bytes;
        EXPECT_TRUE(BackupService(database, paths).restore(archive));
    }
};

// Runs the swap until its step'th step, where the process dies; false when it went through first.
bool killSwapAt(const AppPaths& paths, int step)
{
    BackupService::Environment killing;
    killing.beforeChange = KillPoint::at(step);
    try {
        (void)BackupService::completePendingRestore(paths, killing);
    } catch (const KillPoint::Kill&) {
        return true;
    }
    return false;
}

TestSupport::ProcessResult runHeadless(const Staged& staged, const QStringList& arguments)
{
    return TestSupport::runVerdanth(arguments,
        { QStringLiteral("VERDANTH_DATA_DIR=") + staged.paths.root(),
            QStringLiteral("XDG_CONFIG_HOME=") + staged.dir->filePath(QStringLiteral("config")),
            QStringLiteral("HOME=") + staged.dir->path(), QStringLiteral("VERDANTH_CLAUDE_CLI=none") });
}

// Every name below the folder, with the bytes of each file; the log, which every run writes, left out.
std::string tree(const QString& folder)
{
    QByteArray listing;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QStringList names;
    while (it.hasNext()) {
        const QString name = QDir(folder).relativeFilePath(it.next());
        if (name != QLatin1String("logs") && !name.startsWith(QLatin1String("logs/")))
            names << name;
    }
    names.sort();
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        listing += name.toUtf8() + ':'
            + (QFileInfo(path).isFile() ? QByteArray::number(qHash(readFile(path)), 16) : QByteArray("dir")) + '\n';
    }
    return listing.toStdString();
}

TEST(InterruptedRestore, AKilledSwapThenARefusedImportThenAStartOpensOneWholeLibrary)
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        Staged staged;
        if (!killSwapAt(staged.paths, step))
            break;
        // Once the swap is committed the import goes into the restored library; until then it is refused, and so
        // is the self-test, both without making anything in the data root (the library's lock file aside).
        const bool pending = BackupService::hasPendingRestore(staged.paths);
        const std::string before = tree(staged.paths.root());
        if (pending) {
            const auto selfTest = runHeadless(staged, { QStringLiteral("--self-test"), QStringLiteral("--headless") });
            EXPECT_EQ(selfTest.exitCode, 2);
            EXPECT_EQ(selfTest.out,
                "FAIL  Could not open database: a restore from a backup has not finished yet. Start Verdanth to "
                "finish it.\n");
            EXPECT_EQ(tree(staged.paths.root()), before);
        }
        const auto imported = runHeadless(staged, { QStringLiteral("--import"), staged.epub });
        EXPECT_EQ(imported.exitCode, pending ? 2 : 0) << imported.out.constData() << imported.err.constData();
        EXPECT_EQ(
            imported.out.startsWith("Could not open library: a restore from a backup has not finished yet."), pending)
            << imported.out.constData();
        if (pending) {
            EXPECT_EQ(tree(staged.paths.root()), before);
        }

        AppEnvironment started(staged.paths);
        const QString live = Staged::which(started);
        EXPECT_TRUE(live == QLatin1String("backup") || live == QLatin1String("mine"))
            << "library: " << live.toStdString() << "; " << started.startupError().value_or(QString()).toStdString();
        EXPECT_TRUE(staged.storedCopyKept());
        // Neither the start nor the import left a half-done restore behind.
        EXPECT_FALSE(BackupService::hasPendingRestore(staged.paths));
    }
    EXPECT_GT(step, 14);
}

// The previous library's images are aside and a file was put where the swap has to move a folder: the start opens
// no library, makes none, and sweeps nothing; it says what happened and where the files are.
TEST(InterruptedRestore, AStartThatCanNeitherFinishNorUndoOpensNoLibrary)
{
    Staged staged;
    BackupService::Environment killing;
    killing.beforeChange = [&](const QString& from, const QString&) -> Status {
        if (from.endsWith(QStringLiteral("swap.json.new")) && !aside(staged.paths).isEmpty()
            && QFileInfo::exists(aside(staged.paths) + QStringLiteral("/assets")))
            throw KillPoint::Kill();
        return {};
    };
    EXPECT_THROW((void)BackupService::completePendingRestore(staged.paths, killing), KillPoint::Kill);
    writeFile(staged.paths.assetsDir() + QStringLiteral("/stray.png"), "stray");
    const QString asideFolder = aside(staged.paths);
    ASSERT_FALSE(asideFolder.isEmpty());

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        AppEnvironment started(staged.paths);
        EXPECT_FALSE(started.database());
        EXPECT_EQ(started.importCenter(), nullptr);
        ASSERT_TRUE(started.startupError());
        EXPECT_TRUE(started.startupError()->contains(QStringLiteral("no library was opened")))
            << started.startupError()->toStdString();
        EXPECT_TRUE(started.startupError()->contains(QFileInfo(asideFolder).fileName()));
        EXPECT_TRUE(started.startupError()->contains(kPending));
        EXPECT_FALSE(QFileInfo::exists(staged.paths.databaseFile()));
        EXPECT_EQ(readFile(staged.paths.epubsDir() + QLatin1Char('/') + staged.stored), staged.storedBytes);
        EXPECT_EQ(readFile(asideFolder + QStringLiteral("/assets/old.png")), "previous image");
        EXPECT_EQ(readFile(staged.paths.path(kPending + QStringLiteral("/assets/new.png"))), "backup image");
    }
}

// Killed after the swap's clean-up, before the Data pane could say what happened: the next start still says it, and
// so does every start until the pane has been on screen with it (a settings window opened on another tab builds
// the pane without showing it).
TEST(InterruptedRestore, TheRestoredNoticeOutlivesAKillUntilTheDataPaneShowsIt)
{
    Staged staged;
    // The whole swap, its report lost with the process.
    ASSERT_TRUE(BackupService::completePendingRestore(staged.paths));
    const QString notice
        = QStringLiteral("Restored the backup \u201Cb.zip\u201D. Your previous library is kept in the library folder "
                         "as %1.")
              .arg(QFileInfo(aside(staged.paths)).fileName());
    for (const bool shown : { false, true }) {
        SCOPED_TRACE(shown);
        AppEnvironment started(staged.paths);
        EXPECT_EQ(Staged::which(started), QStringLiteral("backup"));
        DataSettingsView pane(started, [] {});
        EXPECT_EQ(pane.status(), notice);
        if (shown)
            pane.show();
    }
    AppEnvironment later(staged.paths);
    EXPECT_FALSE(later.restoreReport());
    EXPECT_FALSE(DataSettingsView(later, [] {}).status());
}

} // namespace
