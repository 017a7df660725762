/*
 * Ties an exclusive flock to the lifetime of a movable object that owns one open descriptor.
 * Creating a file or folder and locking it are separate steps, so both create functions end in
 * hold(), which locks first and then compares the descriptor with what the path names now.
 * removeIfAbandoned() makes the same comparison under a lock it takes without waiting, and deletes
 * while still holding it.
 */
#include "Core/Support/WorkLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Keeps the code, so callers can say what happened without the path.
Error failure(const QString& path, int code)
{
    return Error { QStringLiteral("%1: %2").arg(path, systemError(code)), code };
}

int openForLock(const QByteArray& path)
{
    // O_RDONLY opens folders as well as files; O_NOFOLLOW keeps a planted link from redirecting the lock.
    return ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

} // namespace

WorkLock::WorkLock(QString path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
{
}

WorkLock::WorkLock(WorkLock&& other) noexcept
    : m_path(std::exchange(other.m_path, QString()))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

WorkLock& WorkLock::operator=(WorkLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is let go before the other one is taken over; without the self
        // check, that close would hit the descriptor being moved.
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::exchange(other.m_path, QString());
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

WorkLock::~WorkLock()
{
    // Closing the descriptor is what releases the lock. A moved-from object has -1 and leaves the
    // lock to its new owner.
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<WorkLock> WorkLock::hold(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = openForLock(name);
    if (fd < 0)
        return fail(failure(path, errno));
    // Waits for as long as another holder keeps the lock, which is why the path has to be checked
    // again afterwards.
    if (flock(fd, LOCK_EX) != 0) {
        // close() may change errno, so the code of the failed lock is saved first.
        const int code = errno;
        ::close(fd);
        return fail(failure(path, code));
    }
    if (!isStillAt(fd, name)) {
        ::close(fd);
        return fail(QStringLiteral("%1 was removed while it was being made").arg(path));
    }
    return WorkLock(path, fd);
}

Result<WorkLock> WorkLock::createFile(const QString& path)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(failure(path, errno));
    ::close(fd);
    // Between the close and the lock inside hold() a sweep can take the new file; the caller then
    // gets an error rather than a lock on a deleted file.
    return hold(path);
}

Result<WorkLock> WorkLock::createFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return fail(failure(path, errno));
    return hold(path);
}

bool WorkLock::isStillAt(int fd, const QByteArray& path)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    // Device and inode together identify a file, so a new file under the old name does not match.
    // lstat() looks at a link itself, not at its target.
    return fstat(fd, &opened) == 0 && lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

bool WorkLock::removeIfAbandoned(const QString& path, const std::function<bool()>& remove)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = openForLock(name);
    if (fd < 0)
        return false;
    // A lock that cannot be had belongs to work still running.
    const bool removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && isStillAt(fd, name) && remove();
    ::close(fd);
    return removed;
}
