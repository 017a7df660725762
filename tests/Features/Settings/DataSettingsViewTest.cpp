/*
 * Drives the Data settings pane through backup, export and restore with scripted panels in place
 * of real dialogs, and follows a staged restore into the next start of the application. Export
 * finishes within the call, while backup and restore go on in the background, so the tests wait
 * until the runner is idle before they read the status. A restore only stages its archive; the
 * library is swapped when an AppEnvironment is next created on the same data root, and a new pane
 * then reports the result. Hooks in BackupService::Environment let tests hold a backup mid-way or
 * stop a swap as a crash would.
 */
#include "Features/Settings/DataSettingsView.h"

#include "Core/Backup/BackupService.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/LibrarySettingsView.h"
#include "Features/Settings/FileManagerReveal.h"
#include "Features/Settings/SettingsView.h"
#include "Features/ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/Screenshots.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Half an hour before midnight UTC, so a zone one hour ahead is already on the 16th. A name built
// from local time would show the wrong date there.
const QDateTime kToday(QDate(2026, 12, 15), QTime(23, 30), Qt::UTC);

// Panels that answer from a script and count how often they were asked.
struct ScriptedDialogs : DataPaneDialogs
{
    // Shared between the test and the dialogs, because the view takes ownership of the dialogs
    // while the test goes on changing answers. An optional left empty stands for a cancelled
    // panel.
    struct Answers
    {
        std::optional<QString> backupTarget;
        std::optional<QString> exportFolder;
        std::optional<QString> backupToRestore;
        bool confirm = true;
        QString proposedName;
        // Counts all four panels together, the confirmation included.
        int asked = 0;
    };
    explicit ScriptedDialogs(std::shared_ptr<Answers> answers)
        : m_answers(std::move(answers))
    {
    }
    std::optional<QString> backupTarget(QWidget*, const QString& proposedName) override
    {
        ++m_answers->asked;
        // Kept so that a test can check the file name the pane suggested.
        m_answers->proposedName = proposedName;
        return m_answers->backupTarget;
    }
    std::optional<QString> exportFolder(QWidget*) override
    {
        ++m_answers->asked;
        return m_answers->exportFolder;
    }
    std::optional<QString> backupToRestore(QWidget*) override
    {
        ++m_answers->asked;
        return m_answers->backupToRestore;
    }
    bool confirmRestore(QWidget*) override
    {
        ++m_answers->asked;
        return m_answers->confirm;
    }
    std::shared_ptr<Answers> m_answers;
};

// A whole pane on a fresh library. Members are destroyed in reverse order, so the view goes before
// the environment it refers to, and the folder goes last, once nothing uses it.
struct Pane
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    std::shared_ptr<ScriptedDialogs::Answers> answers = std::make_shared<ScriptedDialogs::Answers>();
    int relaunches = 0;
    // The relaunch is only counted, so a successful restore does not restart the test program.
    DataSettingsView view { environment, [this] { ++relaunches; } };

    Pane()
    {
        // Both are replaced before any action runs, so no real dialog opens and the date is fixed.
        view.setDialogs(std::make_unique<ScriptedDialogs>(answers));
        view.setClock([] { return kToday; });
    }
    QString path(const QString& name) const { return dir->filePath(name); }
    QString shownStatus() const { return view.findChild<QLabel*>(QStringLiteral("status"))->text(); }
    // Tests wait on this after backup() and restoreFromBackup(), which return before their work is
    // done.
    bool idle() { return !environment.backupRunner().running(); }
};

TEST(DataPane, ShowsTheLibraryAndItsDatabase)
{
    Pane pane;
    EXPECT_EQ(pane.view.findChild<QLabel*>(QStringLiteral("location"))->text(), pane.environment.paths().root());
    EXPECT_EQ(pane.view.findChild<QLabel*>(QStringLiteral("database"))->text(), QStringLiteral("OK"));
    EXPECT_FALSE(pane.view.status());

    QStringList revealed;
    // Catches the folder that would be opened, so no file manager starts.
    FileManagerReveal::setHandlerForTesting([&](const QString& path) { revealed << path; });
    pane.view.findChild<QPushButton*>(QStringLiteral("reveal"))->click();
    // The handler refers to the local list, so it has to be removed before the test returns.
    FileManagerReveal::setHandlerForTesting({});
    EXPECT_EQ(revealed, QStringList { pane.environment.paths().root() });
}

TEST(DataPane, EveryActionReportsItsOutcome)
{
    Pane pane;
    // Back up: the proposed name carries today's UTC date.
    pane.answers->backupTarget = pane.path(QStringLiteral("Verdanth Backup 2026-12-15.zip"));
    pane.view.backup();
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    EXPECT_EQ(pane.answers->proposedName, QStringLiteral("Verdanth Backup 2026-12-15.zip"));
    EXPECT_EQ(pane.view.status(), QStringLiteral("Backup saved to Verdanth Backup 2026-12-15.zip."));
    EXPECT_EQ(pane.shownStatus(), *pane.view.status());
    EXPECT_TRUE(QFileInfo(*pane.answers->backupTarget).size() > 0);

    // The folder does not exist, so the archive cannot be written. The failure must show in the
    // pane and in the log.
    pane.answers->backupTarget = pane.path(QStringLiteral("no such folder/b.zip"));
    pane.view.backup();
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    ASSERT_TRUE(pane.view.status()->startsWith(QStringLiteral("Backup failed: ")));
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(QStringLiteral("[ERROR] Backup: ")));

    // Export replaces files of the same names.
    const QString folder = pane.path(QStringLiteral("My Exports"));
    QDir().mkpath(folder);
    // Old files with known content show that the export replaces them instead of failing or
    // writing under another name.
    for (const char* name : { "/Verdanth Notes.md", "/Verdanth Studies.md" }) {
        QFile old(folder + QLatin1String(name));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale");
    }
    pane.answers->exportFolder = folder;
    pane.view.exportMarkdown();
    // Read without waiting, since exportMarkdown() has finished when it returns.
    EXPECT_EQ(pane.view.status(), QStringLiteral("Exported notes and Studies to My Exports."));
    // The file is read as bytes, so the dash in the title is spelled out in UTF-8.
    EXPECT_TRUE(TestSupport::readFile(folder + QStringLiteral("/Verdanth Notes.md"))
                    .startsWith("# Verdanth \xE2\x80\x94 Notes"));
    EXPECT_TRUE(TestSupport::readFile(folder + QStringLiteral("/Verdanth Studies.md"))
                    .startsWith("# Verdanth \xE2\x80\x94 Studies"));

    pane.answers->exportFolder = pane.path(QStringLiteral("gone"));
    pane.view.exportMarkdown();
    EXPECT_TRUE(pane.view.status()->startsWith(QStringLiteral("Export failed: ")));

    // A damaged file: the exact text, and no relaunch.
    const QString damaged = pane.path(QStringLiteral("damaged.zip"));
    QFile bad(damaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Begins with the four bytes that open a zip entry, so looking at the start of the file alone
    // would take it for an archive.
    bad.write("PK\3\4 this is not an archive");
    // Closed first, so that the restore reads the complete content from disk.
    bad.close();
    pane.answers->backupToRestore = damaged;
    pane.view.restoreFromBackup();
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    EXPECT_EQ(
        pane.view.status(), QStringLiteral("Restore failed: This file isn't a Verdanth backup (not a zip file)."));
    EXPECT_EQ(pane.relaunches, 0);
    EXPECT_FALSE(BackupService::hasPendingRestore(pane.environment.paths()));

    // A good backup is staged and the application relaunches.
    pane.answers->backupToRestore = pane.path(QStringLiteral("Verdanth Backup 2026-12-15.zip"));
    pane.view.restoreFromBackup();
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    // Exactly one relaunch in the whole test, which also shows that the damaged file caused none.
    EXPECT_EQ(pane.relaunches, 1);
    EXPECT_TRUE(BackupService::hasPendingRestore(pane.environment.paths()));
}

TEST(DataPane, CancelledPanelsChangeNothing)
{
    Pane pane;
    pane.view.backup();
    pane.view.exportMarkdown();
    pane.view.restoreFromBackup();
    // One question for each action. With no backup chosen, the confirmation is not reached, or the
    // count would be 4.
    EXPECT_EQ(pane.answers->asked, 3);
    EXPECT_FALSE(pane.view.status());
    EXPECT_TRUE(pane.shownStatus().isEmpty());

    // A chosen backup whose confirmation is dismissed restores nothing.
    pane.answers->backupTarget = pane.path(QStringLiteral("b.zip"));
    pane.view.backup();
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    // The message of the finished backup. It must still stand afterwards, because a dismissed
    // confirmation reports nothing of its own.
    const auto status = pane.view.status();
    pane.answers->backupToRestore = pane.path(QStringLiteral("b.zip"));
    pane.answers->confirm = false;
    pane.view.restoreFromBackup();
    // No wait is needed, as nothing was started.
    EXPECT_EQ(pane.view.status(), status);
    EXPECT_EQ(pane.relaunches, 0);
    EXPECT_FALSE(BackupService::hasPendingRestore(pane.environment.paths()));
}

TEST(DataPane, WithoutALibraryTheActionsDoNothing)
{
    auto dir = TestSupport::makeTempDir();
    // A data root under a file cannot be created, so the library does not open.
    QFile blocker(dir->filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppEnvironment environment(AppPaths(dir->filePath(QStringLiteral("file/lib"))));
    ASSERT_FALSE(environment.database());
    bool relaunched = false;
    DataSettingsView view(environment, [&] { relaunched = true; });
    auto answers = std::make_shared<ScriptedDialogs::Answers>();
    // Every panel would give an answer, so what stops the actions is the missing library and not a
    // cancelled choice.
    answers->backupTarget = dir->filePath(QStringLiteral("b.zip"));
    answers->exportFolder = dir->path();
    answers->backupToRestore = dir->filePath(QStringLiteral("b.zip"));
    view.setDialogs(std::make_unique<ScriptedDialogs>(answers));
    view.backup();
    view.exportMarkdown();
    view.restoreFromBackup();
    EXPECT_FALSE(view.status());
    EXPECT_FALSE(relaunched);
    // The target was named and its folder exists, so a file here would mean that a backup ran
    // after all.
    EXPECT_FALSE(QFileInfo::exists(dir->filePath(QStringLiteral("b.zip"))));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("database"))->text(), QStringLiteral("Unavailable"));
}

} // namespace

namespace {

// Both ways a start opens the library: in the environment itself, or on a worker while the web engine starts.
void swapsAStagedRestoreIn(bool openedInBackground)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    const QString archive = dir->filePath(QStringLiteral("b.zip"));
    {
        // The setting marks which library is open: "from-backup" goes into the archive and "later"
        // is written afterwards. The restore then only stages the archive.
        AppEnvironment first(paths);
        ASSERT_TRUE(
            first.database()->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("from-backup")));
        ASSERT_TRUE(BackupService(first.database(), paths).backup(archive));
        ASSERT_TRUE(first.database()->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("later")));
        ASSERT_TRUE(BackupService(first.database(), paths).restore(archive));
        // The running library is untouched until it is closed.
        EXPECT_EQ(
            **first.database()->setting<QString>(QStringLiteral("library.defaultVersion")), QStringLiteral("later"));
    }
    if (openedInBackground) {
        // An opening begun for another data root is not taken over by an environment elsewhere.
        const AppPaths other(dir->filePath(QStringLiteral("other")));
        const AppPaths third(dir->filePath(QStringLiteral("third")));
        AppEnvironment::openInBackground(other);
        {
            // The opening begun for the other root must be left alone, so this environment opens
            // its own library and creates the database under its own root.
            AppEnvironment elsewhere(third);
            ASSERT_TRUE(elsewhere.database());
            EXPECT_EQ(elsewhere.paths().root(), third.root());
            EXPECT_TRUE(QFileInfo::exists(third.databaseFile()));
        }
        // Neither of the two starts used this data root, so its staged restore has to be waiting
        // still.
        EXPECT_TRUE(BackupService::hasPendingRestore(paths));
        // Begun for the same root that the next environment uses, so this time the opening can be
        // taken over.
        AppEnvironment::openInBackground(paths);
    }
    // Creating the environment on this root is what completes the swap.
    AppEnvironment second(paths);
    ASSERT_TRUE(second.database());
    EXPECT_FALSE(second.restoreProblem());
    EXPECT_EQ(
        **second.database()->setting<QString>(QStringLiteral("library.defaultVersion")), QStringLiteral("from-backup"));
    // The replaced library is moved aside and not deleted. There must be exactly one such folder,
    // since the message below names it.
    const QStringList asides = QDir(paths.root()).entryList({ QStringLiteral("library-before-restore-*") }, QDir::Dirs);
    ASSERT_EQ(asides.size(), 1);
    EXPECT_FALSE(BackupService::hasPendingRestore(paths));
    EXPECT_EQ(DataSettingsView(second, [] {}).status(),
        QStringLiteral("Restored the backup \u201Cb.zip\u201D. Your previous library is kept in the library folder as ")
            + asides.constFirst() + QLatin1Char('.'));
}

TEST(DataPane, TheNextStartSwapsAStagedRestoreIn)
{
    swapsAStagedRestoreIn(false);
}

TEST(DataPane, TheNextStartSwapsAStagedRestoreInWhenTheLibraryOpensInTheBackground)
{
    swapsAStagedRestoreIn(true);
}

// A crash stopped the swap; the next start finishes it and the pane says which library this is.
TEST(DataPane, AStartAfterACrashInTheSwapFinishesItAndSaysSo)
{
    // A type of its own, so that EXPECT_THROW cannot mistake some other exception for the planned
    // stop.
    struct Crash
    {
    };
    struct Case
    {
        const char* name;
        // Decides from the source and target of a change whether the swap is to stop just before
        // it.
        std::function<bool(const QString& from, const QString& to)> crashesAt;
    };
    // The first stops when the staged images are about to be moved. The second stops at the first
    // removal, which shows as an empty target path.
    const Case cases[] = {
        { "the database is in, the images are not",
            [](const QString& from, const QString&) { return from.endsWith(QStringLiteral("pending/assets")); } },
        { "the staged leftovers are being removed", [](const QString&, const QString& to) { return to.isEmpty(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const AppPaths paths(dir->filePath(QStringLiteral("lib")));
        const QString archive = dir->filePath(QStringLiteral("b.zip"));
        {
            AppEnvironment first(paths);
            ASSERT_TRUE(
                first.database()->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("from-backup")));
            QFile image(paths.assetsDir() + QStringLiteral("/kept.png"));
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
            image.write("backup image");
            image.close();
            // The image is saved while it exists and then removed, so finding it at the end proves
            // that it came from the backup.
            ASSERT_TRUE(BackupService(first.database(), paths).backup(archive));
            ASSERT_TRUE(image.remove());
            ASSERT_TRUE(BackupService(first.database(), paths).restore(archive));
        }
        BackupService::Environment crashing;
        // Called ahead of each change. Throwing leaves that change and all later ones undone, much
        // as a killed process would, while an empty status lets the swap go on.
        crashing.beforeChange = [&](const QString& from, const QString& to) -> Status {
            if (c.crashesAt(from, to))
                throw Crash();
            return {};
        };
        EXPECT_THROW((void)BackupService::completePendingRestore(paths, crashing), Crash);

        // This start has no hook and must pick up from whatever state the stopped swap left on
        // disk.
        AppEnvironment second(paths);
        ASSERT_TRUE(second.database());
        EXPECT_EQ(**second.database()->setting<QString>(QStringLiteral("library.defaultVersion")),
            QStringLiteral("from-backup"));
        EXPECT_EQ(TestSupport::readFile(paths.assetsDir() + QStringLiteral("/kept.png")), "backup image");
        DataSettingsView view(second, [] {});
        ASSERT_TRUE(view.status());
        EXPECT_TRUE(view.status()->startsWith(QStringLiteral("Restored the backup \u201Cb.zip\u201D.")))
            << view.status()->toStdString();
        // Neither the staged folder nor any other part of the restore may remain, or a later start
        // would find it again.
        EXPECT_TRUE(QDir(paths.root()).entryList({ QStringLiteral("library-restore-*") }).isEmpty());
    }
}

TEST(DataPane, AStagedRestoreThatCannotBeUsedIsToldAndTheLibraryOpensAsItWas)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    {
        AppEnvironment first(paths);
        ASSERT_TRUE(first.database()->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("mine")));
    }
    // An empty folder under the staged restore's name: it is noticed as pending but holds no
    // library to swap in.
    ASSERT_TRUE(QDir().mkpath(paths.path(QStringLiteral("library-restore-pending"))));
    AppEnvironment second(paths);
    ASSERT_TRUE(second.database());
    ASSERT_TRUE(second.restoreProblem());
    // The database opens with its old content, so the failed restore cost nothing.
    EXPECT_EQ(**second.database()->setting<QString>(QStringLiteral("library.defaultVersion")), QStringLiteral("mine"));
    DataSettingsView view(second, [] {});
    EXPECT_EQ(
        view.status(), QStringLiteral("Restore failed: The restore could not finish; your previous library was kept."));
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(QStringLiteral("[ERROR] Restore: ")));
}

} // namespace

namespace {

// Saved images of a few megabytes, so a backup has real work to do.
void fillAssets(const AppPaths& paths, int files)
{
    for (int i = 0; i < files; ++i) {
        QFile image(paths.assetsDir() + QStringLiteral("/image-%1.png").arg(i));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // Each file is 1 MiB of one repeated byte, so 24 files make 24 MiB. From file 256 on, the
        // byte values start over, which does no harm as the names differ.
        image.write(QByteArray(1 << 20, char(i)));
    }
}

// Holds the backup just before its archive replaces the target, until released.
struct Gate
{
    // Both flags are atomic because the backup's thread and the test's thread share them.
    std::atomic_bool reached = false;
    std::atomic_bool open = false;
    BackupService::Environment environment()
    {
        BackupService::Environment environment;
        // The hook refers to this gate, so the gate must outlive the backup and has to be opened
        // before the backup can end.
        environment.beforeChange = [this](const QString&, const QString&) {
            // Set before the wait begins, so once a test sees it, the backup is known to be held
            // here.
            reached = true;
            while (!open)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return Status();
        };
        return environment;
    }
};

TEST(DataPane, StaysResponsiveWhileABackupRunsAndShowsItsProgress)
{
    Pane pane;
    fillAssets(pane.environment.paths(), 24);
    Gate gate;
    // Has to be set before backup(), so that the run is held by the gate.
    pane.view.setServiceEnvironment(gate.environment());
    QList<double> shown;
    auto* bar = pane.view.findChild<QProgressBar*>(QStringLiteral("progress"));
    // The bar counts in thousandths, so a value of 500 is recorded as 0.5.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { shown << value / 1000.0; });
    // The window is not shown in this test, so isVisible() would be false in any case.
    // isVisibleTo() tells whether the bar would appear along with its pane.
    EXPECT_FALSE(bar->isVisibleTo(&pane.view));

    pane.answers->backupTarget = pane.path(QStringLiteral("b.zip"));
    pane.view.backup();
    // backup() returned while the work goes on: held mid-way, it leaves the window's event loop turning.
    ASSERT_EVENTUALLY(gate.reached, 30000);
    bool turned = false;
    // A timer of zero length fires only when the event loop turns, which a blocked window would
    // not allow.
    QTimer::singleShot(0, &pane.view, [&] { turned = true; });
    ASSERT_EVENTUALLY(turned, 30000);
    EXPECT_FALSE(pane.idle());
    EXPECT_TRUE(bar->isVisibleTo(&pane.view));
    // All three actions are locked during a run, export included, so no second one can start
    // alongside it.
    for (const char* name : { "backUp", "export", "restore" })
        EXPECT_FALSE(pane.view.findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;
    // The backup is held near its end, but its progress may still be on the way to this thread, so
    // the value is waited for.
    ASSERT_EVENTUALLY(bar->value() > 500, 30000);
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](double f) { return f > 0 && f < 1; }));
    EXPECT_FALSE(pane.view.status());

    // From here the archive replaces the target, and only then may the success message appear.
    gate.open = true;
    ASSERT_EQ_EVENTUALLY(pane.view.status(), QStringLiteral("Backup saved to b.zip."), 30000);
    EXPECT_FALSE(bar->isVisibleTo(&pane.view));
    for (const char* name : { "backUp", "export", "restore" })
        EXPECT_TRUE(pane.view.findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;
    // 24 << 20 is 25165824 bytes, the size of the images alone. Files of one repeated byte would
    // shrink to almost nothing, so the archive can only be larger if it stores them uncompressed.
    EXPECT_GT(QFileInfo(pane.path(QStringLiteral("b.zip"))).size(), 24 << 20);
}

TEST(DataPane, QuittingDuringABackupStopsItAndLeavesNothing)
{
    Pane pane;
    fillAssets(pane.environment.paths(), 4);
    // A file already at the target, which an interrupted backup must leave as it was.
    QFile earlier(pane.path(QStringLiteral("b.zip")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier backup");
    earlier.close();
    const QString temporary = pane.path(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    Gate gate;
    BackupService::Environment environment = gate.environment();
    // A folder of its own makes it possible to check below that no staged copy is left behind.
    environment.temporaryFolder = temporary;
    pane.view.setServiceEnvironment(environment);

    pane.answers->backupTarget = pane.path(QStringLiteral("b.zip"));
    pane.view.backup();
    ASSERT_EVENTUALLY(gate.reached, 30000);
    // The order counts. The quit must be known before the gate opens, or the backup could go on to
    // replace the earlier file. The gate must be open before prepareToQuit(), which returns with
    // the runner idle and could not do so while the hook still holds the backup.
    pane.environment.beginQuit();
    gate.open = true;
    pane.environment.prepareToQuit();
    EXPECT_TRUE(pane.idle());

    EXPECT_EQ(TestSupport::readFile(pane.path(QStringLiteral("b.zip"))), "an earlier backup");
    // The unfinished archive has a name starting with a dot, so it is listed only when hidden
    // files are asked for.
    EXPECT_EQ(
        QDir(pane.dir->path()).entryList({ QStringLiteral(".b.zip.*") }, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // The journal must be gone as well, or the next start would take this backup for abandoned
    // work.
    EXPECT_EQ(QDir(pane.environment.paths().path(QLatin1String(BackupService::kJournalFolder)))
                  .entryList(QDir::Files | QDir::Hidden),
        QStringList());
    // Nothing more is started after the quit, and nothing is reported.
    pane.view.backup();
    EXPECT_TRUE(pane.idle());
    EXPECT_FALSE(pane.view.status());
}

} // namespace

namespace {

// Under a real X server (its own ctest entry runs it with xvfb-run): the Data tab after a backup and after a
// refused restore.
TEST(DataScreens, WalkThrough)
{
    if (!Screenshots::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    const auto shoot = [](const QString& name) { Screenshots::save(name); };
    Pane pane;
    pane.view.resize(760, 480);
    pane.view.move(20, 20);
    // The pane is really shown here, because the screenshots need it on the display.
    pane.view.show();
    shoot(QStringLiteral("data-start"));
    // A library with a large assets folder: the pane shows its progress while the backup runs.
    fillAssets(pane.environment.paths(), 600);
    pane.answers->backupTarget = pane.path(QStringLiteral("Verdanth Backup 2026-12-15.zip"));
    pane.view.backup();
    auto* bar = pane.view.findChild<QProgressBar*>(QStringLiteral("progress"));
    // 150 of 1000 is 15 percent, so the bar is visibly part full in the picture.
    ASSERT_EVENTUALLY(bar->value() > 150, 60000);
    shoot(QStringLiteral("data-backing-up"));
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    shoot(QStringLiteral("data-backed-up"));
    // Restores the archive just written, so the backup has to be finished by now.
    pane.answers->backupToRestore = *pane.answers->backupTarget;
    pane.view.restoreFromBackup();
    ASSERT_EVENTUALLY(bar->value() > 150, 60000);
    shoot(QStringLiteral("data-restoring"));
    ASSERT_EVENTUALLY(pane.idle(), 60000);
    QFile bad(pane.path(QStringLiteral("damaged.zip")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Fails as not being an archive, which gives the last picture its error message.
    bad.write("not an archive");
    bad.close();
    pane.answers->backupToRestore = bad.fileName();
    pane.view.restoreFromBackup();
    ASSERT_EVENTUALLY(pane.idle(), 30000);
    shoot(QStringLiteral("data-restore-failed"));
}

} // namespace

namespace {

TEST(SettingsWindow, HoldsTheLibraryAndDataPanes)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    QSettings preferences(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
    // Written before the view is created, because the view takes its first tab from this
    // preference.
    preferences.setValue(QLatin1String(SettingsView::kSelectedTabKey), QStringLiteral("data"));
    SettingsView view(environment);
    // Becomes a page of the tab widget, which then owns and deletes it.
    auto* data = new DataSettingsView(environment, [] {});
    view.setTabContent(QStringLiteral("data"), data);
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("tabs"));
    // Putting content into the selected tab must keep that tab selected.
    EXPECT_EQ(tabs->currentWidget(), data);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Data"));
    EXPECT_EQ(SettingsView::selectedTab(), QStringLiteral("data"));
    // The cast gives null for any other kind of widget, so this confirms that the library pane
    // sits at index 2.
    EXPECT_NE(qobject_cast<LibrarySettingsView*>(tabs->widget(2)), nullptr);
    EXPECT_EQ(tabs->count(), 5);
    // Preferences outlive the test, so the key is removed to let later views start without a
    // remembered tab.
    preferences.remove(QLatin1String(SettingsView::kSelectedTabKey));
}

} // namespace
