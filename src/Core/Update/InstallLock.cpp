#include "Core/Update/InstallLock.h"

#include "Core/Update/UpdateScript.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kSiblingSuffix(".verdanth-update");

// A shared lock never stands in another start's way; only the script's (and a settling start's) exclusive one
// keeps it.
bool held(const QString& lockFile)
{
    // Non-blocking open: a pipe planted in the lock's place would otherwise stop every start for good.
    const int lock = ::open(QFile::encodeName(lockFile).constData(),
        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0)
        return false;
    struct stat info;
    const bool underWay = ::fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && ::flock(lock, LOCK_SH | LOCK_NB) != 0
        && errno == EWOULDBLOCK;
    ::close(lock);
    return underWay;
}

} // namespace

bool UpdateInstaller::installUnderWay(const QString& updatesFolder, const QString& installFolder)
{
    return (!updatesFolder.isEmpty() && held(lockFile(updatesFolder)))
        || (!installFolder.isEmpty() && held(installLockFile(installFolder)));
}

bool UpdateInstaller::waitForInstall(
    const QString& updatesFolder, std::chrono::milliseconds limit, const QString& installFolder)
{
    const QDeadlineTimer deadline(limit);
    while (installUnderWay(updatesFolder, installFolder)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString UpdateInstaller::installFolderOf(const QString& folder)
{
    const QFileInfo info(QDir::cleanPath(folder));
    const QString name = info.fileName();
    if (name.size() > 1 + kSiblingSuffix.size() && name.startsWith(QLatin1Char('.')) && name.endsWith(kSiblingSuffix))
        return QDir::cleanPath(info.path() + QLatin1Char('/') + name.mid(1, name.size() - 1 - kSiblingSuffix.size()));
    return info.filePath();
}
