#include "Core/Import/StagedEpubCopy.h"

#include "Core/Support/WorkLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kStageAttempts = 5;

bool sameFile(const QString& a, const QString& b)
{
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath()))
        return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes a rename in the folder durable: without it a crash could keep the database row and lose the name.
bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

StagedEpubCopy::StagedEpubCopy(QString temporary, QString destination, int lockedFd)
    : m_temporary(std::move(temporary))
    , m_destination(std::move(destination))
    , m_fd(lockedFd)
{
}

StagedEpubCopy::StagedEpubCopy(StagedEpubCopy&& other) noexcept
    : m_temporary(std::exchange(other.m_temporary, QString()))
    , m_destination(std::move(other.m_destination))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_placed(std::exchange(other.m_placed, false))
{
}

StagedEpubCopy& StagedEpubCopy::operator=(StagedEpubCopy&& other) noexcept
{
    if (this != &other) {
        discard();
        m_temporary = std::exchange(other.m_temporary, QString());
        m_destination = std::move(other.m_destination);
        m_fd = std::exchange(other.m_fd, -1);
        m_placed = std::exchange(other.m_placed, false);
    }
    return *this;
}

StagedEpubCopy::~StagedEpubCopy()
{
    discard();
}

Result<StagedEpubCopy> StagedEpubCopy::stage(
    const QString& sourcePath, const QString& destination, const QByteArray& bytes)
{
    if (sameFile(sourcePath, destination))
        return StagedEpubCopy(QString(), destination, -1);
    const QFileInfo target(destination);
    const QByteArray pattern = QFile::encodeName(
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    const auto failure = [&](const QString& reason) {
        return fail(QString(QStringLiteral("Could not write ") + destination + QStringLiteral(": ") + reason));
    };
    for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
        QByteArray name = pattern;
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return failure(systemError());
        // Another process sweeping the folder may have taken the new file for an abandoned one in the moment
        // before it was locked; then it is gone and a fresh name is tried.
        if (flock(fd, LOCK_EX) != 0 || !WorkLock::isStillAt(fd, name)) {
            ::close(fd);
            continue;
        }
        if (!writeAll(fd, bytes)) {
            const QString reason = systemError();
            ::unlink(name.constData());
            ::close(fd);
            return failure(reason);
        }
        return StagedEpubCopy(QFile::decodeName(name), destination, fd);
    }
    return failure(QStringLiteral("the staged copy kept disappearing"));
}

StagedEpubCopy::Swept StagedEpubCopy::removeAbandoned(const QString& folder, const Owners& owners)
{
    static const QRegularExpression stagedName(QStringLiteral("^\\.(.+\\.epub)\\.[A-Za-z0-9]{6}$"));
    static const QRegularExpression storedName(QStringLiteral("^[^.].*\\.epub$"));
    Swept swept;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch staged = stagedName.match(name);
        if (!staged.hasMatch() && !storedName.match(name).hasMatch())
            continue;
        const QString path = QDir(folder).filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        // A lock that cannot be had belongs to an import still running. An import lets go only after its save
        // has committed, so once the lock is ours the database shows whether a version names the file.
        (void)WorkLock::removeIfAbandoned(path, [&] {
            if (staged.hasMatch()) {
                const QString destination = QDir(folder).filePath(staged.captured(1));
                if (owners.awaits && owners.awaits(staged.captured(1), path)
                    && std::rename(encoded.constData(), QFile::encodeName(destination).constData()) == 0) {
                    (void)syncFolder(folder);
                    ++swept.completed;
                    return true;
                }
                if (::unlink(encoded.constData()) == 0) {
                    ++swept.removed;
                    return true;
                }
            } else if (owners.names && owners.names(name) == std::optional<bool>(false)
                && ::unlink(encoded.constData()) == 0) {
                ++swept.removed;
                return true;
            }
            return false;
        });
    }
    return swept;
}

Status StagedEpubCopy::place()
{
    if (m_temporary.isEmpty() || m_placed)
        return {};
    const auto failure = [&] {
        const QString reason = systemError();
        discard();
        return fail(QString(QStringLiteral("Could not store ") + m_destination + QStringLiteral(": ") + reason));
    };
    // The bytes reach the disk before the name does, and the name before the version row is committed.
    if (::fsync(m_fd) != 0)
        return failure();
    if (renameat2(AT_FDCWD, QFile::encodeName(m_temporary).constData(), AT_FDCWD,
            QFile::encodeName(m_destination).constData(), RENAME_NOREPLACE)
        != 0) {
        if (errno == EEXIST)
            return {}; // replaced only once the save has committed
        return failure();
    }
    m_temporary = m_destination;
    m_placed = true;
    if (!syncFolder(QFileInfo(m_destination).absolutePath()))
        return failure();
    return {};
}

Status StagedEpubCopy::commit()
{
    if (m_temporary.isEmpty())
        return {};
    if (m_placed) {
        m_temporary.clear();
        m_placed = false;
        release();
        return {};
    }
    // rename(2) replaces the destination atomically; QFile::rename refuses an existing destination.
    if (::fsync(m_fd) != 0
        || std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_destination).constData()) != 0) {
        const QString reason = systemError();
        discard();
        return fail(QString(QStringLiteral("Could not store ") + m_destination + QStringLiteral(": ") + reason));
    }
    m_temporary.clear();
    (void)syncFolder(QFileInfo(m_destination).absolutePath());
    release();
    return {};
}

void StagedEpubCopy::discard()
{
    // Unlinked while still locked, so a sweep never sees it unlocked under its name; a placed copy only while the
    // name is still ours.
    if (!m_temporary.isEmpty()) {
        const QByteArray path = QFile::encodeName(m_temporary);
        if (!m_placed || (m_fd >= 0 && WorkLock::isStillAt(m_fd, path)))
            ::unlink(path.constData());
    }
    m_temporary.clear();
    m_placed = false;
    release();
}

void StagedEpubCopy::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
