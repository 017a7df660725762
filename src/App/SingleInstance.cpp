#include "App/SingleInstance.h"

#include "Core/Support/AppLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessageBytes = 1 << 20;
constexpr int kConnectTimeoutMs = 2000;
// How often a later launch looks again while the launch holding the lock is not listening yet.
constexpr int kRetryDelayMs = 20;
// sockaddr_un holds 108 bytes with the terminating zero.
constexpr qsizetype kMaxSocketPathBytes = 100;

// A folder only this user can enter: a real folder (not a link), owned by the user, closed to everyone else.
bool isPrivateFolder(const QString& path)
{
    struct stat info
    {
    };
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

QString privateFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString fallback = QDir(QDir::tempPath()).filePath(QStringLiteral("verdanth-%1").arg(getuid()));
    mkdir(QFile::encodeName(fallback).constData(), 0700);
    return isPrivateFolder(fallback) ? fallback : QString();
}

QByteArray encodeMessage(const QStringList& paths)
{
    const QJsonObject message { { QStringLiteral("files"), QJsonArray::fromStringList(paths) } };
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> decodeMessage(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonValue files = document.object().value(QLatin1String("files"));
    if (!document.isObject() || !files.isArray())
        return std::nullopt;
    QStringList paths;
    for (const QJsonValue& file : files.toArray()) {
        if (!file.isString())
            return std::nullopt;
        paths << file.toString();
    }
    return paths;
}

// The lock file beside the socket; empty without a socket.
QString lockPath(const QString& socketPath)
{
    if (socketPath.isEmpty())
        return {};
    QString path = socketPath;
    path.replace(QRegularExpression(QStringLiteral("\\.socket$")), QString());
    return path + QStringLiteral(".lock");
}

} // namespace

QString SingleInstance::socketPath(const QString& dataRoot)
{
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return {};
    const QByteArray digest
        = QCryptographicHash::hash(QDir::cleanPath(dataRoot).toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString path
        = QDir(folder).filePath(QStringLiteral("verdanth-%1-%2.socket").arg(getuid()).arg(QLatin1String(digest)));
    return QFile::encodeName(path).size() <= kMaxSocketPathBytes ? path : QString();
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock, so a launch that gets the lock never finds this instance's socket.
    m_server.close();
    // Quitting, the kernel lets the lock go as the process ends.
    if (m_lockFd >= 0 && !m_quitting)
        ::close(m_lockFd);
}

void SingleInstance::quitting()
{
    m_quitting = true;
    m_server.close();
}

SingleInstance::Outcome SingleInstance::start(const QStringList& paths, int timeoutMs)
{
    if (m_socketPath.isEmpty()) {
        AppLog::error(QStringLiteral("Single instance: no private folder for the socket"));
        return Outcome::Unavailable;
    }
    const QString lock = lockPath(m_socketPath);
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        AppLog::error(QStringLiteral("Single instance: could not open ") + lock + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno)));
        return Outcome::Unavailable;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_lockFd = fd;
            return listen();
        }
        // Another launch holds the lock; it may not be listening yet.
        const Outcome sent = forward(m_socketPath, paths, int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (sent != Outcome::Listening || deadline.hasExpired()) {
            ::close(fd);
            // The lock held all along and no one listening: an instance that stopped listening to quit.
            return sent == Outcome::Listening ? Outcome::StillQuitting : sent;
        }
        QThread::msleep(kRetryDelayMs);
    }
}

SingleInstance::Outcome SingleInstance::listen()
{
    // With the lock held, a socket file can only be one that an instance which ended without closing it left.
    if (QFileInfo::exists(m_socketPath)) {
        AppLog::info(QStringLiteral("Single instance: replacing the stale socket ") + m_socketPath);
        QLocalServer::removeServer(m_socketPath);
    }
    if (m_server.listen(m_socketPath))
        return Outcome::Listening;
    AppLog::error(QStringLiteral("Single instance: ") + m_server.errorString());
    return Outcome::Unavailable;
}

SingleInstance::Outcome SingleInstance::forward(const QString& socketPath, const QStringList& paths, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return Outcome::Listening;
    socket.write(encodeMessage(paths));
    const QDeadlineTimer deadline(timeoutMs);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return Outcome::NoAnswer;
    }
    return socket.readLine().trimmed() == "ok" ? Outcome::Forwarded : Outcome::NoAnswer;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessageBytes) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            const std::optional<QStringList> paths = decodeMessage(socket->readLine(kMaxMessageBytes));
            if (paths) {
                socket->write("ok\n");
                socket->flush();
            }
            socket->disconnectFromServer();
            if (paths)
                Q_EMIT filesReceived(*paths);
        });
    }
}
