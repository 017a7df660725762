/*
 * Runs the real install script against an application that outlives the script's patience, and
 * checks that it gives up with a failure marker and a log line. A sleeping child plays the
 * application, and the script gets its pid along with two trees in a temporary folder. The child
 * must stay alive until the script has ended, or the script would go on to install.
 */
#include "Core/Update/UpdateScript.h"

#include "ReleaseFixture.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The script gives up after 300 probes 0.1 s apart while the application still runs: about 30 seconds.
TEST(InstallScriptSlow, AnAppThatDoesNotQuitWithin30SecondsChangesNothing)
{
    auto dir = TestSupport::makeTempDir();
    const QString current = dir->filePath(QStringLiteral("Verdanth"));
    const QString staged = dir->filePath(QStringLiteral("data/updates/1.5-30/app/Verdanth-1.5"));
    const ReleaseInfo info { QStringLiteral("org.verdanth.Verdanth"), QStringLiteral("1.4"), QStringLiteral("27") };
    ReleaseFixture::writeInstallTree(current, info);
    ReleaseFixture::writeInstallTree(staged, info);
    const QString currentListing = ReleaseFixture::treeListing(current);
    const QString stagedListing = ReleaseFixture::treeListing(staged);
    const QString script = dir->filePath(QStringLiteral("data/updates/install.sh"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(UpdateInstaller::script().toUtf8());
    file.close();

    QProcess app;
    // 120 seconds outlast the script's wait of 300 x 0.1 s = 30 s with a wide margin.
    app.start(QStringLiteral("/bin/sleep"), QStringList { QStringLiteral("120") });
    ASSERT_TRUE(app.waitForStarted());
    // The final true asks for a relaunch, which gives the check for bin/launched its meaning:
    // giving up must not start a second copy.
    UpdateInstaller::ScriptArguments arguments { app.processId(), current, staged,
        dir->filePath(QStringLiteral("data/update.log")),
        dir->filePath(QStringLiteral("data/updates/install-failed.txt")),
        dir->filePath(QStringLiteral("data/updates/install-journal.json")), true };
    QProcess process;
    process.start(QStringLiteral("/usr/bin/dash"), QStringList { script } + arguments.list());
    // 60 seconds leave the script about twice the time its own limit takes.
    ASSERT_TRUE(process.waitForFinished(60000));
    app.kill();
    app.waitForFinished();
    EXPECT_EQ(process.exitCode(), 1);
    // The marker and the log word this failure differently, so both texts are pinned.
    EXPECT_EQ(TestSupport::readFile(arguments.marker), QByteArray("The app did not quit within 30 seconds.\n"));
    EXPECT_TRUE(
        TestSupport::readFile(arguments.log).contains("FAILED: the app did not quit within 30 s; nothing was changed"));
    EXPECT_EQ(ReleaseFixture::treeListing(current), currentListing);
    EXPECT_EQ(ReleaseFixture::treeListing(staged), stagedListing);
    EXPECT_FALSE(QFileInfo::exists(current + QStringLiteral("/bin/launched")));
    // A journal left here would make the next start settle an install that never began.
    EXPECT_FALSE(QFileInfo::exists(arguments.journal));
}

} // namespace
