/*
 * Runs the release tool as its publisher would, as a separate process, and checks exit codes,
 * output and the files left on disk. Most tests release a tiny CMake project made on the spot, so
 * that installs can be made to fail, wait or carry a chosen key; the last releases this build and
 * takes an install of it through the client's own update steps. Throughout, exit code 1 is a
 * refused or failed run and 2 a call without arguments, stdout carries the result alone, and a run
 * that fails leaves no files of its own.
 */
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"
#include "Core/Update/UpdateBackup.h"
#include "Core/Update/UpdateFeed.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateIntegrity.h"
#include "Core/Update/UpdateLocation.h"
#include "Core/Update/UpdateManifest.h"
#include "Core/Update/UpdateScript.h"
#include "Core/Update/UpdateStager.h"
#include "Core/Update/UpdateVersion.h"
#include "ReleaseFixture.h"
#include "ReleaseTool/ReleaseBuilder.h"
#include "ReleaseTool/ReleaseKey.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ReachableTargets.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

struct Tool
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Stdout and stderr are kept apart because the tests rely on stdout holding nothing but the public
// key or the feed. An empty working directory leaves the tool in the test's own; relative names in
// the arguments are resolved from there.
Tool runTool(const QStringList& arguments, const QString& workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(VERDANTH_RELEASE_TOOL), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    return Tool { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

// The order matters to callers: index 1 is the build folder, which tests overwrite with a tiny
// build, and further options are appended at the end.
QStringList releaseArguments(const QString& key, const QString& output, const QString& build)
{
    return { QStringLiteral("--build-dir"), QStringLiteral(VERDANTH_TEST_BUILD_DIR), QStringLiteral("--key"), key,
        QStringLiteral("--output"), output, QStringLiteral("--build-number"), build };
}

// The file holds the secret key as one line of Base64. Its name is fixed, so a second call for the
// same folder replaces the key written before.
QString writeKey(const QString& folder, const QByteArray& secretKey)
{
    const QString path = folder + QStringLiteral("/release.key");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(secretKey.toBase64() + '\n');
    return path;
}

// A small CMake project configured in `folder`/build with the public key (Base64; empty: none) whose install
// copies a.txt and then b.txt: without b.txt the install fails half-way, with a.txt already in place.
QString tinyBuild(const QString& folder, const QByteArray& publicKey, bool withSecondFile = true)
{
    // The project has no language, so configuring it needs no compiler. The key is declared as a
    // cache entry, so the value given on the command line below is kept in the build folder.
    TestSupport::writeFile(folder + QStringLiteral("/src/CMakeLists.txt"),
        "cmake_minimum_required(VERSION 3.20)\nproject(tiny NONE)\n"
        "set(VERDANTH_RELEASE_PUBLIC_KEY \"\" CACHE STRING \"release key\")\n"
        "install(FILES a.txt DESTINATION share/tiny)\ninstall(FILES b.txt DESTINATION share/tiny)\n");
    TestSupport::writeFile(folder + QStringLiteral("/src/a.txt"), "a");
    // Configuring does not look for the files to install, so a project without b.txt still
    // configures and fails at install time.
    if (withSecondFile)
        TestSupport::writeFile(folder + QStringLiteral("/src/b.txt"), "b");
    const QString build = folder + QStringLiteral("/build");
    QProcess cmake;
    // Merged, so that the message of a failed configure below shows cmake's errors as well as its
    // normal output.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral("cmake"),
        { QStringLiteral("-S"), folder + QStringLiteral("/src"), QStringLiteral("-B"), build, QStringLiteral("-G"),
            QStringLiteral("Ninja"),
            QStringLiteral("-DVERDANTH_RELEASE_PUBLIC_KEY=") + QString::fromLatin1(publicKey) });
    EXPECT_TRUE(cmake.waitForFinished(60000));
    EXPECT_EQ(cmake.exitCode(), 0) << cmake.readAll().constData();
    return build;
}

// Every file and folder below `folder`, by relative name in name order, one a line.
std::string listing(const QString& folder)
{
    QStringList names;
    // Hidden entries are included on purpose: a work folder left behind has a hidden name and must
    // show up in the comparison.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names.join(QLatin1Char('\n')).toStdString();
}

// The same for names given.
std::string listing(QStringList names)
{
    // Sorted in the same way as the listing of a real folder, so a test may name what it expects
    // in any order.
    names.sort();
    return names.join(QLatin1Char('\n')).toStdString();
}

// Covers making a key from nothing, the match between its two halves, and the refusal to write
// where something already stands.
TEST(ReleaseTool, ANewKeyIsItsOwnersFromTheStartAndNeverOverwritten)
{
    auto dir = TestSupport::makeTempDir();
    // Neither keys nor keys/release exists yet, so the tool has to make both folders as well as
    // the file.
    const QString keyFile = dir->filePath(QStringLiteral("keys/release/verdanth.key"));
    // A permissive umask: the file must not depend on the publisher's to stay private.
    const mode_t previousMask = ::umask(0);
    // The tool inherits the umask of this process; it is put back right after the run so that
    // later files are not affected.
    Tool made = runTool({ QStringLiteral("--new-key"), keyFile });
    ::umask(previousMask);
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &info), 0);
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The outer of the two new folders is checked: folders made on the way to the key must be
    // closed to others too.
    ASSERT_EQ(::stat(QFile::encodeName(dir->filePath(QStringLiteral("keys"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Stdout is the public half alone, as VERDANTH_RELEASE_PUBLIC_KEY takes it, and it is the secret's own.
    const auto publicKey = QByteArray::fromBase64Encoding(made.out.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding: any stray text on stdout would make this fail, where lenient decoding would
    // skip over it.
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(publicKey.decoded.size(), 32);
    // Stderr spells out the ready-made CMake setting, so the publisher can copy it as it stands.
    const QByteArray setting = "-DVERDANTH_RELEASE_PUBLIC_KEY=" + made.out.trimmed();
    EXPECT_TRUE(made.err.contains(setting)) << made.err.constData();
    const auto secret = ReleaseKey::readSecret(keyFile);
    ASSERT_TRUE(secret) << secret.error().message.toStdString();
    EXPECT_EQ(ReleaseKey::publicHalf(*secret), publicKey.decoded);
    const QByteArray secretText = TestSupport::readFile(keyFile);

    // Neither the key nor a link standing where one would go is ever replaced or followed.
    const QString link = dir->filePath(QStringLiteral("keys/link.key"));
    // The link points to a file that does not exist. A check that follows links would find nothing
    // there and go on to write through it, so the tool has to notice the link itself.
    ASSERT_TRUE(QFile::link(dir->filePath(QStringLiteral("elsewhere.key")), link));
    for (const QString& path : { keyFile, link }) {
        const Tool again = runTool({ QStringLiteral("--new-key"), path });
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(again.err.contains("already exists")) << again.err.constData();
        EXPECT_TRUE(again.out.isEmpty());
    }
    EXPECT_EQ(TestSupport::readFile(keyFile), secretText);
    // Still absent, so nothing was written through the link.
    EXPECT_FALSE(QFileInfo::exists(dir->filePath(QStringLiteral("elsewhere.key"))));
}

// The publisher's own commands, run from the folder that holds everything, with relative names throughout.
TEST(ReleaseTool, ANewKeySignsAReleaseMadeWithRelativeFolders)
{
    auto dir = TestSupport::makeTempDir();
    const Tool key = runTool({ QStringLiteral("--new-key"), QStringLiteral("keys/release.key") }, dir->path());
    ASSERT_EQ(key.exitCode, 0) << key.err.constData();
    // The key's stdout goes into the build as it was printed, apart from the line end.
    tinyBuild(dir->filePath(QStringLiteral("app")), key.out.trimmed());

    const Tool release = runTool({ QStringLiteral("--build-dir"), QStringLiteral("app/build"), QStringLiteral("--key"),
                                     QStringLiteral("keys/release.key"), QStringLiteral("--build-number"),
                                     QStringLiteral("42"), QStringLiteral("--output"), QStringLiteral("dist"),
                                     QStringLiteral("--feed"), QStringLiteral("dist/feed.json") },
        dir->path());
    ASSERT_EQ(release.exitCode, 0) << release.err.constData();
    const QString name = QStringLiteral("Verdanth-%1-42").arg(QStringLiteral(VERDANTH_VERSION));
    // The complete content of the output folder: the release tree, its archive and the feed, with
    // no work folder or other leftover beside them.
    EXPECT_EQ(listing(dir->filePath(QStringLiteral("dist"))),
        listing({ name, name + QStringLiteral("/share"), name + QStringLiteral("/share/tiny"),
            name + QStringLiteral("/share/tiny/a.txt"), name + QStringLiteral("/share/tiny/b.txt"),
            name + QStringLiteral("/verdanth-release.json"), name + QStringLiteral(".zip"),
            QStringLiteral("feed.json") }));
    // The feed file and stdout are the same bytes, so either can be published.
    EXPECT_EQ(TestSupport::readFile(dir->filePath(QStringLiteral("dist/feed.json"))), release.out);

    // What a client of this build does with it: size, SHA-256 and signature against the build's key.
    const auto manifest
        = UpdateManifest::parse(release.out, QUrl::fromLocalFile(dir->filePath(QStringLiteral("dist/feed.json"))));
    ASSERT_TRUE(manifest) << manifest.error().message().toStdString();
    ASSERT_TRUE(manifest->release);
    const QString archive = dir->filePath(QStringLiteral("dist/") + name + QStringLiteral(".zip"));
    EXPECT_TRUE(UpdateIntegrity::verify(archive, manifest->release->file));
    const QByteArray publicKey = QByteArray::fromBase64(key.out.trimmed());
    // Checked against the key printed by the first command, which ties the archive to the key the
    // build was configured with.
    EXPECT_TRUE(UpdateIntegrity::signatureValid(archive, manifest->release->file.signature, publicKey));
    auto unpacked = TestSupport::makeTempDir();
    ASSERT_TRUE(UpdateStager::unzip(archive, unpacked->path()));
    // The unpacked archive has to match the identifier, the version and build 42; what comes back
    // on success is the path of the release tree in it.
    const auto tree = UpdateStager::validate(
        unpacked->path(), QString::fromLatin1(AppLog::kBundleIdentifier), QStringLiteral(VERDANTH_VERSION), 42);
    ASSERT_TRUE(tree) << tree.error().message.toStdString();
    EXPECT_EQ(TestSupport::readFile(*tree + QStringLiteral("/share/tiny/b.txt")), "b");
}

// The failure is brought about by a missing b.txt, so the install breaks off after a.txt has been
// copied and the tool has something to clear away.
TEST(ReleaseTool, AFailedRunLeavesNothingAndTheSameCommandThenSucceeds)
{
    auto dir = TestSupport::makeTempDir();
    const auto key = ReleaseFixture::KeyPair::generate();
    const QString keyFile = writeKey(dir->path(), key.secretKey);
    const QString build = tinyBuild(dir->filePath(QStringLiteral("app")), key.publicKey.toBase64(), false);
    const QString output = dir->filePath(QStringLiteral("dist"));
    QStringList arguments = releaseArguments(keyFile, output, QStringLiteral("7"));
    // Puts the tiny build in the place of the real one; index 1 is the value of --build-dir.
    arguments[1] = build;
    arguments << QStringLiteral("--feed") << output + QStringLiteral("/feed.json");

    // A fresh output folder goes with the failure; one that was there keeps exactly what it held.
    Tool failed = runTool(arguments);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains("cmake --install failed")) << failed.err.constData();
    // The folder did not exist before the run, so the tool must remove it again along with its
    // contents.
    EXPECT_FALSE(QFileInfo::exists(output));
    TestSupport::writeFile(output + QStringLiteral("/feed.json"), "the last release's feed");
    failed = runTool(arguments);
    EXPECT_EQ(failed.exitCode, 1);
    // This time the folder was there first. It stays, and the half-made release inside it does
    // not.
    EXPECT_EQ(listing(output), "feed.json");
    EXPECT_EQ(TestSupport::readFile(output + QStringLiteral("/feed.json")), "the last release's feed");

    // No new configure is needed, because the install copies the file from the source folder when
    // it runs.
    TestSupport::writeFile(dir->filePath(QStringLiteral("app/src/b.txt")), "b");
    const Tool again = runTool(arguments);
    ASSERT_EQ(again.exitCode, 0) << again.err.constData();
    // A run that succeeds does replace the earlier feed, in contrast to the failed one above.
    EXPECT_EQ(TestSupport::readFile(output + QStringLiteral("/feed.json")), again.out);
    // Made once, a release is never made over.
    const Tool twice = runTool(arguments);
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_TRUE(twice.err.contains("already exists")) << twice.err.constData();
    // The refused second run leaves the feed of the first as it was.
    EXPECT_EQ(TestSupport::readFile(output + QStringLiteral("/feed.json")), again.out);
}

// Ctrl+C (or a `kill`) while the release is being made ends the run without leaving its hidden work folder behind.
TEST(ReleaseTool, AnInterruptedRunLeavesNothing)
{
    auto dir = TestSupport::makeTempDir();
    const auto key = ReleaseFixture::KeyPair::generate();
    const QString keyFile = writeKey(dir->path(), key.secretKey);
    const QString build = tinyBuild(dir->filePath(QStringLiteral("app")), key.publicKey.toBase64());
    // The install then waits until the test lets it go, so the signal comes while the work folder is filled.
    const QString gate = dir->filePath(QStringLiteral("go-on"));
    // Appended after the two file rules, so the install stops to wait once a.txt and b.txt have
    // been copied. The doubled escapes leave a quoted shell command in the install script, which
    // loops until the gate file exists.
    QFile cmakeLists(dir->filePath(QStringLiteral("app/src/CMakeLists.txt")));
    ASSERT_TRUE(cmakeLists.open(QIODevice::Append));
    cmakeLists.write(QStringLiteral("install(CODE \"execute_process(COMMAND sh -c \\\"while [ ! -e '%1' ]; do sleep "
                                    "0.05; done\\\")\")\n")
                         .arg(gate)
                         .toUtf8());
    cmakeLists.close();
    QProcess configure;
    // The install script is written at configure time, so the added rule needs a second configure;
    // given an existing build folder, cmake takes the settings from its cache.
    configure.start(QStringLiteral("cmake"), { build });
    ASSERT_TRUE(configure.waitForFinished(60000));
    ASSERT_EQ(configure.exitCode(), 0);
    for (const int signal : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signal);
        // The first round ends by creating the gate. Left in place, it would let the second
        // install run straight through, and the signal might come too late.
        QFile::remove(gate);
        const QString output = dir->filePath(QStringLiteral("dist"));
        // Made beforehand, so the test can watch it for the work folder; it must also still be
        // there, and empty, at the end.
        QDir().mkpath(output);
        QStringList arguments = releaseArguments(keyFile, output, QStringLiteral("7"));
        arguments[1] = build;
        QProcess process;
        process.start(QStringLiteral(VERDANTH_RELEASE_TOOL), arguments);
        // A folder inside the output, hidden or not, shows that the run has begun its work. A
        // signal sent earlier might hit the tool before there was anything to clean up.
        ASSERT_EVENTUALLY(
            !QDir(output).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(), 60000);
        ::kill(pid_t(process.processId()), signal);
        // Kept and asserted after the gate is opened: leaving the test at this point would keep
        // the waiting shell looping with nobody to release it.
        const bool ended = process.waitForFinished(60000);
        TestSupport::writeFile(gate, "");
        ASSERT_TRUE(ended);
        // An ordinary exit with code 1 and a message, so the tool took the signal and ended by
        // itself after clearing up.
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(process.readAllStandardError().contains("Interrupted"));
        EXPECT_EQ(listing(output), "");
    }
}

// A release signed with a key the build was not configured with is refused by every copy of that build.
TEST(ReleaseTool, RefusesAKeyTheBuildWasNotConfiguredWithUnlessTold)
{
    auto dir = TestSupport::makeTempDir();
    const auto key = ReleaseFixture::KeyPair::generate();
    const QString keyFile = writeKey(dir->path(), key.secretKey);
    const struct
    {
        const char* name;
        // The Base64 text the build is configured with; empty stands for a build without a key.
        QByteArray configured;
        // Text the refusal must contain on stderr.
        const char* refusal;
    } cases[] = {
        { "another key", ReleaseFixture::KeyPair::generate().publicKey.toBase64(), "--allow-other-key" },
        { "no key", QByteArray(), "has no release key" },
        { "not a key", QByteArrayLiteral("c2hvcnQ="), "has no release key" },
    };
    // With a different key the tool points to the option that overrides the check. A setting that
    // does not hold a key is treated like none at all, so the last two rows expect the same words.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder for each row, so no row meets the release of another. The names contain spaces,
        // which the build and output paths then have to survive.
        const QString folder = dir->filePath(QString::fromLatin1(row.name));
        QStringList arguments = releaseArguments(keyFile, folder + QStringLiteral("/dist"), QStringLiteral("3"));
        arguments[1] = tinyBuild(folder, row.configured);
        const Tool refused = runTool(arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.err.contains(row.refusal)) << refused.err.constData();
        // The refusal also prints the public half of the signing key, which is the value the build
        // would have to be configured with.
        EXPECT_TRUE(refused.err.contains(key.publicKey.toBase64())) << refused.err.constData();
        EXPECT_TRUE(refused.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/dist")));
        // The option is appended to the same list, so this is the refused command plus one word;
        // it must be enough for all three rows.
        const Tool told = runTool(arguments << QStringLiteral("--allow-other-key"));
        EXPECT_EQ(told.exitCode, 0) << told.err.constData();
    }
}

// Four refusals in turn, all aimed at the same output folder, which must not exist after the last
// of them.
TEST(ReleaseTool, RefusesABadKeyOrBuildNumberAndWritesNothing)
{
    auto dir = TestSupport::makeTempDir();
    // Ten bytes are too short for a key, although the file is valid Base64.
    const QString key = writeKey(dir->path(), QByteArray(10, 'k'));
    const QString output = dir->filePath(QStringLiteral("out"));
    Tool tool = runTool(releaseArguments(key, output, QStringLiteral("2")));
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_TRUE(tool.err.contains("does not hold a release key")) << tool.err.constData();
    // A key whose second half is not the public key of its first would sign what nothing verifies.
    QByteArray mixed = ReleaseFixture::KeyPair::generate().secretKey;
    // The secret key is 64 bytes long: bytes 0 to 31 are the secret part and bytes 32 to 63 repeat
    // the public key. Swapping in another pair's public key keeps the length right, so a length
    // check alone would let it through.
    mixed.replace(32, 32, ReleaseFixture::KeyPair::generate().publicKey);
    tool = runTool(releaseArguments(writeKey(dir->path(), mixed), output, QStringLiteral("2")));
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_TRUE(tool.err.contains("does not hold a release key")) << tool.err.constData();
    // Overwrites the same release.key with a sound key, so the refusals that follow can be due to
    // the other arguments alone.
    const QString good = writeKey(dir->path(), ReleaseFixture::KeyPair::generate().secretKey);
    // Begins with a digit but is not a number as a whole; reading just the leading 2 would accept
    // it.
    tool = runTool(releaseArguments(good, output, QStringLiteral("2b")));
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_TRUE(tool.err.contains("whole number")) << tool.err.constData();
    // A mistyped notes file is named, or the line alone would not say which file was meant.
    tool = runTool(releaseArguments(good, output, QStringLiteral("2"))
        << QStringLiteral("--notes") << dir->filePath(QStringLiteral("missing-notes.md")));
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_TRUE(tool.err.contains("release notes") && tool.err.contains("missing-notes.md")) << tool.err.constData();
    EXPECT_FALSE(QFileInfo::exists(output));
    // A call without arguments is a usage error with its own code, distinct from the 1 of a
    // refused release.
    EXPECT_EQ(runTool({}).exitCode, 2);
}

// This build released twice: the first release is the install, the second is served on a loopback feed, staged,
// the library backed up, and swapped in by the install script; the swapped-in program then runs.
TEST(ReleaseTool, ReleasesThisBuildAndAnInstallOfItUpdatesItself)
{
    auto dir = TestSupport::makeTempDir();
    const auto key = ReleaseFixture::KeyPair::generate();
    const QString keyFile = writeKey(dir->path(), key.secretKey);

    // The project's build is configured with the project's key; the test signs with a throwaway one.
    const auto throwaway = [&](QStringList arguments) { return arguments << QStringLiteral("--allow-other-key"); };
    Tool first
        = runTool(throwaway(releaseArguments(keyFile, dir->filePath(QStringLiteral("first")), QStringLiteral("1"))));
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();
    // The space in the path is deliberate: the install script and the program it starts from there
    // must cope with it.
    const QString install = dir->filePath(QStringLiteral("My Apps/Verdanth"));
    // The rename below does not create missing parent folders.
    QDir().mkpath(dir->filePath(QStringLiteral("My Apps")));
    ASSERT_TRUE(QDir().rename(
        dir->filePath(QStringLiteral("first/Verdanth-%1-1").arg(QStringLiteral(VERDANTH_VERSION))), install));
    const ReleaseInfo current = UpdateInstaller::currentRelease(install);
    EXPECT_EQ(current.build, QStringLiteral("1"));
    const AppPaths paths(dir->filePath(QStringLiteral("data")));
    // The update can replace the install in place just when its location counts as writable, so
    // the rest of the test depends on this.
    ASSERT_EQ(UpdateInstaller::location(install, paths.root(), current.id), UpdateInstaller::Location::writable);

    LoopbackHttpServer server;
    // The name the tool will give the second archive, worked out beforehand because the download
    // address goes into the feed while the release is being made.
    const QString archiveName = QStringLiteral("Verdanth-%1-2.zip").arg(QStringLiteral(VERDANTH_VERSION));
    QStringList arguments
        = throwaway(releaseArguments(keyFile, dir->filePath(QStringLiteral("second")), QStringLiteral("2")));
    arguments << QStringLiteral("--url") << server.url(QStringLiteral("/dl/") + archiveName).toString();
    Tool second = runTool(arguments);
    ASSERT_EQ(second.exitCode, 0) << second.err.constData();
    // The feed is served exactly as the tool printed it, and the archive under the address that
    // was passed with --url.
    server.route("/feed.json", LoopbackHttpServer::Response::json(200, second.out));
    server.route("/dl/" + archiveName.toUtf8(),
        LoopbackHttpServer::Response::file(dir->filePath(QStringLiteral("second/")) + archiveName));

    // The check: feed address, fetch, manifest, a newer build.
    const auto feedUrl = UpdateFeed::validate(server.url(QStringLiteral("/feed.json")).toString());
    ASSERT_TRUE(feedUrl);
    const QString agent = UpdateHttp::userAgent(current.version);
    // The fetch is capped at the manifest's size limit, the bound a client sets on a feed.
    const auto bytes = UpdateHttp::fetch(*feedUrl, agent, UpdateManifest::kMaxBytes);
    ASSERT_TRUE(bytes) << bytes.error().message.toStdString();
    const auto manifest = UpdateManifest::parse(*bytes, *feedUrl);
    ASSERT_TRUE(manifest) << manifest.error().message().toStdString();
    ASSERT_TRUE(manifest->release);
    const LinuxRelease& release = *manifest->release;
    // Both releases carry the same version, so the build number alone makes the second one newer:
    // 1 is less than 2.
    EXPECT_EQ(UpdateVersion::compare(release.version, current.version), 0);
    EXPECT_LT(current.build.toLongLong(), release.build);
    EXPECT_TRUE(UpdateVersion::osAtLeast(*release.minimumOS));

    // The key is passed in, because the archive was signed with the test's throwaway key and not
    // with the one this build is configured with.
    const auto staged = UpdateStager::stage(release, paths.updatesDir(), current.id, agent, key.publicKey);
    ASSERT_TRUE(staged) << staged.error().message.toStdString();
    // The program kept its execute bit through the archive.
    EXPECT_TRUE(QFileInfo(staged->app + QStringLiteral("/bin/verdanth")).isExecutable());
    // With the window module, which the self-test below loads from the swapped-in tree.
    EXPECT_TRUE(
        QFileInfo(staged->app + QStringLiteral("/" VERDANTH_WINDOW_MODULE_INSTALL_DIR "/verdanth-window.so")).isFile());

    {
        // The block closes the database again before the install is swapped.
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
    // Read before waiting, as QProcess reports 0 once the process has ended. The script is given
    // the number of a process that is already gone, so it has no running application to wait for.
    const qint64 pid = quitApp.processId();
    quitApp.waitForFinished();
    // Filled by position: process, install folder, staged tree, log, failure marker and journal,
    // then a flag. Several neighbours are plain paths, so a swapped pair would still compile.
    UpdateInstaller::ScriptArguments script { pid, install, staged->app, UpdateInstaller::logFile(paths.logsDir()),
        UpdateInstaller::failureMarker(paths.updatesDir()), UpdateInstaller::journalFile(paths.updatesDir()), false };
    // Returns once the helper has been started, not when the swap is done; the log is what tells
    // the end.
    ASSERT_TRUE(UpdateInstaller::launchHelper(script, paths.updatesDir()));
    const QString log = script.log;
    // The line that closes a successful install. If it does not come, the failure prints the whole
    // log.
    ASSERT_EVENTUALLY(TestSupport::readFile(log).contains(" installed\n"), 30000)
        << TestSupport::readFile(log).constData();

    EXPECT_EQ(UpdateInstaller::currentRelease(install).build, QStringLiteral("2"));
    // The replaced tree and the journal are gone once the new one is in place.
    EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::swapFolder(install)));
    EXPECT_FALSE(QFileInfo::exists(script.journal));
    // No failure marker, so the script did not report the swap as failed.
    EXPECT_FALSE(QFileInfo::exists(script.marker));
    // The swapped-in program opens a library.
    QProcess run;
    auto environment = QProcessEnvironment::systemEnvironment();
    // A data folder of its own, so the self-test does not open the library of whoever runs the
    // tests.
    environment.insert(QStringLiteral("VERDANTH_DATA_DIR"), dir->filePath(QStringLiteral("run-data")));
    // Offline, its self-test passes with a feed file to read and no assistant tool to ask.
    QFile feed(dir->filePath(QStringLiteral("latest.json")));
    ASSERT_TRUE(feed.open(QIODevice::WriteOnly));
    // A feed with a schema number and no release, which is enough for the self-test to read.
    feed.write(R"({"schema": 1})");
    feed.close();
    environment.insert(QStringLiteral("VERDANTH_UPDATE_FEED"), feed.fileName());
    environment.insert(QStringLiteral("VERDANTH_CLAUDE_CLI"), QStringLiteral("none"));
    // Stays in scope until the test ends, so the addresses handed to the program are held through
    // both self-test runs.
    const ReachableTargets targets;
    environment.insert(QStringLiteral("VERDANTH_SELFTEST_NETWORK_TARGETS"), targets.addresses().join(u' '));
    run.setProcessEnvironment(environment);
    run.start(
        install + QStringLiteral("/bin/verdanth"), { QStringLiteral("--self-test"), QStringLiteral("--headless") });
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardOutput().constData();

    // An install missing a bundled document fails its self-test, and says which check failed.
    ASSERT_TRUE(QFile::remove(install + QStringLiteral("/share/verdanth/web/licenses.md")));
    // The same process object is started again and keeps the environment set above, so the removed
    // document is the one thing that differs from the run that passed.
    run.start(
        install + QStringLiteral("/bin/verdanth"), { QStringLiteral("--self-test"), QStringLiteral("--headless") });
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray report = run.readAllStandardOutput();
    EXPECT_EQ(run.exitCode(), 1) << report.constData();
    // The open bracket is part of the expected text, so the check's name must be followed by a
    // detail in brackets.
    EXPECT_TRUE(report.contains("  FAIL  License document bundled (")) << report.constData();
    // The three escaped bytes are the UTF-8 form of a long dash. The blank line before the result
    // sets it apart from the list of checks.
    EXPECT_TRUE(report.contains("\n\nResult: FAILED \xe2\x80\x94 ")) << report.constData();
}

} // namespace
