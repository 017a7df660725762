/*
 * Collects each connection's bytes in m_pending until a whole request has arrived, records it and
 * looks up the scripted answer by its path. The answer goes out in stages: the head, the chunks,
 * the file if there is one, and then the end of the body. Each stage may run from a later event,
 * so the lambdas carry their own copy of the response and a guarded pointer to the socket. Nothing
 * here blocks or locks: the thread the object lives in has to run an event loop, and routes belong
 * in place before the requests that need them.
 */
#include "Support/LoopbackHttpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Counts head and body together; a connection that sends more is aborted without an answer.
constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;
// A streamed file is written in pieces of this size, the next one only once the socket has sent most of the last.
constexpr qint64 kFilePiece = 256 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

LoopbackHttpServer::Response LoopbackHttpServer::Response::sse(const QByteArray& body, int chunkSize)
{
    Response response;
    response.headers = { { "Content-Type", "text/event-stream" } };
    if (chunkSize <= 0) {
        response.chunks = { body };
    } else {
        // The last piece takes what is left: 10 bytes at a chunkSize of 4 become 4, 4 and 2. An
        // empty body gives no pieces at all.
        for (qsizetype at = 0; at < body.size(); at += chunkSize)
            response.chunks.append(body.mid(at, chunkSize));
    }
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::json(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers = { { "Content-Type", "application/json" } };
    response.chunks = { body };
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::text(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers = { { "Content-Type", "text/plain" } };
    response.chunks = { body };
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::bytes(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.chunks = { body };
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::file(const QString& path)
{
    Response response;
    response.headers = { { "Content-Type", "application/epub+zip" } };
    // Only the path is kept. The file is opened anew for each request, so it has to be there when
    // the request comes, not when the route is set.
    response.filePath = path;
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::redirect(const QByteArray& location)
{
    Response response;
    response.status = 302;
    response.headers = { { "Location", location } };
    return response;
}

QList<QByteArray> LoopbackHttpServer::userAgents() const
{
    QList<QByteArray> agents;
    for (const Request& request : m_requests)
        agents.append(request.headers.value("user-agent"));
    return agents;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : LoopbackHttpServer(QStringLiteral("127.0.0.1"), parent)
{
}

LoopbackHttpServer::LoopbackHttpServer(const QString& address, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, which url() then reports, so servers in parallel
    // tests do not collide. An address outside loopback fails the test before anything listens.
    if (!QHostAddress(address).isLoopback() || !m_server->listen(QHostAddress(address), 0))
        ADD_FAILURE() << "The loopback server cannot listen: " << m_server->errorString().toStdString();
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // abort() drops unsent data and closes at once, which also ends stalled answers. The
    // disconnected signal only schedules a socket's deletion, so the list stays valid during the
    // loop.
    for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>())
        socket->abort();
}

void LoopbackHttpServer::route(const QByteArray& path, const Response& response)
{
    // A second call for the same path replaces the first answer, for requests read from then on.
    m_routes.insert(path, response);
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(m_address).arg(m_server->serverPort()).arg(path));
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The count covers the server's whole life, not the connections open at one time.
        // Connection 201 is aborted and listening stops, so a client that retries without end is
        // refused instead of looping.
        if (++m_connections > kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            m_server->close();
            continue;
        }
        // The destructor finds the open sockets as children of m_server.
        socket->setParent(m_server);
        m_pending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The pointer serves only as a key here. Without the removal, a later socket at the same
        // address could meet the old one's bytes.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void LoopbackHttpServer::readRequest(QTcpSocket* socket)
{
    if (!m_pending.contains(socket))
        return; // answered already
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    // A request may arrive over several readyRead signals. Until the blank line that ends the head
    // is there, the bytes stay in the buffer and the next signal parses from the start again.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // value() gives an empty array for a missing part, so a malformed request line ends up as an
    // unknown path rather than an index out of range.
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qint64 contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        // Lower case makes lookups such as "user-agent" work however the client spelled the name.
        // A repeated header keeps its last value.
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        // Only the line's own CR and the blank after the colon go: a value's trailing blanks are what was sent.
        QByteArray value = lines[i].mid(colon + 1);
        if (value.endsWith('\r'))
            value.chop(1);
        while (value.startsWith(' '))
            value.remove(0, 1);
        request.headers.insert(name, value);
        if (name == "content-length")
            contentLength = value.toLongLong();
    }
    // The 4 is the blank line's own length: with headEnd at 100 and a Content-Length of 20, the
    // buffer must hold 124 bytes. Without that header the length is 0 and the request is complete
    // with its head.
    if (buffer.size() - headEnd - 4 < contentLength)
        return;
    request.body = buffer.mid(headEnd + 4, contentLength);
    // buffer refers to this entry and is gone after this line, so the body is copied out first. A
    // socket without an entry counts as answered, and whatever it still sends is ignored.
    m_pending.remove(socket);
    m_requests.append(request);
    // Emitted after the request is recorded and before the answer is written, so a directly
    // connected slot finds it as the last of requests().
    Q_EMIT requestReceived();
    // The path is matched exactly as sent, query string included.
    respond(socket, m_routes.value(request.path, Response::text(404, "no such path")));
}

void LoopbackHttpServer::respond(QTcpSocket* socket, const Response& response)
{
    qint64 total = 0;
    for (const QByteArray& chunk : response.chunks)
        total += chunk.size();
    std::shared_ptr<QFile> file;
    // Opened before the head is written, so an unreadable file leaves the client with no partial
    // answer, and its size can still count towards Content-Length.
    if (!response.filePath.isEmpty()) {
        file = std::make_shared<QFile>(response.filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "The loopback server cannot read " << response.filePath.toStdString();
            socket->abort();
            return;
        }
        total += file->size();
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    switch (response.framing) {
    case Response::Framing::contentLength:
        // With 5 bytes of chunks and a declaredLength of 10, the client is still waiting for 5
        // bytes when the connection closes.
        head += "Content-Length: " + QByteArray::number(response.declaredLength >= 0 ? response.declaredLength : total)
            + "\r\n";
        break;
    case Response::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Response::Framing::closeDelimited:
        break;
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    // Becomes null when the socket is deleted, as after a client hangs up between two delayed
    // chunks.
    const QPointer<QTcpSocket> guarded(socket);
    auto writeChunk = [guarded, response](int index) {
        if (!guarded)
            return;
        const QByteArray& chunk = response.chunks.at(index);
        // The size line is hexadecimal: a chunk of 26 bytes is announced as 1a.
        if (response.framing == Response::Framing::chunked)
            guarded->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        else
            guarded->write(chunk);
        // Hands the bytes to the system now, so that a delay between chunks is one the client can
        // notice.
        guarded->flush();
    };
    auto end = [guarded, response] {
        // A stalled answer gets neither the closing chunk nor a disconnect; it stays open until
        // the client leaves or the server is destroyed.
        if (!guarded || response.stall)
            return;
        if (response.framing == Response::Framing::chunked)
            guarded->write("0\r\n\r\n");
        // Closes only after the data still queued has been written, unlike abort().
        guarded->disconnectFromHost();
    };
    auto finish = [guarded, file, end, response] {
        if (!guarded)
            return;
        if (!file) {
            end();
            return;
        }
        // The file follows the chunks, a piece whenever the socket has little left to send.
        auto pump = [socket = guarded.data(), file, end, response] {
            // The closed file marks the end: bytesWritten fires again for the last bytes, and
            // end() must not run twice. The other test holds back while more than one piece waits,
            // so at most about two pieces, 512 KiB, are queued.
            if (!file->isOpen() || socket->bytesToWrite() > kFilePiece)
                return;
            const QByteArray piece = file->read(kFilePiece);
            // An empty file gives an empty piece, which in chunked framing would itself read as
            // the end of the body.
            if (!piece.isEmpty()) {
                if (response.framing == Response::Framing::chunked)
                    socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                else
                    socket->write(piece);
            }
            if (file->atEnd()) {
                file->close();
                end();
            }
        };
        QObject::connect(guarded.data(), &QTcpSocket::bytesWritten, guarded.data(), pump);
        // The first piece needs this direct call, because bytesWritten may not fire again if the
        // head has already gone out.
        pump();
    };
    if (response.chunkDelayMs == 0) {
        for (int i = 0; i < response.chunks.size(); ++i)
            writeChunk(i);
        finish();
        return;
    }
    // Each step schedules the next, so the body ends only after its last chunk: separate coarse timers, one per
    // chunk, may fire out of order and close the connection before the last chunk is sent.
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [guarded, writeChunk, finish, delay = response.chunkDelayMs, count = int(response.chunks.size()),
                next = std::weak_ptr(step)](int index) {
        if (!guarded)
            return;
        // With 3 chunks and a delay of 20 ms, chunks go out at about 0, 20 and 40 ms and the body
        // ends at about 60 ms.
        if (index == count) {
            finish();
            return;
        }
        writeChunk(index);
        // The timer and the function itself hold only a weak pointer; a shared one inside the
        // function would keep it alive for good.
        QTimer::singleShot(delay, Qt::PreciseTimer, guarded.data(), [next, index] {
            if (auto again = next.lock())
                (*again)(index + 1);
        });
    };
    // The socket owns the chain; it ends with the socket.
    QObject::connect(socket, &QObject::destroyed, socket, [step] {});
    QTimer::singleShot(0, socket, [step] { (*step)(0); });
}
