/*
 * Wraps POSIX calls so that each failed step returns its errno inside an Error, which callers can
 * branch on. Creating a uniquely named folder relies on this: it retries the private-folder step
 * only on EEXIST. The flush functions all end in one open, fsync and close helper. No state is
 * kept between calls.
 */
#include "Core/Backup/LibraryFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

Error systemError(const QString& what, int code)
{
    return Error { QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code))), code };
}

Status syncPath(const QString& path, bool folder)
{
    const int fd = ::open(native(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return fail(systemError(path, errno));
    const int synced = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (synced != 0)
        return fail(systemError(path, code));
    return {};
}

} // namespace

Result<QString> LibraryFiles::makePrivateFolder(const QString& path)
{
    if (::mkdir(native(path).constData(), 0700) != 0)
        return fail(systemError(path, errno));
    // The umask may have taken bits away, never added any; this only makes the mode exact.
    ::chmod(native(path).constData(), 0700);
    return path;
}

Result<QString> LibraryFiles::makeUniqueFolder(const QString& path)
{
    // Tries at most 999 names: the path itself, then "-2" up to "-999". Any error but EEXIST ends
    // the loop at once, since another suffix would not cure a missing parent or a full disk.
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? path : path + QStringLiteral("-%1").arg(n);
        auto made = makePrivateFolder(candidate);
        if (made || made.error().code != EEXIST)
            return made;
    }
    return fail(systemError(path, EEXIST));
}

Status LibraryFiles::rename(const QString& from, const QString& to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return fail(systemError(QStringLiteral("%1 could not be moved to %2").arg(from, to), errno));
    return {};
}

bool LibraryFiles::exists(const QString& path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

Status LibraryFiles::syncFolder(const QString& folder)
{
    return syncPath(folder, true);
}

Status LibraryFiles::syncFile(const QString& file)
{
    return syncPath(file, false);
}

Status LibraryFiles::syncTree(const QString& folder)
{
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Opening a link would flush its target, which may lie outside the tree, or fail if the
        // link dangles.
        if (info.isSymLink())
            continue;
        if (Status synced = syncPath(info.filePath(), info.isDir()); !synced)
            return synced;
    }
    return syncFolder(folder);
}

QStringList LibraryFiles::openDescriptors(const QStringList& paths)
{
    QStringList wanted;
    for (const QString& path : paths) {
        // The kernel names descriptors by their resolved path.
        const QFileInfo info(path);
        // Only the parent is resolved, so a name with no file behind it still gets a full path; if
        // the parent is missing too, the plain absolute path is used. Matches come back in this
        // resolved form, not as the caller spelled them.
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        wanted << (folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName());
    }
    QStringList open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // Several descriptors on one file yield one entry.
        if (wanted.contains(target) && !open.contains(target))
            open << target;
    }
    return open;
}

QByteArray LibraryFiles::readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A longer file is cut at 1 MiB without notice, and an empty file looks the same as an
    // unreadable one.
    return file.read(1 << 20);
}
