#include "Core/Update/UpdateLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    if (writableByUs(parent) && writableByUs(folder))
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
