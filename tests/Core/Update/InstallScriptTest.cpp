#include "Core/Update/InstallLock.h"
#include "Core/Update/UpdateScript.h"

#include "InstallScriptFixture.h"
#include "ReleaseFixture.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST_F(InstallScript, WaitsForTheAppThenSwapsTheStagedTreeInAndStartsIt)
{
    QProcess app;
    // The sleeping child is the running application; the test kills it long before its 30 seconds
    // are over.
    app.start(QStringLiteral("/bin/sleep"), QStringList { QStringLiteral("30") });
    ASSERT_TRUE(app.waitForStarted());
    m_arguments.pid = app.processId();
    m_arguments.relaunch = true;
    QProcess script;
    script.start(QStringLiteral("/usr/bin/dash"), QStringList { m_script } + m_arguments.list());
    // Once this line is logged the script is known to be in its wait, so the checks below cannot
    // pass merely because it had not begun.
    ASSERT_EQ_EVENTUALLY(log().contains(QStringLiteral("install: waiting for pid")), true, 30000);
    // While the app runs nothing changes, but the lock is already held: a start while the app quits waits for
    // the install rather than running from the tree it replaces.
    EXPECT_FALSE(script.waitForFinished(500));
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_currentListing);
    // The marker lies directly in the updates folder, so its parent is the folder whose lock is
    // asked about.
    EXPECT_TRUE(UpdateInstaller::installUnderWay(QFileInfo(m_arguments.marker).path()));
    app.kill();
    // Reaps the child as well: a killed but unreaped process keeps its pid, and the script would
    // go on seeing it as running.
    app.waitForFinished();
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0);

    // The last two arguments are filled in together, so a percent sign in one path could not be
    // taken for a placeholder of the other.
    EXPECT_TRUE(log().contains(
        QStringLiteral("install: waiting for pid %1; %2 -> %3").arg(m_arguments.pid).arg(m_staged, m_current)));
    EXPECT_TRUE(log().contains(QStringLiteral(" installed\n")));
    // The staged tree was copied, not moved; the replaced tree and the journal are gone.
    EXPECT_EQ(ReleaseFixture::treeListing(m_staged), m_stagedListing);
    EXPECT_FALSE(QFileInfo::exists(sibling()));
    EXPECT_FALSE(QFileInfo::exists(m_arguments.journal));
    EXPECT_FALSE(QFileInfo::exists(m_arguments.marker));
    // The new tree was started, detached.
    ASSERT_EVENTUALLY(QFileInfo::exists(m_current + QStringLiteral("/bin/launched")), 30000);
    // The started application leaves bin/launched in its own tree; without that file the tree must
    // equal the staged one.
    EXPECT_EQ(ReleaseFixture::treeListing(m_current, { QStringLiteral("bin/launched") }), m_stagedListing);
}

TEST_F(InstallScript, WithoutRelaunchNothingIsStarted)
{
    // The fixture's pid belongs to a child already reaped, so the script has nothing to wait for.
    ASSERT_EQ(run(false), 0);
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    // The relaunch would have been started by now; give it the chance to show itself.
    QProcess::execute(QStringLiteral("/bin/sleep"), QStringList { QStringLiteral("0.5") });
    EXPECT_FALSE(QFileInfo::exists(m_current + QStringLiteral("/bin/launched")));
}

TEST_F(InstallScript, LogLinesStartWithTheLocalTime)
{
    ASSERT_EQ(run(false), 0);
    const QStringList lines = log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without this an empty log would pass, as the loop below would check nothing.
    ASSERT_FALSE(lines.isEmpty());
    // The first 19 characters are exactly the length of a stamp such as 2024-01-31 09:05:07.
    for (const QString& line : lines)
        EXPECT_TRUE(QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
            << line.toStdString();
}

struct FailureCase
{
    const char* name;
    std::function<QString(InstallScript&)> arrange; // returns PATH additions
    // The expected text, without the trailing newline that the marker adds and the "FAILED: " that
    // precedes it in the log.
    std::function<QString(const InstallScript&)> text;
};

// Each failure: its text in the marker and the log, the installed tree as it was, nothing left beside it, and a
// relaunch when asked.
class ScriptFailure : public InstallScript, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(ScriptFailure, LeavesItsTextAndTheTreeAsItWas)
{
    const QString path = GetParam().arrange(*this);
    // Taken after arrange, which may change the paths the text quotes: the journal case moves the
    // journal first.
    const QString text = GetParam().text(*this);
    // A relaunch is asked for, so a failed install must still bring the old application back.
    ASSERT_EQ(run(true, path), 1);
    EXPECT_EQ(marker(), text + QLatin1Char('\n'));
    EXPECT_TRUE(log().contains(QStringLiteral("FAILED: ") + text)) << log().toStdString();
    // Matters most for failures after the copy has begun, when a whole or partial tree already
    // lies beside the install folder.
    EXPECT_FALSE(QFileInfo::exists(sibling()));
    EXPECT_FALSE(QFileInfo::exists(m_arguments.journal));
    // The case that removes the installed tree leaves nothing to start or to compare.
    if (QFileInfo::exists(m_current)) {
        ASSERT_EVENTUALLY(QFileInfo::exists(m_current + QStringLiteral("/bin/launched")), 30000);
        EXPECT_EQ(ReleaseFixture::treeListing(m_current, { QStringLiteral("bin/launched") }), m_currentListing);
    }
}

const FailureCase kFailures[] = {
    { "StagedMissing",
        [](InstallScript& t) {
            QDir(t.m_staged).removeRecursively();
            return QString();
        },
        [](const InstallScript& t) { return QStringLiteral("the staged update is missing (%1)").arg(t.m_staged); } },
    { "InstalledMissing",
        [](InstallScript& t) {
            QDir(t.m_current).removeRecursively();
            return QString();
        },
        [](const InstallScript& t) { return QStringLiteral("the installed app is missing (%1)").arg(t.m_current); } },
    { "NoSwapHelper",
        [](InstallScript& t) {
            // The helper is part of the installed tree, so taking it away changes the tree; the
            // listing is taken again to make the altered tree the one that must survive.
            QFile::remove(UpdateInstaller::swapHelper(t.m_current));
            t.m_currentListing = ReleaseFixture::treeListing(t.m_current);
            return QString();
        },
        [](const InstallScript& t) {
            return QStringLiteral("the installed app has no swap helper (%1)")
                .arg(UpdateInstaller::swapHelper(t.m_current));
        } },
    { "JournalCannotBeWritten",
        [](InstallScript& t) {
            const QString parent = QFileInfo(t.m_arguments.journal).path();
            // The folder part of this path is made a plain file below, so neither the folder nor
            // the journal in it can be created, even by a user with full rights.
            t.m_arguments.journal = parent + QStringLiteral("/blocker/install-journal.json");
            QFile blocker(parent + QStringLiteral("/blocker"));
            blocker.open(QIODevice::WriteOnly);
            return QString();
        },
        [](const InstallScript& t) { return QStringLiteral("could not write %1").arg(t.m_arguments.journal); } },
    { "CopyFails", [](InstallScript& t) { return t.standIn(QStringLiteral("cp"), t.m_staged); },
        [](const InstallScript&) {
            return QStringLiteral("could not copy the new version beside the installed one");
        } },
    // A copy that reports success but differs (a full disk that loses a write, a file changed meanwhile).
    { "CopyDiffers",
        [](InstallScript& t) {
            return t.standIn(QStringLiteral("cp"), t.m_staged,
                QStringLiteral("/bin/cp \"$@\" && echo changed >> \"$3/share/verdanth/data.txt\"; exit $?"));
        },
        [](const InstallScript&) {
            return QStringLiteral("the copy of the new version differs from the staged one");
        } },
    // The filesystem refuses the exchange (some network and FAT filesystems have none).
    { "ExchangeRefused",
        [](InstallScript& t) {
            // Truncating an existing file keeps its permissions, so the replacement can be run
            // just as the helper could.
            QFile helper(UpdateInstaller::swapHelper(t.m_current));
            helper.open(QIODevice::WriteOnly | QIODevice::Truncate);
            helper.write("#!/bin/sh\necho 'verdanth-swap: Invalid argument' >&2\nexit 1\n");
            helper.close();
            // The replaced helper belongs to the tree that must be left as it was, so the listing
            // has to include it.
            t.m_currentListing = ReleaseFixture::treeListing(t.m_current);
            return QString();
        },
        [](const InstallScript&) { return QStringLiteral("could not swap the new version in"); } },
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptFailure, testing::ValuesIn(kFailures),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(InstallScript, AStaleTreeBesideTheInstallIsReplacedByTheCopy)
{
    // Build 1 matches neither the installed nor the staged release, so any part of it that
    // survived into the result would show in the listing.
    ReleaseFixture::writeInstallTree(sibling(), ReleaseInfo { kId, QStringLiteral("0.9"), QStringLiteral("1") });
    // The link leads to the folder holding both the staged tree and the install; a removal that
    // followed it would take them along.
    QFile::link(m_dir->path(), sibling() + QStringLiteral("/outside"));
    ASSERT_EQ(run(false), 0) << log().toStdString();
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    EXPECT_FALSE(QFileInfo::exists(sibling()));
    EXPECT_TRUE(QFileInfo::exists(m_staged)) << "a link in the stale tree is removed, not followed";
}

TEST_F(InstallScript, AnInstallOnAnotherFilesystemIsSwappedToo)
{
    QTemporaryDir shm(QStringLiteral("/dev/shm/verdanth-install-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    // Also renews the listing and the script's argument, and sibling() follows the new folder. The
    // copy then crosses filesystems, while the exchange stays within one, as rename needs.
    setInstallFolder(shm.filePath(QStringLiteral("Verdanth 'one'")));
    ASSERT_EQ(run(false), 0) << log().toStdString();
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    EXPECT_FALSE(QFileInfo::exists(sibling()));
    EXPECT_EQ(ReleaseFixture::treeListing(m_staged), m_stagedListing);
}

// Two libraries (two data roots) install into one install folder at the same moment, each with a release of its own,
// the copy slowed down so that the two meet beside the install folder: the folder always ends as one whole release,
// never empty or mixed, and no tree is left beside it.
TEST_F(InstallScript, TwoLibrariesInstallingIntoOneFolderLeaveOneWholeRelease)
{
    const QString otherRoot = m_dir->filePath(QStringLiteral("other data"));
    const QString otherStaged = otherRoot + QStringLiteral("/updates/1.6-31/app/Verdanth 1.6");
    ReleaseFixture::writeInstallTree(otherStaged, ReleaseInfo { kId, QStringLiteral("1.6"), QStringLiteral("31") });
    const QString otherListing = ReleaseFixture::treeListing(otherStaged);
    // Starts as a copy, so the install folder and the exited pid are shared; the staged tree, log,
    // marker and journal are then pointed at the other data root.
    UpdateInstaller::ScriptArguments other = m_arguments;
    other.staged = otherStaged;
    other.log = otherRoot + QStringLiteral("/logs/update.log");
    other.marker = UpdateInstaller::failureMarker(otherRoot + QStringLiteral("/updates"));
    other.journal = UpdateInstaller::journalFile(otherRoot + QStringLiteral("/updates"));
    QDir().mkpath(otherRoot + QStringLiteral("/logs"));
    const QString slowTools = m_dir->filePath(QStringLiteral("slow"));
    QDir().mkpath(slowTools);
    // The delay comes before the real copy and widens the stretch in which both scripts are at
    // work.
    TestSupport::writeFile(slowTools + QStringLiteral("/cp"), "#!/bin/sh\nsleep 0.2\nexec /bin/cp \"$@\"\n");
    // Qt keeps one hex digit each for owner, current user, group and others: 7, 7, 5, 5 lets all
    // of them run the file.
    QFile::setPermissions(slowTools + QStringLiteral("/cp"), QFile::Permissions(0x7755));

    // Which script gets ahead is up to the scheduler, so several rounds give different orders a
    // chance to occur.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // The round before left build 30 or 31 here; writing build 27 afresh gives both scripts an
        // old release to replace again.
        ASSERT_TRUE(QDir(m_current).removeRecursively());
        setInstallFolder(m_current);
        // Returns without waiting for the script, so the second one is started while this one
        // runs.
        auto mine = start(false, slowTools);
        QProcess theirs;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), slowTools + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        theirs.setProcessEnvironment(environment);
        theirs.start(QStringLiteral("/usr/bin/dash"), QStringList { m_script } + other.list());
        // Both must succeed: meeting another install is no failure, and the one that comes later
        // installs over the other's result.
        EXPECT_EQ(finish(*mine), 0) << log().toStdString();
        EXPECT_EQ(finish(theirs), 0) << TestSupport::readFile(other.log).constData();
        const QString installed = ReleaseFixture::treeListing(m_current);
        // Either release may come last, but a mixture would match neither listing.
        EXPECT_TRUE(installed == m_stagedListing || installed == otherListing) << installed.toStdString();
        EXPECT_FALSE(QFileInfo::exists(sibling()));
    }
}

TEST_F(InstallScript, LaunchHelperStartsTheScriptDetached)
{
    const QString updates = m_root + QStringLiteral("/updates");
    QFile marker(m_arguments.marker);
    // A marker from an earlier attempt must not outlive a successful install, or it would report a
    // failure that no longer holds.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("an old failure\n");
    marker.close();
    // The fixture has not made this folder, so a log can appear only if launching or the script
    // creates it.
    m_arguments.log = m_root + QStringLiteral("/new logs/update.log");
    const auto pid = UpdateInstaller::launchHelper(m_arguments, updates);
    ASSERT_TRUE(pid) << pid.error().message.toStdString();
    EXPECT_GT(*pid, 0);
    // The script runs detached and there is no process object to wait on, so its last log line
    // tells when the install is done.
    ASSERT_EVENTUALLY(log().contains(QStringLiteral(" installed\n")), 30000);
    EXPECT_EQ(TestSupport::readFile(UpdateInstaller::scriptFile(updates)), UpdateInstaller::script().toUtf8());
    EXPECT_FALSE(QFileInfo::exists(m_arguments.marker));
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
}

TEST(UpdateCleanUp, LeavesOnlyTheBackupsAfterANewVersionStarted)
{
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->filePath(QStringLiteral("updates"));
    UpdateInstaller::cleanUpAfterUpdate(updates); // no folder yet: nothing to do
    QDir().mkpath(updates + QStringLiteral("/backups"));
    QFile backup(updates + QStringLiteral("/backups/pre-1.4-27.sqlite"));
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    backup.write("backup");
    backup.close();
    // A replaced tree as unpacking leaves it: read-only files in it.
    ReleaseFixture::writeInstallTree(updates + QStringLiteral("/previous/Verdanth"), std::nullopt);
    QFile::setPermissions(updates + QStringLiteral("/previous/Verdanth/share/verdanth/data.txt"), QFile::ReadOwner);
    QDir().mkpath(updates + QStringLiteral("/1.5-30/app"));
    QFile script(UpdateInstaller::scriptFile(updates));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    // The link points at the parent of the updates folder: following it while clearing would reach
    // the backups and the updates folder itself. Its leading dot also makes it a hidden entry.
    QFile::link(dir->path(), updates + QStringLiteral("/.link"));
    // What an install under way still needs.
    for (const QString& kept : { UpdateInstaller::journalFile(updates), UpdateInstaller::lockFile(updates) }) {
        // Both files are empty and nobody holds the lock, yet they have to stay.
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    UpdateInstaller::cleanUpAfterUpdate(updates);
    // Hidden and System are needed for the listing to show .link or a broken link if one were
    // left. The entries come sorted by name, with "install-" before "install.".
    EXPECT_EQ(QDir(updates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        (QStringList {
            QStringLiteral("backups"), QStringLiteral("install-journal.json"), QStringLiteral("install.lock") }));
    EXPECT_EQ(TestSupport::readFile(updates + QStringLiteral("/backups/pre-1.4-27.sqlite")), QByteArray("backup"));
    EXPECT_TRUE(QFileInfo::exists(dir->filePath(QStringLiteral("updates"))));
}

} // namespace
