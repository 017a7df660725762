#include "Core/Support/AppPaths.h"

#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(AppPaths, ExplicitRootWins)
{
    ScopedEnv data("VERDANTH_DATA_DIR", "/tmp/elsewhere");
    EXPECT_EQ(AppPaths(QStringLiteral("/x/y")).root(), QStringLiteral("/x/y"));
}

TEST(AppPaths, DataDirBeatsTestHostAndEmptyIsIgnored)
{
    ScopedEnv host("XCTestConfigurationFilePath", "");
    {
        ScopedEnv data("VERDANTH_DATA_DIR", "/tmp/verdanth-data");
        EXPECT_EQ(AppPaths().root(), QStringLiteral("/tmp/verdanth-data"));
    }
    ScopedEnv data("VERDANTH_DATA_DIR", "");
    const QString root = AppPaths().root();
    EXPECT_TRUE(QFileInfo(root).fileName().startsWith(QStringLiteral("VerdanthTestHost-%1-").arg(getpid())));
    // The test-host root is created fresh and private, and stays the same within the process.
    struct stat info
    {
    };
    ASSERT_EQ(stat(root.toLocal8Bit().constData(), &info), 0);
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
    for (const char* home : { static_cast<const char*>(nullptr), "", "relative/home" }) {
        SCOPED_TRACE(home ? home : "unset");
        ScopedEnv unset("HOME", home);
        const AppPaths paths;
        // Nothing may be guessed: no /.local/share/Verdanth and no folder relative to the current one.
        ASSERT_EQ(paths.root(), QString());
        for (const QString& below : { paths.databaseFile(), paths.logsDir(), paths.epubsDir() })
            EXPECT_EQ(below, QString());
        EXPECT_EQ(paths.problem(),
            QStringLiteral("No data folder for the library: HOME is not set to a folder. Set HOME, XDG_DATA_HOME or "
                           "VERDANTH_DATA_DIR."));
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
    const AppPaths paths(dir->filePath(QStringLiteral("a/b/root")));
    ASSERT_TRUE(paths.ensureDirectories().ok());
    for (const QString& name : { "epubs", "assets", "claude-workspace", "logs" })
        EXPECT_TRUE(QFileInfo(paths.path(name)).isDir()) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(paths.catalogCacheDir()));
    EXPECT_TRUE(paths.ensureDirectories().ok());
}

TEST(AppPaths, EnsureDirectoriesBelowPlainFileFails)
{
    auto dir = TestSupport::makeTempDir();
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const AppPaths paths(dir->filePath(QStringLiteral("plain/root")));
    const Status status = paths.ensureDirectories();
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message.contains(QStringLiteral("plain/root")));
    EXPECT_TRUE(QFileInfo(plain.fileName()).isFile());
}
