#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for network tests: it answers each request path with a scripted response
// and records every request. It serves on the test's event loop, answers at most kMaxConnections connections and
// closes every connection after one answer; destroying it closes stalled connections.
//
//   LoopbackHttpServer server;
//   server.route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(TestSupport::readFile(...)));
//   OpenRouterClient client(server.url("/api/v1/"));
class LoopbackHttpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 200;

    struct Response
    {
        enum class Framing {
            contentLength, // Content-Length of the chunks' total
            chunked, // Transfer-Encoding: chunked, one HTTP chunk per entry of chunks
            closeDelimited // neither; the body ends when the connection closes
        };

        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<QByteArray> chunks; // written one after another, chunkDelayMs apart
        int chunkDelayMs = 0;
        Framing framing = Framing::contentLength;
        // Declares this Content-Length instead, then closes after the chunks: a body cut short.
        qint64 declaredLength = -1;
        // Keeps the connection open after the chunks without ending the body.
        bool stall = false;
        // Streams this file as the body after the chunks, as fast as the client reads it (the server holds at
        // most a few hundred KiB of it at a time).
        QString filePath;

        static Response sse(const QByteArray& body, int chunkSize = 0);
        static Response json(int status, const QByteArray& body);
        static Response text(int status, const QByteArray& body);
        // Any status with these bytes and no Content-Type.
        static Response bytes(int status, const QByteArray& body);
        // 200 with the file's bytes, read from disk while sending.
        static Response file(const QString& path);
        // 302 to another address.
        static Response redirect(const QByteArray& location);
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    // Serves on another loopback address (127.0.0.2, say): a different host for redirect tests.
    explicit LoopbackHttpServer(const QString& address, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // An unknown path answers 404.
    void route(const QByteArray& path, const Response& response);
    QUrl url(const QString& path = QStringLiteral("/")) const;
    const QList<Request>& requests() const { return m_requests; }
    // The User-Agent of every request, in order.
    QList<QByteArray> userAgents() const;

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    void accept();
    void readRequest(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);

    QString m_address;
    QTcpServer* m_server;
    QMap<QByteArray, Response> m_routes;
    QList<Request> m_requests;
    QMap<QTcpSocket*, QByteArray> m_pending;
    int m_connections = 0;
};
