/*
 * Checks that a test process keeps its settings, data, cache and temporary files in a private
 * folder, that child processes inherit this, and that the folder disappears afterwards. The first
 * two tests compare paths of the running process and of a shell with PrivateHome::root(). The last
 * starts a separate probe program in an empty temporary folder, reads the two paths it prints,
 * lets it end in different ways and waits for that folder to be empty again.
 */
#include "Core/Support/AppPaths.h"

#include "Support/Eventually.h"
#include "Support/PrivateHome.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

QString privateRoot()
{
    return QString::fromStdString(PrivateHome::root());
}

// The root itself or a path below it.
bool isBelow(const QString& path, const QString& root)
{
    const QString clean = QDir::cleanPath(path);
    // Without the first check an empty root would match every absolute path, as the prefix would
    // be just a slash. The added slash keeps /tmp/ab from counting as below /tmp/a.
    return !root.isEmpty()
        && (clean == QDir::cleanPath(root) || clean.startsWith(QDir::cleanPath(root) + QLatin1Char('/')));
}

QString realHome()
{
    // Asks the user database rather than HOME, which points into the private root during the
    // tests. Without an entry the result is empty, and isBelow() answers false for it.
    const passwd* user = getpwuid(getuid());
    return user ? QString::fromLocal8Bit(user->pw_dir) : QString();
}

} // namespace

// Settings, logs, the library and every temporary folder of a test stay out of the user's own files.
TEST(PrivateHome, EveryFolderOfTheProcessIsBelowItsOwnRoot)
{
    const QString root = privateRoot();
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QFileInfo(root).isDir());
    EXPECT_FALSE(isBelow(root, realHome())) << root.toStdString();
    // Covers the paths the program works out itself as well as those Qt derives from the
    // environment, as either could lead outside.
    const QStringList folders { QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).fileName(),
        AppPaths().root(), AppPaths().logsDir(), QDir::homePath(), QDir::tempPath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) };
    for (const QString& folder : folders)
        EXPECT_TRUE(isBelow(folder, root)) << folder.toStdString() << " is not below " << root.toStdString();
}

TEST(PrivateHome, ChildrenInheritIt)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("printf '%s\\n' \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\" \"$XDG_CACHE_HOME\" "
                           "\"$XDG_STATE_HOME\" \"$TMPDIR\"") });
    ASSERT_TRUE(shell.waitForFinished(30000));
    const QStringList lines
        = QString::fromLocal8Bit(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An unset variable prints an empty line, which the split drops, so a count below six means
    // one was not inherited.
    ASSERT_EQ(lines.size(), 6);
    for (const QString& line : lines)
        EXPECT_TRUE(isBelow(line, privateRoot())) << line.toStdString();
}

// However a test process ends, its home goes with it, and it leaves nothing else in the temporary folder.
TEST(PrivateHome, IsRemovedHoweverTheProcessEnds)
{
    for (const char* how : { "exit", "throw", "kill", "wait" }) {
        SCOPED_TRACE(how);
        auto outside = TestSupport::makeTempDir();
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The probe puts its home below this folder, which starts empty, so whatever remains in it
        // later was left by the probe.
        environment.insert(QStringLiteral("TMPDIR"), outside->path());
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(VERDANTH_PRIVATE_HOME_PROBE), { QString::fromLatin1(how) });
        // Peeking leaves the output in place until both lines are complete; reading earlier could
        // return half a path.
        ASSERT_EVENTUALLY(probe.peek(4096).count('\n') >= 2, 30000);
        const QString home = QString::fromLocal8Bit(probe.readLine()).trimmed();
        const QString temporary = QString::fromLocal8Bit(probe.readLine()).trimmed();
        EXPECT_TRUE(isBelow(home, outside->path())) << home.toStdString();
        EXPECT_EQ(temporary, home);
        // In this mode the probe is ended from outside, by SIGTERM.
        if (QByteArray(how) == "wait")
            probe.terminate();
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first.
        ASSERT_TRUE(probe.state() == QProcess::NotRunning || probe.waitForFinished(30000));
        // The removal may complete slightly after the process is gone, so it is waited for. Hidden
        // entries count as leftovers too.
        ASSERT_EVENTUALLY(QDir(outside->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), 30000)
            << QDir(outside->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    }
}
