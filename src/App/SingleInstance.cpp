#include "App/SingleInstance.h"

#include "Core/Support/AppLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxMessageBytes = 1 << 20;
constexpr int kConnectTimeoutMs = 2000;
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

SingleInstance::Outcome SingleInstance::start(const QStringList& paths)
{
    if (m_socketPath.isEmpty()) {
        AppLog::error(QStringLiteral("Single instance: no private folder for the socket"));
        return Outcome::Unavailable;
    }
    if (const Outcome sent = forward(m_socketPath, paths); sent != Outcome::Listening)
        return sent;
    if (m_server.listen(m_socketPath))
        return Outcome::Listening;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        // Either another launch started listening just now, or a crashed one left its socket behind.
        if (const Outcome sent = forward(m_socketPath, paths); sent != Outcome::Listening)
            return sent;
        QLocalServer::removeServer(m_socketPath);
        if (m_server.listen(m_socketPath))
            return Outcome::Listening;
    }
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
