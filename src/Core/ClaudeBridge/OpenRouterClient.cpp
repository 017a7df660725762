/*
 * Sends one chat request and turns the streamed answer into events on an AssistantStream. run()
 * makes the stream, hangs an OpenRouterRun on it and posts the JSON from body(). As data arrives,
 * readBody() passes it through the line splitter and the SSE parser to handle(); when the transfer
 * finishes, transferFinished() reads what is left and settles the outcome. The run closes the
 * stream through end(), and the stream's isEnded() is the guard its steps share: once it holds,
 * later bytes and signals are ignored.
 */
#include "Core/ClaudeBridge/OpenRouterClient.h"

#include "Core/ClaudeBridge/LineSplitter.h"
#include "Core/ClaudeBridge/OpenRouterResponse.h"
#include "Core/ClaudeBridge/OpenRouterSSEParser.h"
#include "Core/Support/AppLog.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

namespace {

using namespace OpenRouterResponse;

} // namespace

// One chat answer: the reply and the state that turns its body into events. A child of its stream, so abandoning
// the stream deletes the run and with it the reply, which aborts the transfer.
class OpenRouterRun : public QObject
{
public:
    OpenRouterRun(AssistantStream* stream)
        : QObject(stream)
        , m_stream(stream)
    {
        // A stop asked of the stream arrives as cancel(), so it ends the run the same way as
        // OpenRouterClient::cancel().
        stream->setStopHandler([this] { cancel(); });
    }

    ~OpenRouterRun() override
    {
        // abort() emits finished at once. Without the disconnect, transferFinished() would run on
        // an object being destroyed and use a stream that is going away too.
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
    }

    void start(QNetworkAccessManager* network, const QNetworkRequest& request, const QByteArray& body)
    {
        m_reply = network->post(request, body);
        // The manager is the parent of a new reply and outlives the run; as the run's child, the
        // reply is deleted together with it.
        m_reply->setParent(this);
        m_reply->setReadBufferSize(kReadBufferBytes);
        connect(m_reply, &QNetworkReply::readyRead, this, &OpenRouterRun::readBody);
        connect(m_reply, &QNetworkReply::finished, this, &OpenRouterRun::transferFinished);
    }

    void cancel()
    {
        // Set before abort(), which emits finished inside this call: transferFinished() must
        // already see the flag, or the stop would be reported as a time-out.
        m_cancelled = true;
        if (m_reply && !m_stream->isEnded())
            m_reply->abort(); // ends the transfer with OperationCanceledError, read as cancelled
    }

private:
    void readStatus()
    {
        if (m_status)
            return;
        // Looked up once and kept. 0 means the reply has no HTTP status, as when the connection
        // failed before a response came; an unset m_status means nobody has looked yet.
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        m_status = status.isValid() ? status.toInt() : 0;
    }

    void readBody()
    {
        if (m_stream->isEnded())
            return;
        readStatus();
        if (!isSuccess(*m_status)) {
            // Asks only for the room left under the limit. A full buffer ends the run without
            // waiting for the rest of the body; a shorter one is reported by transferFinished().
            m_errorBody += m_reply->read(kErrorBodyLimit - m_errorBody.size());
            if (m_errorBody.size() >= kErrorBodyLimit)
                end(statusFailure("OpenRouter chat", *m_status, m_reply->error(), m_errorBody));
            return;
        }
        for (const QByteArray& line : m_splitter.feed(m_reply->readAll())) {
            handle(line);
            // A done or error line ends the stream, and lines behind it in the same read are
            // dropped.
            if (m_stream->isEnded())
                return;
        }
    }

    void handle(const QByteArray& line)
    {
        // Kept for the log in case no line turns out to be an event. Empty lines do not count, as
        // the next line then takes the place.
        if (m_firstLine.isEmpty())
            m_firstLine = line.left(kLoggedBytes);
        for (const auto& output : OpenRouterSSEParser::parse(QString::fromUtf8(line))) {
            m_sawOutput = true;
            switch (output.kind) {
            case OpenRouterSSEParser::Output::Kind::delta:
                m_answer += output.text;
                m_stream->yield(ClaudeEvent::textDelta(output.text));
                break;
            case OpenRouterSSEParser::Output::Kind::usage:
                // A later cost replaces an earlier one, and a usage report without a cost leaves
                // the known one alone.
                if (output.costUSD)
                    m_cost = output.costUSD;
                break;
            case OpenRouterSSEParser::Output::Kind::error:
                // An error event can arrive inside a response whose HTTP status was a success, so
                // its own code is used, or 500 when it has none.
                end(OpenRouterError::forStatus(static_cast<int>(output.code.value_or(500)), output.text));
                return;
            case OpenRouterSSEParser::Output::Kind::reasoning:
                // Shown once per run, and only while no answer text has come: reasoning that
                // arrives between pieces of the answer stays silent.
                if (!m_reasoningShown && m_answer.isEmpty()) {
                    m_reasoningShown = true;
                    m_stream->yield(
                        ClaudeEvent::toolUse(QStringLiteral("reasoning"), QStringLiteral("Reasoning\u2026")));
                }
                break;
            case OpenRouterSSEParser::Output::Kind::done:
                answered();
                return;
            }
        }
    }

    void transferFinished()
    {
        if (m_stream->isEnded())
            return;
        readStatus();
        const QNetworkReply::NetworkError error = m_reply->error();
        const bool hasHttpStatus = *m_status != 0;
        // Checked before the network error, because Qt reports an HTTP failure such as 404 as a
        // network error too, and the status with the body says more than Qt's error alone.
        if (isRedirect(*m_status, error) || (hasHttpStatus && !isSuccess(*m_status))) {
            m_errorBody += m_reply->read(kErrorBodyLimit - m_errorBody.size());
            end(statusFailure("OpenRouter chat", *m_status, error, m_errorBody));
            return;
        }
        if (error != QNetworkReply::NoError) {
            end(transportFailure(error));
            return;
        }
        // Finished without a network error but also without an HTTP status, so the body's text is
        // the only explanation there is.
        if (!hasHttpStatus) {
            end(OpenRouterError::http(0, OpenRouterClient::errorMessage(m_reply->read(kErrorBodyLimit))));
            return;
        }
        // Bytes may still be unread when finished arrives. They must go through the splitter
        // before flush(), which then yields a last line that had no newline.
        readBody();
        if (const auto last = m_splitter.flush(); last && !m_stream->isEnded())
            handle(*last);
        if (m_stream->isEnded())
            return;
        if (!m_sawOutput && !m_cancelled) {
            // Not one event line: a page or a proxy's answer, not the service's. An empty answer would read as
            // the model saying nothing.
            AppLog::error(QStringLiteral("OpenRouter chat: unexpected response: ") + logExcerpt(m_firstLine));
            end(OpenRouterError::unexpectedResponse());
            return;
        }
        // Also reached when the body closed after some output but without a done line: what has
        // arrived then counts as the answer.
        answered();
    }

    AssistantError transportFailure(QNetworkReply::NetworkError error) const
    {
        if (m_cancelled)
            return ClaudeError::cancelled();
        // A transfer time-out ends the reply like abort() does; only a stop of this run reads "Stopped.".
        if (error == QNetworkReply::OperationCanceledError)
            return OpenRouterError::network(QStringLiteral("The request timed out."));
        return OpenRouterError::network(m_reply->errorString());
    }

    void answered()
    {
        if (m_cancelled)
            end(ClaudeError::cancelled());
        else {
            // The result repeats the whole text already sent as deltas and adds the cost, if a
            // usage event gave one.
            m_stream->yield(ClaudeEvent::result(m_answer, false, std::nullopt, m_cost));
            end(std::nullopt);
        }
    }

    void end(std::optional<AssistantError> error)
    {
        // A stop can surface as another failure, for instance when the response had already begun
        // with an error status. After cancel(), every error therefore becomes cancelled.
        if (m_cancelled && error)
            error = ClaudeError::cancelled();
        m_stream->finish(std::move(error));
        // The reply is still running when a done line, an error event or a full error body ended
        // the stream early. Disconnecting first keeps the queued abort from calling back into this
        // run.
        if (m_reply && m_reply->isRunning()) {
            m_reply->disconnect(this);
            // Not from inside the reply's own signal, which Qt does not expect.
            QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    }

    AssistantStream* m_stream;
    QNetworkReply* m_reply = nullptr;
    bool m_cancelled = false;
    std::optional<int> m_status;
    QByteArray m_errorBody;
    LineSplitter m_splitter { LineSplitter::CarriageReturn::drop };
    // The deltas joined so far; while it is empty, reasoning may still be shown.
    QString m_answer;
    std::optional<double> m_cost;
    bool m_reasoningShown = false;
    bool m_sawOutput = false;
    QByteArray m_firstLine;

    friend class OpenRouterClient;
};

QUrl OpenRouterClient::baseURL()
{
    return QUrl(QStringLiteral("https://openrouter.ai/api/v1/"));
}

OpenRouterClient::OpenRouterClient(QObject* parent)
    : OpenRouterClient(baseURL(), parent)
{
}

OpenRouterClient::OpenRouterClient(const QUrl& baseUrl, QObject* parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
{
}

OpenRouterClient::~OpenRouterClient() = default;

std::unique_ptr<AssistantStream> OpenRouterClient::run(const Request& request)
{
    auto stream = std::make_unique<AssistantStream>();
    auto* run = new OpenRouterRun(stream.get());
    // A guarded pointer: it turns null when the caller drops the stream and the run goes with it.
    // A second run() takes this place without stopping the first, which cancel() then no longer
    // reaches.
    m_latest = run;
    if (request.apiKey.isEmpty()) {
        stream->finish(OpenRouterError::missingKey());
        return stream;
    }
    if (request.model.isEmpty()) {
        stream->finish(OpenRouterError::missingModel());
        return stream;
    }
    // Checked before the request is built, so the key is never put into one for a refused address.
    if (!isAllowedAddress(m_baseUrl)) {
        stream->finish(OpenRouterError::network(QStringLiteral("The OpenRouter address must use HTTPS.")));
        return stream;
    }
    QNetworkRequest http = urlRequest(QStringLiteral("chat/completions"), request.apiKey);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader("Accept", "text/event-stream");
    // Replaces the shorter limit set by urlRequest(). Qt counts the time without any data, not the
    // length of the transfer, so a long answer that keeps arriving is not cut off.
    http.setTransferTimeout(m_chatTimeoutMs);
    run->start(sharedNetwork(), http, QJsonDocument(body(request)).toJson(QJsonDocument::Compact));
    return stream;
}

void OpenRouterClient::cancel()
{
    if (m_latest)
        m_latest->cancel();
}

QNetworkRequest OpenRouterClient::urlRequest(
    const QUrl& baseUrl, const QString& path, const std::optional<QString>& apiKey)
{
    // Resolved like a relative link, so the base must end in a slash and the path must not begin
    // with one: "chat/completions" under ".../api/v1/" gives ".../api/v1/chat/completions", while
    // under ".../api/v1" it would replace "v1".
    QNetworkRequest request(baseUrl.resolved(QUrl(path)));
    request.setTransferTimeout(kTimeoutMs);
    // The key must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (apiKey)
        request.setRawHeader("Authorization", "Bearer " + apiKey->toUtf8());
    request.setRawHeader("X-Title", "Verdanth");
    request.setRawHeader("User-Agent", userAgent());
    return request;
}

QJsonObject OpenRouterClient::body(const Request& request)
{
    QJsonArray messages;
    for (const Message& message : request.messages) {
        QJsonValue content;
        // A lone text part is sent as a plain string, "content": "Hi"; anything else becomes an
        // array with one typed object per part, in order. A message without parts gives an empty
        // array.
        if (message.parts.size() == 1 && message.parts.first().kind == Message::Part::Kind::text) {
            content = message.parts.first().text;
        } else {
            QJsonArray parts;
            for (const Message::Part& part : message.parts) {
                switch (part.kind) {
                case Message::Part::Kind::text:
                    parts.append(QJsonObject {
                        { QStringLiteral("type"), QStringLiteral("text") }, { QStringLiteral("text"), part.text } });
                    break;
                case Message::Part::Kind::image:
                    parts.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("image_url") },
                        { QStringLiteral("image_url"), QJsonObject { { QStringLiteral("url"), part.dataURL } } } });
                    break;
                case Message::Part::Kind::file:
                    parts.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("file") },
                        { QStringLiteral("file"),
                            QJsonObject { { QStringLiteral("filename"), part.name },
                                { QStringLiteral("file_data"), part.dataURL } } } });
                    break;
                }
            }
            content = parts;
        }
        messages.append(
            QJsonObject { { QStringLiteral("role"), message.role }, { QStringLiteral("content"), content } });
    }
    // "stream" asks for the event lines that handle() reads, and "usage" for the report that
    // carries the cost.
    QJsonObject object { { QStringLiteral("model"), request.model }, { QStringLiteral("messages"), messages },
        { QStringLiteral("stream"), true },
        { QStringLiteral("usage"), QJsonObject { { QStringLiteral("include"), true } } } };
    if (request.webSearch)
        object.insert(
            QStringLiteral("plugins"), QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("web") } } });
    return object;
}

QString OpenRouterClient::errorMessage(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that is not JSON gives a null document, whose lookups yield an undefined value
    // instead of failing, so it falls through to the plain text below.
    const QJsonValue message
        = document.object().value(QLatin1String("error")).toObject().value(QLatin1String("message"));
    if (document.isObject() && message.isString())
        return message.toString();
    return QString::fromUtf8(body.left(kErrorMessageBytes)).trimmed();
}

bool OpenRouterClient::isAllowedAddress(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    // Only a literal IP address is parsed here; no name is looked up. That is why "localhost" is
    // compared by name, and any other host name over plain HTTP is refused.
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

QByteArray OpenRouterClient::userAgent()
{
#ifdef Q_OS_MACOS
    return QByteArrayLiteral("Verdanth/0.1 (macOS)");
#else
    return QByteArrayLiteral("Verdanth/0.1 (Linux)");
#endif
}

QNetworkAccessManager* OpenRouterClient::sharedNetwork()
{
    // One per thread, kept with that thread's lifetime: a network access manager must stay on its own thread.
    static thread_local QPointer<QNetworkAccessManager> network;
    // The guarded pointer becomes null once the manager is deleted, and the next call makes a new
    // one. On the application's thread the application object owns it; on another thread it is
    // deleted when that thread finishes.
    if (!network) {
        auto* manager = new QNetworkAccessManager();
        QThread* thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            manager->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, manager, &QObject::deleteLater);
        network = manager;
    }
    return network;
}
