#include "Core/Update/UpdateLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The path with links resolved; the path cleaned when it does not exist.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : resolved;
}

// Whether `inner` is `outer` or lies below it.
bool within(const QString& inner, const QString& outer)
{
    if (outer == QLatin1String("/"))
        return true;
    return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
}

bool readOnlyFilesystem(const QString& path)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

// Whether the folder is a mount point (a bind mount of a folder of the same filesystem included): its name cannot
// be exchanged with a sibling's, so an update could never be swapped in.
bool mountPoint(const QString& folder, const QString& parent)
{
    struct statx own;
    struct statx above;
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_MNT_ID, &own) != 0
        || ::statx(AT_FDCWD, QFile::encodeName(parent).constData(), 0, STATX_MNT_ID, &above) != 0)
        return false;
    if ((own.stx_mask & STATX_MNT_ID) && (above.stx_mask & STATX_MNT_ID))
        return own.stx_mnt_id != above.stx_mnt_id;
    // Kernels before 5.8 give no mount id: another device still tells a mount of another filesystem.
    return own.stx_dev_major != above.stx_dev_major || own.stx_dev_minor != above.stx_dev_minor;
}

// Whether the filesystem of `parent` can exchange two names in one step (renameat2 with RENAME_EXCHANGE), which the
// install's swap needs; some (FAT, many network and FUSE filesystems) cannot. Tried on two empty folders in a
// hidden folder of its own, removed again.
bool exchangesNames(const QString& parent)
{
    QByteArray probe = QFile::encodeName(parent + QStringLiteral("/.verdanth-exchange-XXXXXX"));
    if (!::mkdtemp(probe.data()))
        return false;
    const QByteArray first = probe + "/a";
    const QByteArray second = probe + "/b";
    bool exchanged = false;
    if (::mkdir(first.constData(), 0700) == 0 && ::mkdir(second.constData(), 0700) == 0)
        exchanged = ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE) == 0;
    ::rmdir(first.constData());
    ::rmdir(second.constData());
    ::rmdir(probe.constData());
    return exchanged;
}

bool writableByUs(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

} // namespace

QString UpdateInstaller::installFolder(const QString& executableFolder)
{
    return QDir::cleanPath(executableFolder + QLatin1String("/.."));
}

ReleaseInfo UpdateInstaller::currentRelease(const QString& installFolder)
{
    return ReleaseInfo::read(installFolder).value_or(ReleaseInfo::builtIn());
}

UpdateInstaller::Location UpdateInstaller::location(
    const QString& installFolder, const QString& dataRoot, const QString& bundleId)
{
    const std::optional<ReleaseInfo> release = ReleaseInfo::read(installFolder);
    if (!release || release->id != bundleId)
        return Location::translocatedOrReadOnly;
    const QString folder = canonical(installFolder);
    if (folder == QLatin1String("/") || within(folder, QStringLiteral("/usr")))
        return Location::translocatedOrReadOnly;
    const QString home = canonical(QDir::homePath());
    if (within(home, folder))
        return Location::translocatedOrReadOnly;
    if (!dataRoot.isEmpty() && within(canonical(dataRoot), folder))
        return Location::translocatedOrReadOnly;
    if (readOnlyFilesystem(folder))
        return Location::translocatedOrReadOnly;
    const QString parent = QFileInfo(folder).path();
    if (mountPoint(folder, parent))
        return Location::notWritable;
    if (writableByUs(parent) && writableByUs(folder) && exchangesNames(parent))
        return Location::writable;
    return Location::notWritable;
}

QString UpdateInstaller::name(Location location)
{
    switch (location) {
    case Location::writable:
        return QStringLiteral("writable");
    case Location::translocatedOrReadOnly:
        return QStringLiteral("translocatedOrReadOnly");
    case Location::notWritable:
        break;
    }
    return QStringLiteral("notWritable");
}
