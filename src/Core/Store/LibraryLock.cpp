/*
 * Opens or creates the lock file under the root and takes an flock on it, trying again until a
 * deadline. The descriptor passes to the returned object, whose destructor closes it and so gives
 * the lock up.
 */
#include "Core/Store/LibraryLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr int kRetryMs = 25;
}

Result<std::unique_ptr<LibraryLock>> LibraryLock::acquire(const QString& root, Mode mode, int waitMs)
{
    const QString path = root + QLatin1Char('/') + QLatin1String(kFileName);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int code = errno;
        return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))), code);
    }
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const QDeadlineTimer deadline(waitMs);
    // Polled rather than blocking, so the wait has an end.
    while (::flock(fd, operation) != 0) {
        // Copied at once, since close() below may overwrite errno.
        const int code = errno;
        if (code == EINTR)
            continue;
        // Checked only after a failed try, so a wait of 0 still gets one. With 60 ms the tries
        // fall at about 0, 25, 50 and 75 ms.
        if (code != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(fd);
            if (code == EWOULDBLOCK)
                return fail(QStringLiteral("Another Verdanth process is using the library."), kBusy);
            return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))), code);
        }
        QThread::msleep(kRetryMs);
    }
    return std::unique_ptr<LibraryLock>(new LibraryLock(fd));
}

LibraryLock::~LibraryLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
