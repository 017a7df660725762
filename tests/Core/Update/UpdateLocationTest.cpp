#include "Core/Update/UpdateLocation.h"

#include "ReleaseFixture.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using UpdateInstaller::Location;

const QString kId = QStringLiteral("org.verdanth.Verdanth");

TEST(UpdateLocation, CurrentReleaseComesFromTheReleaseFileElseIsBuiltIn)
{
    auto dir = TestSupport::makeTempDir();
    const QString install = dir->filePath(QStringLiteral("Verdanth"));
    EXPECT_EQ(UpdateInstaller::installFolder(install + QStringLiteral("/bin")), install);
    ReleaseFixture::writeInstallTree(install, std::nullopt);
    EXPECT_EQ(UpdateInstaller::currentRelease(install), ReleaseInfo::builtIn());
    EXPECT_EQ(ReleaseInfo::builtIn().build, QStringLiteral("0"));

    const ReleaseInfo info { kId, QStringLiteral("1.4"), QStringLiteral("27") };
    ReleaseFixture::writeInstallTree(install, info);
    EXPECT_EQ(UpdateInstaller::currentRelease(install), info);

    // Fields of the wrong type read as "?"; a file that is not an object is no release file.
    QFile file(install + QStringLiteral("/verdanth-release.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"id\": 5, \"version\": \"1.4\"}");
    file.close();
    EXPECT_EQ(
        ReleaseInfo::read(install), (ReleaseInfo { QStringLiteral("?"), QStringLiteral("1.4"), QStringLiteral("?") }));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[]");
    file.close();
    EXPECT_FALSE(ReleaseInfo::read(install));
}

TEST(UpdateLocation, OnlyOurOwnReleaseTreeOutsideSystemAndDataFoldersUpdatesItself)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->path();
    const ReleaseInfo ours { kId, QStringLiteral("1.4"), QStringLiteral("27") };
    ReleaseFixture::writeInstallTree(root + QStringLiteral("/ours"), ours);
    ReleaseFixture::writeInstallTree(root + QStringLiteral("/plain"), std::nullopt);
    ReleaseFixture::writeInstallTree(
        root + QStringLiteral("/other"), ReleaseInfo { QStringLiteral("org.example.Other"), ours.version, ours.build });
    ReleaseFixture::writeInstallTree(root + QStringLiteral("/holds-data"), ours);
    const QString data = root + QStringLiteral("/data");

    struct Case
    {
        const char* name;
        QString folder;
        QString dataRoot;
        Location expected;
    };
    const Case cases[] = {
        { "ours", root + QStringLiteral("/ours"), data, Location::writable },
        { "ours through bin/..", root + QStringLiteral("/ours/bin/.."), data, Location::writable },
        { "no release file", root + QStringLiteral("/plain"), data, Location::translocatedOrReadOnly },
        { "another id", root + QStringLiteral("/other"), data, Location::translocatedOrReadOnly },
        { "holds the data root", root + QStringLiteral("/holds-data"),
            root + QStringLiteral("/holds-data/share/Verdanth"), Location::translocatedOrReadOnly },
        { "system folder", QStringLiteral("/usr"), data, Location::translocatedOrReadOnly },
        { "root", QStringLiteral("/"), data, Location::translocatedOrReadOnly },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateInstaller::location(c.folder, c.dataRoot, kId), c.expected) << c.name;

    // The home folder itself, with our release file in it, is never swapped out.
    const QString home = root + QStringLiteral("/home");
    ReleaseFixture::writeInstallTree(home, ours);
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    const Location atHome = UpdateInstaller::location(home, data, kId);
    qputenv("HOME", oldHome);
    EXPECT_EQ(atHome, Location::translocatedOrReadOnly);
}

// Runs the location probe as another user where we can (root switching to nobody with setpriv), else as
// ourselves; prints the location's name.
QString locationAs(bool nobody, const QString& folder, const QString& dataRoot)
{
    QStringList arguments { QStringLiteral(VERDANTH_LOCATION_PROBE), folder, dataRoot, kId };
    QString program = arguments.takeFirst();
    if (nobody) {
        arguments.prepend(program);
        arguments = QStringList {
            QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")
        } + arguments;
        program = QStringLiteral("/usr/bin/setpriv");
    }
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed()
        + QString::fromUtf8(process.readAllStandardError());
}

TEST(UpdateLocation, AnotherUsersInstallIsOfferedAsADownload)
{
    auto dir = TestSupport::makeTempDir();
    QFile::setPermissions(dir->path(), QFile::Permissions(0x7755)); // others may enter, not write
    const ReleaseInfo ours { kId, QStringLiteral("1.4"), QStringLiteral("27") };
    const QString locked = dir->filePath(QStringLiteral("locked/Verdanth"));
    const QString open = dir->filePath(QStringLiteral("open/Verdanth"));
    ReleaseFixture::writeInstallTree(locked, ours);
    ReleaseFixture::writeInstallTree(open, ours);
    for (const QString& folder : { dir->filePath(QStringLiteral("locked")), locked })
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
    for (const QString& folder : { dir->filePath(QStringLiteral("open")), open })
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString data = dir->filePath(QStringLiteral("data"));

    const bool root = ::geteuid() == 0;
    if (!root)
        GTEST_LOG_(INFO) << "not root: the probe runs as this user";
    EXPECT_EQ(locationAs(false, open, data), QStringLiteral("writable"));
    EXPECT_EQ(locationAs(root, open, data), QStringLiteral("writable"));
    if (root) {
        EXPECT_EQ(locationAs(false, locked, data), QStringLiteral("writable"));
        EXPECT_EQ(locationAs(true, locked, data), QStringLiteral("notWritable"));
    } else {
        EXPECT_EQ(locationAs(false, QStringLiteral("/proc/self/.."), data), QStringLiteral("translocatedOrReadOnly"));
    }
}

// The location the probe gives an install tree inside a mount namespace of its own, once `mounts` (shell commands
// on "$1", the install folder) have run there. `ended` is false when the probe did not end in time; `made` is false,
// with the reason in `error`, where this user may not make such a mount.
struct MountedProbe
{
    bool ended = false;
    bool made = false;
    QByteArray location;
    QByteArray error;
};

MountedProbe probeUnderMount(const QString& install, const QString& dataRoot, const QString& mounts)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/unshare"),
        { QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            mounts + QStringLiteral(" && exec \"$2\" \"$1\" \"$3\" \"$4\""), QStringLiteral("sh"), install,
            QStringLiteral(VERDANTH_LOCATION_PROBE), dataRoot, kId });
    if (!process.waitForFinished(30000))
        return {};
    if (process.exitCode() != 0)
        return { true, false, {}, process.readAllStandardError() };
    return { true, true, process.readAllStandardOutput().trimmed(), {} };
}

TEST(UpdateLocation, AnInstallOnAReadOnlyFilesystemNeverUpdates)
{
    auto dir = TestSupport::makeTempDir();
    const QString install = dir->filePath(QStringLiteral("Verdanth"));
    ReleaseFixture::writeInstallTree(install, ReleaseInfo { kId, QStringLiteral("1.4"), QStringLiteral("27") });
    // A read-only bind mount of the install.
    const MountedProbe probe = probeUnderMount(install, dir->filePath(QStringLiteral("data")),
        QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\""));
    ASSERT_TRUE(probe.ended);
    if (!probe.made)
        GTEST_SKIP() << "no read-only mount can be made here: " << probe.error.constData();
    EXPECT_EQ(probe.location, QByteArray("translocatedOrReadOnly"));
    EXPECT_EQ(locationAs(false, install, dir->filePath(QStringLiteral("data"))), QStringLiteral("writable"));
}

// An install folder that is a mount point cannot have its name exchanged with a new tree's: it is offered the
// update as a download, like a folder this user may not replace.
TEST(UpdateLocation, AnInstallThatIsAMountPointIsOfferedAsADownload)
{
    auto dir = TestSupport::makeTempDir();
    const QString install = dir->filePath(QStringLiteral("Verdanth"));
    ReleaseFixture::writeInstallTree(install, ReleaseInfo { kId, QStringLiteral("1.4"), QStringLiteral("27") });
    // A bind mount of the folder on itself.
    const MountedProbe probe = probeUnderMount(
        install, dir->filePath(QStringLiteral("data")), QStringLiteral("mount --bind \"$1\" \"$1\""));
    ASSERT_TRUE(probe.ended);
    if (!probe.made)
        GTEST_SKIP() << "no mount can be made here: " << probe.error.constData();
    EXPECT_EQ(probe.location, QByteArray("notWritable"));
    EXPECT_EQ(locationAs(false, install, dir->filePath(QStringLiteral("data"))), QStringLiteral("writable"));
}

} // namespace
