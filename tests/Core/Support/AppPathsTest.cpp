/*
 * Pins down how the library's data folder is chosen and created. Each test sets or clears
 * environment variables through scoped objects, builds AppPaths afterwards and compares its root.
 * The order that emerges is explicit argument, VERDANTH_DATA_DIR, test-host folder, XDG_DATA_HOME,
 * then HOME. The later tests call ensureDirectories() on real temporary folders, and the last one
 * runs this same binary again as a child to see what is left once a process has ended.
 */
#include "Core/Support/AppPaths.h"

#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

TEST(AppPaths, ExplicitRootWins)
{
    ScopedEnv data("VERDANTH_DATA_DIR", "/tmp/elsewhere");
    EXPECT_EQ(AppPaths(QStringLiteral("/x/y")).root(), QStringLiteral("/x/y"));
}

TEST(AppPaths, DataDirBeatsTestHostAndEmptyIsIgnored)
{
    // An empty value still marks the process as a test host: only the variable's presence counts.
    // VERDANTH_DATA_DIR below works the other way, where empty means the same as unset.
    ScopedEnv host("XCTestConfigurationFilePath", "");
    {
        ScopedEnv data("VERDANTH_DATA_DIR", "/tmp/verdanth-data");
        EXPECT_EQ(AppPaths().root(), QStringLiteral("/tmp/verdanth-data"));
    }
    ScopedEnv data("VERDANTH_DATA_DIR", "");
    const QString root = AppPaths().root();
    // The process id in the name keeps test processes that run at the same time apart.
    EXPECT_TRUE(QFileInfo(root).fileName().startsWith(QStringLiteral("VerdanthTestHost-%1-").arg(getpid())));
    // The test-host root is created fresh and private, and stays the same within the process.
    struct stat info
    {
    };
    ASSERT_EQ(stat(root.toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions:
    // everything for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(AppPaths().root(), root);
    QDir(root).removeRecursively();
}

TEST(AppPaths, RelativeDataDirIsResolvedFromCurrentFolder)
{
    ScopedEnv data("VERDANTH_DATA_DIR", "some/lib");
    EXPECT_EQ(AppPaths().root(), QDir::current().absoluteFilePath(QStringLiteral("some/lib")));
}

TEST(AppPaths, XdgDataHomeWithoutOverrides)
{
    // The test-host marker ranks above the XDG folders, so it has to be gone before they can be
    // reached.
    ScopedEnv host("XCTestConfigurationFilePath", nullptr);
    ScopedEnv data("VERDANTH_DATA_DIR", nullptr);
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/home/u/.data");
        EXPECT_EQ(AppPaths().root(), QStringLiteral("/home/u/.data/Verdanth"));
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(AppPaths().root(), QStringLiteral("/home/u/.local/share/Verdanth"));
}

TEST(AppPaths, WithoutAHomeFolderThereIsNoRootAndOpeningSaysWhy)
{
    ScopedEnv host("XCTestConfigurationFilePath", nullptr);
    ScopedEnv data("VERDANTH_DATA_DIR", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    // Unset, empty and relative all count as having no home. The cast gives the list one element
    // type, since a bare nullptr among string literals would not deduce.
    for (const char* home : { static_cast<const char*>(nullptr), "", "relative/home" }) {
        SCOPED_TRACE(home ? home : "unset");
        ScopedEnv unset("HOME", home);
        const AppPaths paths;
        // Nothing may be guessed: no /.local/share/Verdanth and no folder relative to the current one.
        ASSERT_EQ(paths.root(), QString());
        // Joining a name to an empty root would give a path such as /logs, so these must stay
        // empty too.
        for (const QString& below : { paths.databaseFile(), paths.logsDir(), paths.epubsDir() })
            EXPECT_EQ(below, QString());
        EXPECT_EQ(paths.problem(),
            QStringLiteral("No data folder for the library: HOME is not set to a folder. Set HOME, XDG_DATA_HOME or "
                           "VERDANTH_DATA_DIR."));
        // The refusal carries the same text as problem(), so a caller can report either one.
        const Status made = paths.ensureDirectories();
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().message, paths.problem());
    }
    // An XDG data folder alone is enough.
    ScopedEnv unset("HOME", nullptr);
    ScopedEnv absolute("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(AppPaths().root(), QStringLiteral("/srv/data/Verdanth"));
    EXPECT_EQ(AppPaths().problem(), QString());
}

TEST(AppPaths, EnsureDirectoriesCreatesTreeAndIsIdempotent)
{
    auto dir = TestSupport::makeTempDir();
    // Neither a nor a/b exists yet, so the missing parents have to be created as well.
    const AppPaths paths(dir->filePath(QStringLiteral("a/b/root")));
    ASSERT_TRUE(paths.ensureDirectories().ok());
    for (const QString& name : QStringList { "epubs", "assets", "claude-workspace", "logs" })
        EXPECT_TRUE(QFileInfo(paths.path(name)).isDir()) << name.toStdString();
    // The catalog cache folder is not part of the tree made here.
    EXPECT_FALSE(QFileInfo::exists(paths.catalogCacheDir()));
    EXPECT_TRUE(paths.ensureDirectories().ok());
}

TEST(AppPaths, EnsureDirectoriesBelowPlainFileFails)
{
    auto dir = TestSupport::makeTempDir();
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The parent of this root is a regular file, so no folder can be created below it. The error
    // must name the path, and the file must survive the attempt.
    const AppPaths paths(dir->filePath(QStringLiteral("plain/root")));
    const Status status = paths.ensureDirectories();
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message.contains(QStringLiteral("plain/root")));
    EXPECT_TRUE(QFileInfo(plain.fileName()).isFile());
}

// Run only as the child of the test below: makes the process's test-host root, writes into it and fails.
TEST(AppPathsChild, DISABLED_MakesItsRootAndFails)
{
    const QString root = AppPaths().root();
    ASSERT_TRUE(QFileInfo(root).isDir());
    // With a file inside, the root can only be removed recursively, not as an empty folder.
    QFile log(QDir(root).filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("a line\n");
    log.close();
    std::printf("root: %s\n", root.toLocal8Bit().constData());
    // Standard output is fully buffered when it goes to a pipe, so the line is pushed out before
    // the failure is reported.
    std::fflush(stdout);
    ADD_FAILURE() << "the run ends by an error";
}

TEST(AppPaths, TheTestHostRootGoesWithItsProcessAlsoAfterAFailure)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child needs the marker to get a test-host root, and must not inherit VERDANTH_DATA_DIR,
    // which would win over it.
    env.insert(QStringLiteral("XCTestConfigurationFilePath"), QString());
    env.remove(QStringLiteral("VERDANTH_DATA_DIR"));
    QProcess child;
    child.setProcessEnvironment(env);
    // The filter alone is not enough: the DISABLED_ prefix keeps the test from running unless the
    // second flag is given.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=AppPathsChild.DISABLED_MakesItsRootAndFails"),
            QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(child.waitForFinished(60000));
    // A zero code would mean the child passed or ran no test, and then the case of a failing run
    // would not be covered.
    EXPECT_NE(child.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("root: "));
    ASSERT_GE(at, 0) << out.toStdString();
    // Skips the six characters of "root: " and takes the text up to the line feed, so "root:
    // /tmp/a\nmore" gives /tmp/a.
    const QString root = out.mid(at + 6).section(QLatin1Char('\n'), 0, 0);
    ASSERT_TRUE(QFileInfo(root).fileName().startsWith(QStringLiteral("VerdanthTestHost-"))) << root.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root)) << root.toStdString();
}
