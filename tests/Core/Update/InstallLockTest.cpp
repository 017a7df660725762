#include "Core/Update/InstallLock.h"

#include "Core/Update/UpdateScript.h"

#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// A process holding `path` as the install script's shell does, until it is killed.
std::unique_ptr<QProcess> holdLock(const QString& path)
{
    auto holder = std::make_unique<QProcess>();
    holder->start(QStringLiteral("/bin/sh"),
        QStringList { QStringLiteral("-c"), QStringLiteral("exec 9>> \"$1\" && flock 9 && exec sleep 60"),
            QStringLiteral("sh"), path });
    EXPECT_TRUE(holder->waitForStarted());
    EXPECT_EVENTUALLY(
        QProcess::execute(QStringLiteral("flock"), { QStringLiteral("-n"), path, QStringLiteral("true") }) != 0, 10000);
    return holder;
}

struct LockCase
{
    const char* name;
    // Puts something at the lock's place (the updates folder exists unless the case removes it); may return a
    // process that must live while the probe runs.
    std::function<std::unique_ptr<QProcess>(const QString& updates, const QString& outside)> arrange;
    bool underWay;
};

// The lock's place is outside input: whatever lies there, the look never blocks, never creates anything and sees an
// install only where one holds the lock.
const LockCase kLockCases[] = {
    { "NoUpdatesFolder",
        [](const QString& updates, const QString&) {
            QDir(updates).removeRecursively();
            return nullptr;
        },
        false },
    { "NoLockFile", [](const QString&, const QString&) { return nullptr; }, false },
    { "AFileNobodyHolds",
        [](const QString& updates, const QString&) {
            TestSupport::writeFile(UpdateInstaller::lockFile(updates), "");
            return nullptr;
        },
        false },
    { "HeldByTheScript",
        [](const QString& updates, const QString&) { return holdLock(UpdateInstaller::lockFile(updates)); }, true },
    // Opening a pipe to read waits for a writer that never comes.
    { "APipe",
        [](const QString& updates, const QString&) {
            EXPECT_EQ(::mkfifo(QFile::encodeName(UpdateInstaller::lockFile(updates)).constData(), 0600), 0);
            return nullptr;
        },
        false },
    // A link to a file someone else holds is not our lock.
    { "ALinkToAHeldFile",
        [](const QString& updates, const QString& outside) {
            auto holder = holdLock(outside);
            QFile::link(outside, UpdateInstaller::lockFile(updates));
            return holder;
        },
        false },
};

class InstallLockLook : public testing::TestWithParam<LockCase>
{
};

TEST_P(InstallLockLook, SeesOnlyAnInstallHoldingTheLock)
{
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->filePath(QStringLiteral("data root/updates"));
    QDir().mkpath(updates);
    const QString outside = dir->filePath(QStringLiteral("elsewhere.lock"));
    auto holder = GetParam().arrange(updates, outside);
    const QStringList before = QDir(updates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    EXPECT_EQ(UpdateInstaller::installUnderWay(updates), GetParam().underWay);
    EXPECT_EQ(UpdateInstaller::waitForInstall(updates, 0ms), !GetParam().underWay);
    EXPECT_EQ(QDir(updates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    EXPECT_EQ(QFileInfo::exists(updates), GetParam().name != std::string("NoUpdatesFolder"));
    if (holder) {
        holder->kill();
        holder->waitForFinished();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallLockLook, testing::ValuesIn(kLockCases),
    [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST(InstallLockWait, EndsWhenTheInstallLetsGoAndGivesUpAtTheLimit)
{
    auto dir = TestSupport::makeTempDir();
    const QString updates = dir->path();
    auto holder = holdLock(UpdateInstaller::lockFile(updates));
    EXPECT_FALSE(UpdateInstaller::waitForInstall(updates, 100ms));

    // Let go while the wait is under way.
    QProcess releaser;
    releaser.start(QStringLiteral("/bin/sh"),
        QStringList { QStringLiteral("-c"), QStringLiteral("sleep 0.3; kill \"$1\""), QStringLiteral("sh"),
            QString::number(holder->processId()) });
    EXPECT_TRUE(UpdateInstaller::waitForInstall(updates, 60s));
    EXPECT_FALSE(UpdateInstaller::installUnderWay(updates));
    releaser.waitForFinished();
    holder->waitForFinished();
}

TEST(InstallFolderOf, MapsTheSwappedOutTreeBackToItsInstallFolder)
{
    for (const QString& install :
        { QStringLiteral("/opt/Verdanth"), QStringLiteral("/home/a b/it's \"Verdanth\" 1.4"), QStringLiteral("/x") })
        EXPECT_EQ(UpdateInstaller::installFolderOf(UpdateInstaller::swapFolder(install)), install);
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("/opt/Verdanth"), QStringLiteral("/opt/Verdanth") },
        { QStringLiteral("/opt/Verdanth/"), QStringLiteral("/opt/Verdanth") },
        // Not a sibling's name: left as it is.
        { QStringLiteral("/opt/.verdanth-update"), QStringLiteral("/opt/.verdanth-update") },
        { QStringLiteral("/opt/Verdanth.verdanth-update"), QStringLiteral("/opt/Verdanth.verdanth-update") },
        { QStringLiteral("/opt/.Verdanth"), QStringLiteral("/opt/.Verdanth") },
    };
    for (const auto& [folder, install] : cases)
        EXPECT_EQ(UpdateInstaller::installFolderOf(folder), install) << folder.toStdString();
}

} // namespace
