/*
 * Keeps copies of attached files in a per-user folder and checks the paths and names that come
 * from stored rows. privateFolder makes or verifies the folder, copyFile fills it one new file at
 * a time, and isDirectlyInside and safeFileName judge a stored path and name before they are used.
 * The functions share no state, and failures come back as a Result, a Status, an empty optional or
 * false.
 */
#include "Features/Ask/AskAttachments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Result<QString> AskAttachments::privateFolder(const QString& base)
{
    const QString path = QDir(base).filePath(QStringLiteral("verdanth-ask-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is no failure here: the folder is usually left from an earlier run, and the checks
    // below decide whether it may be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("The folder for attached files could not be made (%1).").arg(systemError(errno)));
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link under this name fails the S_ISDIR test even
    // when it points to a folder.
    if (::lstat(native.constData(), &info) != 0)
        return fail(QStringLiteral("The folder for attached files could not be read (%1).").arg(systemError(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail(QStringLiteral("The folder for attached files, %1, belongs to someone else.").arg(path));
    // The mask picks the group and other bits: 0755 leaves 055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no call.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return fail(
            QStringLiteral("The folder for attached files could not be made private (%1).").arg(systemError(errno)));
    return path;
}

Status AskAttachments::copyFile(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    const QByteArray target = QFile::encodeName(destination);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(systemError(errno));
    QFile out;
    // Once open succeeds, `out` owns the descriptor and closes it; until then it must be closed by
    // hand.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(target.constData());
        return fail(out.errorString());
    }
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        // A short write counts as a failure too. The error text is taken before close and unlink,
        // which come after it on each failing path.
        if (read < 0 || (read > 0 && out.write(buffer.constData(), read) != read)) {
            const QString error = read < 0 ? in.errorString() : out.errorString();
            out.close();
            ::unlink(target.constData());
            return fail(error);
        }
        if (read == 0)
            break;
    }
    // QFile buffers writes, so a full disk may show up only here.
    if (!out.flush()) {
        const QString error = out.errorString();
        out.close();
        ::unlink(target.constData());
        return fail(error);
    }
    out.close();
    return {};
}

std::optional<QString> AskAttachments::safeFileName(const std::optional<QString>& fileName)
{
    if (!fileName)
        return QStringLiteral("file");
    // "notes/a.txt" gives "a.txt"; "notes/" gives an empty last part and is refused.
    const QString last = fileName->section(QLatin1Char('/'), -1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..") || last.contains(QChar(u'\0')))
        return std::nullopt;
    return last;
}

bool AskAttachments::isDirectlyInside(const QString& path, const QString& folder)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    const QString own = QFileInfo(folder).canonicalFilePath();
    // A missing folder has an empty canonical path, and two empty paths would compare equal.
    return !own.isEmpty() && parent == own;
}
