#include "Core/Update/UpdateScript.h"

#include "ReleaseFixture.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString kId = QStringLiteral("org.verdanth.Verdanth");

// A fake install beside a data root, and the real script run by dash with its seven arguments.
class InstallScript : public testing::Test
{
public:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        // Blanks and both quotes in every path the script is given.
        m_root = m_dir->filePath(QStringLiteral("it's a \"data\" root"));
        setInstallFolder(m_dir->filePath(QStringLiteral("My Programs/Verdanth 'one'")));
        m_staged = m_root + QStringLiteral("/updates/1.5-30/app/Verdanth 1.5");
        ReleaseFixture::writeInstallTree(m_staged, ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") });
        QFile data(m_staged + QStringLiteral("/share/verdanth/data.txt"));
        ASSERT_TRUE(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
        data.write("new data\n");
        data.close();
        m_stagedListing = ReleaseFixture::treeListing(m_staged);
        m_arguments.pid = exitedPid();
        m_arguments.staged = m_staged;
        m_arguments.log = m_root + QStringLiteral("/logs/update.log");
        m_arguments.marker = UpdateInstaller::failureMarker(m_root + QStringLiteral("/updates"));
        m_arguments.previousFolder = UpdateInstaller::previousFolder(m_root + QStringLiteral("/updates"));
        QDir().mkpath(m_root + QStringLiteral("/logs"));
        m_script = m_root + QStringLiteral("/updates/install.sh");
        QFile script(m_script);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(UpdateInstaller::script().toUtf8());
    }

    void setInstallFolder(const QString& folder)
    {
        m_current = folder;
        ReleaseFixture::writeInstallTree(m_current, ReleaseInfo { kId, QStringLiteral("1.4"), QStringLiteral("27") });
        m_currentListing = ReleaseFixture::treeListing(m_current);
        m_arguments.current = m_current;
    }

    // The id of a child that has ended and been reaped.
    static qint64 exitedPid()
    {
        QProcess child;
        child.start(QStringLiteral("/bin/true"), QStringList());
        const qint64 pid = child.processId();
        child.waitForFinished();
        return pid;
    }

    // Runs the script to its end; `path` goes first on PATH (for stand-in tools).
    int run(bool relaunch, const QString& path = QString(), int timeoutMs = 20000)
    {
        m_arguments.relaunch = relaunch;
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        if (!path.isEmpty())
            environment.insert(
                QStringLiteral("PATH"), path + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("/usr/bin/dash"), QStringList { m_script } + m_arguments.list());
        EXPECT_TRUE(process.waitForFinished(timeoutMs));
        return process.exitCode();
    }

    QString log() const { return QString::fromUtf8(TestSupport::readFile(m_arguments.log)); }
    QString marker() const { return QString::fromUtf8(TestSupport::readFile(m_arguments.marker)); }
    QString previous() const { return m_arguments.previousFolder + QStringLiteral("/Verdanth 'one'"); }

    // A stand-in for a tool that fails when its first path argument is `refused`, else runs the real one.
    QString standIn(const QString& tool, const QString& refused)
    {
        const QString folder = m_dir->filePath(QStringLiteral("bin"));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + tool;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The refused path lies in a file beside the stand-in: the paths carry quotes of both kinds.
        QFile refusedFile(path + QStringLiteral(".refused"));
        EXPECT_TRUE(refusedFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        refusedFile.write(refused.toUtf8());
        refusedFile.close();
        file.write(QStringLiteral("#!/bin/sh\nrefused=\"$(cat \"$0.refused\")\"\n"
                                  "for a in \"$@\"; do case \"$a\" in -*) ;; *) [ \"$a\" = \"$refused\" ] && "
                                  "{ echo \"%1: refused\" >&2; exit 1; }; break ;; esac; done\nexec /bin/%1 \"$@\"\n")
                       .arg(tool)
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::Permissions(0x7755));
        return folder;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QString m_current;
    QString m_staged;
    QString m_script;
    QString m_currentListing;
    QString m_stagedListing;
    UpdateInstaller::ScriptArguments m_arguments;
};

TEST_F(InstallScript, WaitsForTheAppThenSwapsTheStagedTreeInAndStartsIt)
{
    QProcess app;
    app.start(QStringLiteral("/bin/sleep"), QStringList { QStringLiteral("30") });
    ASSERT_TRUE(app.waitForStarted());
    m_arguments.pid = app.processId();
    m_arguments.relaunch = true;
    QProcess script;
    script.start(QStringLiteral("/usr/bin/dash"), QStringList { m_script } + m_arguments.list());
    ASSERT_EQ_EVENTUALLY(log().contains(QStringLiteral("install: waiting for pid")), true, 10000);
    // While the app runs nothing changes.
    EXPECT_FALSE(script.waitForFinished(500));
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_currentListing);
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(script.waitForFinished(20000));
    EXPECT_EQ(script.exitCode(), 0);

    EXPECT_TRUE(log().contains(
        QStringLiteral("install: waiting for pid %1; %2 -> %3").arg(m_arguments.pid).arg(m_staged, m_current)));
    EXPECT_TRUE(log().contains(QStringLiteral(" installed\n")));
    EXPECT_FALSE(QFileInfo::exists(m_staged));
    EXPECT_EQ(ReleaseFixture::treeListing(previous()), m_currentListing);
    EXPECT_FALSE(QFileInfo::exists(m_arguments.marker));
    // The new tree was started, detached.
    ASSERT_EVENTUALLY(QFileInfo::exists(m_current + QStringLiteral("/bin/launched")), 10000);
    EXPECT_EQ(ReleaseFixture::treeListing(m_current, { QStringLiteral("bin/launched") }), m_stagedListing);
}

TEST_F(InstallScript, WithoutRelaunchNothingIsStarted)
{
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
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_TRUE(QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
            << line.toStdString();
}

struct FailureCase
{
    const char* name;
    std::function<QString(InstallScript&)> arrange; // returns PATH additions
    std::function<QString(const InstallScript&)> text;
};

// Each failure: its text in the marker and the log, the installed tree as it was, and a relaunch when asked.
class ScriptFailure : public InstallScript, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(ScriptFailure, LeavesItsTextAndTheTreeAsItWas)
{
    const QString path = GetParam().arrange(*this);
    const QString text = GetParam().text(*this);
    ASSERT_EQ(run(true, path), 1);
    EXPECT_EQ(marker(), text + QLatin1Char('\n'));
    EXPECT_TRUE(log().contains(QStringLiteral("FAILED: ") + text)) << log().toStdString();
    if (QFileInfo::exists(m_current)) {
        ASSERT_EVENTUALLY(QFileInfo::exists(m_current + QStringLiteral("/bin/launched")), 10000);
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
    // A "previous" copy left by an earlier run is never put over the working install.
    { "StalePrevious",
        [](InstallScript& t) {
            ReleaseFixture::writeInstallTree(
                t.previous(), ReleaseInfo { kId, QStringLiteral("0.9"), QStringLiteral("1") });
            QFile::remove(t.previous() + QStringLiteral("/share/verdanth/data.txt"));
            QDir(t.m_staged).removeRecursively();
            return QString();
        },
        [](const InstallScript& t) { return QStringLiteral("the staged update is missing (%1)").arg(t.m_staged); } },
    { "PreviousFolderCannotBeMade",
        [](InstallScript& t) {
            const QString parent = QFileInfo(t.m_arguments.previousFolder).path();
            t.m_arguments.previousFolder = parent + QStringLiteral("/blocker/previous");
            QFile blocker(parent + QStringLiteral("/blocker"));
            blocker.open(QIODevice::WriteOnly);
            return QString();
        },
        [](const InstallScript& t) {
            return QStringLiteral("could not create %1").arg(t.m_arguments.previousFolder);
        } },
    { "PutInPlaceFails",
        [](InstallScript& t) {
            t.standIn(QStringLiteral("cp"), t.m_staged);
            return t.standIn(QStringLiteral("mv"), t.m_staged);
        },
        [](const InstallScript&) { return QStringLiteral("could not move the new version into place"); } },
    { "MoveAsideFails",
        [](InstallScript& t) {
            t.standIn(QStringLiteral("cp"), t.m_current);
            return t.standIn(QStringLiteral("mv"), t.m_current);
        },
        [](const InstallScript&) { return QStringLiteral("could not move the current app aside"); } },
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptFailure, testing::ValuesIn(kFailures),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(InstallScript, AFailedPutInPlaceRestoresThePreviousTree)
{
    standIn(QStringLiteral("cp"), m_staged);
    const QString path = standIn(QStringLiteral("mv"), m_staged);
    ASSERT_EQ(run(false, path), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("restored the previous version")));
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_currentListing);
    EXPECT_EQ(ReleaseFixture::treeListing(m_staged), m_stagedListing);
    EXPECT_FALSE(QFileInfo::exists(previous()));
}

TEST_F(InstallScript, WhenRenamingFailsTheTreesAreCopied)
{
    const QString path = standIn(QStringLiteral("mv"), m_current);
    ASSERT_EQ(run(false, path), 0);
    EXPECT_TRUE(log().contains(QStringLiteral("mv across volumes failed; copying with cp -a")));
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    EXPECT_EQ(ReleaseFixture::treeListing(previous()), m_currentListing);
}

TEST_F(InstallScript, AnInstallOnAnotherFilesystemIsSwappedToo)
{
    QTemporaryDir shm(QStringLiteral("/dev/shm/verdanth-install-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    setInstallFolder(shm.filePath(QStringLiteral("Verdanth 'one'")));
    ASSERT_EQ(run(false), 0) << log().toStdString();
    EXPECT_EQ(ReleaseFixture::treeListing(m_current), m_stagedListing);
    EXPECT_EQ(ReleaseFixture::treeListing(previous()), m_currentListing);
}

TEST_F(InstallScript, LaunchHelperStartsTheScriptDetached)
{
    const QString updates = m_root + QStringLiteral("/updates");
    QFile marker(m_arguments.marker);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("an old failure\n");
    marker.close();
    m_arguments.log = m_root + QStringLiteral("/new logs/update.log");
    const auto pid = UpdateInstaller::launchHelper(m_arguments, updates);
    ASSERT_TRUE(pid) << pid.error().message.toStdString();
    EXPECT_GT(*pid, 0);
    ASSERT_EVENTUALLY(log().contains(QStringLiteral(" installed\n")), 20000);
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
    QFile::link(dir->path(), updates + QStringLiteral("/.link"));

    UpdateInstaller::cleanUpAfterUpdate(updates);
    EXPECT_EQ(QDir(updates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("backups") });
    EXPECT_EQ(TestSupport::readFile(updates + QStringLiteral("/backups/pre-1.4-27.sqlite")), QByteArray("backup"));
    EXPECT_TRUE(QFileInfo::exists(dir->filePath(QStringLiteral("updates"))));
}

} // namespace
