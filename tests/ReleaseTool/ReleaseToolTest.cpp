#include "Core/Store/AppDatabase.h"
#include "Core/Update/UpdateBackup.h"
#include "Core/Update/UpdateFeed.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateLocation.h"
#include "Core/Update/UpdateManifest.h"
#include "Core/Update/UpdateScript.h"
#include "Core/Update/UpdateStager.h"
#include "Core/Update/UpdateVersion.h"
#include "ReleaseFixture.h"
#include "ReleaseTool/ReleaseBuilder.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ReachableTargets.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct Tool
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Tool runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(VERDANTH_RELEASE_TOOL), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    return Tool { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

QStringList releaseArguments(const QString& key, const QString& output, const QString& build)
{
    return { QStringLiteral("--build-dir"), QStringLiteral(VERDANTH_TEST_BUILD_DIR), QStringLiteral("--key"), key,
        QStringLiteral("--output"), output, QStringLiteral("--build-number"), build };
}

QString writeKey(const QString& folder, const QByteArray& secretKey)
{
    const QString path = folder + QStringLiteral("/release.key");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(secretKey.toBase64() + '\n');
    return path;
}

TEST(ReleaseTool, RefusesABadKeyOrBuildNumberAndWritesNothing)
{
    auto dir = TestSupport::makeTempDir();
    const QString key = writeKey(dir->path(), QByteArray(10, 'k'));
    const QString output = dir->filePath(QStringLiteral("out"));
    Tool tool = runTool(releaseArguments(key, output, QStringLiteral("2")));
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_TRUE(tool.err.contains("does not hold a release key")) << tool.err.constData();
    const QString good = writeKey(dir->path(), ReleaseFixture::KeyPair::generate().secretKey);
    tool = runTool(releaseArguments(good, output, QStringLiteral("2b")));
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_TRUE(tool.err.contains("whole number")) << tool.err.constData();
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(runTool({}).exitCode, 2);
}

// This build released twice: the first release is the install, the second is served on a loopback feed, staged,
// the library backed up, and swapped in by the install script; the swapped-in program then runs.
TEST(ReleaseTool, ReleasesThisBuildAndAnInstallOfItUpdatesItself)
{
    auto dir = TestSupport::makeTempDir();
    const auto key = ReleaseFixture::KeyPair::generate();
    const QString keyFile = writeKey(dir->path(), key.secretKey);

    Tool first = runTool(releaseArguments(keyFile, dir->filePath(QStringLiteral("first")), QStringLiteral("1")));
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();
    const QString install = dir->filePath(QStringLiteral("My Apps/Verdanth"));
    QDir().mkpath(dir->filePath(QStringLiteral("My Apps")));
    ASSERT_TRUE(QDir().rename(
        dir->filePath(QStringLiteral("first/Verdanth-%1-1").arg(QStringLiteral(VERDANTH_VERSION))), install));
    const ReleaseInfo current = UpdateInstaller::currentRelease(install);
    EXPECT_EQ(current.build, QStringLiteral("1"));
    const AppPaths paths(dir->filePath(QStringLiteral("data")));
    ASSERT_EQ(UpdateInstaller::location(install, paths.root(), current.id), UpdateInstaller::Location::writable);

    LoopbackHttpServer server;
    const QString archiveName = QStringLiteral("Verdanth-%1-2.zip").arg(QStringLiteral(VERDANTH_VERSION));
    QStringList arguments = releaseArguments(keyFile, dir->filePath(QStringLiteral("second")), QStringLiteral("2"));
    arguments << QStringLiteral("--url") << server.url(QStringLiteral("/dl/") + archiveName).toString();
    Tool second = runTool(arguments);
    ASSERT_EQ(second.exitCode, 0) << second.err.constData();
    server.route("/feed.json", LoopbackHttpServer::Response::json(200, second.out));
    server.route("/dl/" + archiveName.toUtf8(),
        LoopbackHttpServer::Response::file(dir->filePath(QStringLiteral("second/")) + archiveName));

    // The check: feed address, fetch, manifest, a newer build.
    const auto feedUrl = UpdateFeed::validate(server.url(QStringLiteral("/feed.json")).toString());
    ASSERT_TRUE(feedUrl);
    const QString agent = UpdateHttp::userAgent(current.version);
    const auto bytes = UpdateHttp::fetch(*feedUrl, agent, UpdateManifest::kMaxBytes);
    ASSERT_TRUE(bytes) << bytes.error().message.toStdString();
    const auto manifest = UpdateManifest::parse(*bytes, *feedUrl);
    ASSERT_TRUE(manifest) << manifest.error().message().toStdString();
    ASSERT_TRUE(manifest->release);
    const LinuxRelease& release = *manifest->release;
    EXPECT_EQ(UpdateVersion::compare(release.version, current.version), 0);
    EXPECT_LT(current.build.toLongLong(), release.build);
    EXPECT_TRUE(UpdateVersion::osAtLeast(*release.minimumOS));

    const auto staged = UpdateStager::stage(release, paths.updatesDir(), current.id, agent, key.publicKey);
    ASSERT_TRUE(staged) << staged.error().message.toStdString();
    // The program kept its execute bit through the archive.
    EXPECT_TRUE(QFileInfo(staged->app + QStringLiteral("/bin/verdanth")).isExecutable());
    // With the window module, which the self-test below loads from the swapped-in tree.
    EXPECT_TRUE(
        QFileInfo(staged->app + QStringLiteral("/" VERDANTH_WINDOW_MODULE_INSTALL_DIR "/verdanth-window.so")).isFile());

    {
        auto database = AppDatabase::open(paths);
        ASSERT_TRUE(database);
        const auto backup = UpdateInstaller::backupDatabase(
            (*database)->writer(), paths.updatesDir(), current.version, current.build);
        ASSERT_TRUE(backup) << backup.error().message.toStdString();
        EXPECT_TRUE(QFileInfo(*backup).isFile());
    }

    // The application that quits: a child that has ended.
    QProcess quitApp;
    quitApp.start(QStringLiteral("/bin/true"), QStringList());
    const qint64 pid = quitApp.processId();
    quitApp.waitForFinished();
    UpdateInstaller::ScriptArguments script { pid, install, staged->app, UpdateInstaller::logFile(paths.logsDir()),
        UpdateInstaller::failureMarker(paths.updatesDir()), UpdateInstaller::journalFile(paths.updatesDir()), false };
    ASSERT_TRUE(UpdateInstaller::launchHelper(script, paths.updatesDir()));
    const QString log = script.log;
    ASSERT_EVENTUALLY(TestSupport::readFile(log).contains(" installed\n"), 30000)
        << TestSupport::readFile(log).constData();

    EXPECT_EQ(UpdateInstaller::currentRelease(install).build, QStringLiteral("2"));
    // The replaced tree and the journal are gone once the new one is in place.
    EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::swapFolder(install)));
    EXPECT_FALSE(QFileInfo::exists(script.journal));
    EXPECT_FALSE(QFileInfo::exists(script.marker));
    // The swapped-in program opens a library.
    QProcess run;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VERDANTH_DATA_DIR"), dir->filePath(QStringLiteral("run-data")));
    // Offline, its self-test passes with a feed file to read and no assistant tool to ask.
    QFile feed(dir->filePath(QStringLiteral("latest.json")));
    ASSERT_TRUE(feed.open(QIODevice::WriteOnly));
    feed.write(R"({"schema": 1})");
    feed.close();
    environment.insert(QStringLiteral("VERDANTH_UPDATE_FEED"), feed.fileName());
    environment.insert(QStringLiteral("VERDANTH_CLAUDE_CLI"), QStringLiteral("none"));
    const ReachableTargets targets;
    environment.insert(QStringLiteral("VERDANTH_SELFTEST_NETWORK_TARGETS"), targets.addresses().join(u' '));
    run.setProcessEnvironment(environment);
    run.start(
        install + QStringLiteral("/bin/verdanth"), { QStringLiteral("--self-test"), QStringLiteral("--headless") });
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardOutput().constData();

    // An install missing a bundled document fails its self-test, and says which check failed.
    ASSERT_TRUE(QFile::remove(install + QStringLiteral("/share/verdanth/web/licenses.md")));
    run.start(
        install + QStringLiteral("/bin/verdanth"), { QStringLiteral("--self-test"), QStringLiteral("--headless") });
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray report = run.readAllStandardOutput();
    EXPECT_EQ(run.exitCode(), 1) << report.constData();
    EXPECT_TRUE(report.contains("  FAIL  License document bundled (")) << report.constData();
    EXPECT_TRUE(report.contains("\n\nResult: FAILED \xe2\x80\x94 ")) << report.constData();
}

} // namespace
