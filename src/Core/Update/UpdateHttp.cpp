/*
 * Fetches a URL into memory or a file while blocking the calling thread, with limits on size and
 * time. fetch() and download() pick a sink for the bytes, then read a local file directly or run a
 * network request on a local event loop. During a request, timers, redirects, the body and a
 * cancel all report through one place that keeps the first problem and aborts. A shared list of
 * running requests lets another thread cancel them at quit, and refuses requests begun later.
 */
#include "Core/Update/UpdateHttp.h"

#include "Core/Update/UpdateFeed.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <sys/utsname.h>

#include <functional>
#include <set>

namespace {

// With this limit the reply stops taking data from the network until the body is read, so a fast
// server cannot fill the memory ahead of a slow disk.
constexpr qint64 kReadBufferBytes = 256 * 1024;

Error badServerResponse(int status)
{
    return Error { QStringLiteral("HTTP %1").arg(status), UpdateHttp::kBadServerResponse };
}

Error tooLarge(qint64 maxBytes)
{
    return Error { QStringLiteral("The server sent more than the %1 bytes expected.").arg(maxBytes),
        UpdateHttp::kTooLarge };
}

// Where the body goes: memory or an open file, each refusing to grow past the limit.
class Sink
{
public:
    virtual ~Sink() = default;
    // True means all `size` bytes were taken; a false answer ends the transfer.
    virtual bool write(const char* data, qint64 size) = 0;
    // Why the last write failed, in the system's words ("No space left on device").
    virtual QString writeError() const { return {}; }
};

class MemorySink : public Sink
{
public:
    // Accepts whatever it gets: the size limit is checked by transfer() and readLocal() before
    // they write.
    bool write(const char* data, qint64 size) override
    {
        bytes.append(data, size);
        return true;
    }
    QByteArray bytes;
};

class FileSink : public Sink
{
public:
    explicit FileSink(QIODevice& file)
        : m_file(file)
    {
    }
    bool write(const char* data, qint64 size) override
    {
        // A write cut short at a full disk writes what fits; the next one fails and tells why.
        for (qint64 done = 0; done < size;) {
            const qint64 written = m_file.write(data + done, size - done);
            if (written <= 0)
                return false;
            done += written;
        }
        return true;
    }
    QString writeError() const override { return m_file.errorString(); }

private:
    QIODevice& m_file;
};

Error notWritten(const Sink& sink)
{
    const QString why = sink.writeError();
    return Error { why.isEmpty() ? QStringLiteral("The download could not be written.")
                                 : QStringLiteral("The download could not be written: %1.").arg(why),
        UpdateHttp::kFile };
}

Error cancelled()
{
    return Error { QStringLiteral("Verdanth is quitting."), UpdateHttp::kCancelled };
}

// Lives on the thread of one request, so a cancel posted to it runs there, between that request's events.
class Canceller : public QObject
{
public:
    // Set by transfer() before the request is registered; it refers to that call's locals.
    std::function<void()> cancel;
};

struct LiveRequests
{
    // Guards both members below, which are used from the threads of different requests.
    QMutex mutex;
    std::set<Canceller*> requests;
    // Goes from false to true once and stays there, so no request starts after cancelAll().
    bool cancelled = false;
};

LiveRequests& liveRequests()
{
    static LiveRequests live;
    return live;
}

// Registers a request for the time it runs; refused() when the application quits already.
class CancelScope
{
public:
    explicit CancelScope(Canceller& canceller)
        : m_canceller(canceller)
    {
        QMutexLocker lock(&liveRequests().mutex);
        // Reading the flag and registering happen under one lock. A request therefore either sees
        // the flag or is in the set when cancelAll() goes through it; with two locks it could slip
        // between.
        m_refused = liveRequests().cancelled;
        if (!m_refused)
            liveRequests().requests.insert(&canceller);
    }
    ~CancelScope()
    {
        // Waits for a cancelAll() in progress, so the canceller is not destroyed while an event is
        // being posted to it. Erasing one that was refused does nothing.
        QMutexLocker lock(&liveRequests().mutex);
        liveRequests().requests.erase(&m_canceller);
    }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    bool refused() const { return m_refused; }

private:
    Canceller& m_canceller;
    bool m_refused = false;
};

// A body that ended before the length its answer declared.
std::optional<QString> cutOff(QNetworkReply* reply, qint64 received)
{
    // Stays false when the answer declares no length; a short body cannot be recognised then.
    bool known = false;
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!known || declared == received)
        return std::nullopt;
    return QStringLiteral("The answer was cut off (%1 of %2 bytes).").arg(received).arg(declared);
}

// One request on the calling thread's own event loop.
Status transfer(const QUrl& url, const QString& userAgent, qint64 maxBytes, int idleTimeoutMs, bool bypassCaches,
    Sink& sink, int* offline = nullptr, int totalTimeoutMs = 0)
{
    // Status 0 stands for an address or answer that is not acceptable although no HTTP status says
    // so.
    if (!UpdateFeed::isSecure(url))
        return fail(badServerResponse(0));
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (bypassCaches) {
        // Asks intermediaries not to answer from their caches either.
        request.setRawHeader("Cache-Control", "no-cache");
        request.setRawHeader("Pragma", "no-cache");
    }
    // Under this policy a redirect waits for redirectAllowed(), which gives the handler below the
    // chance to check the target of each hop before it is requested.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kReadBufferBytes);

    std::optional<Error> problem;
    qint64 received = 0;
    bool accepted = false;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(idleTimeoutMs);
    auto stop = [&](const Error& error) {
        // The first problem is the cause; what follows, such as the error abort() itself raises,
        // must not replace it. It is stored before the abort because that can emit signals at
        // once, and readBody() has to see it.
        if (!problem)
            problem = error;
        reply->abort();
    };
    auto readBody = [&] {
        if (problem)
            return;
        // The status is checked before the first byte reaches the sink, so the text of an error
        // page is not stored as the body.
        if (!accepted) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                return stop(badServerResponse(0));
            if (status.toInt() < 200 || status.toInt() > 299)
                return stop(badServerResponse(status.toInt()));
            accepted = true;
        }
        char buffer[65536];
        while (reply->bytesAvailable() > 0) {
            const qint64 read = reply->read(buffer, sizeof buffer);
            if (read <= 0)
                break;
            // Checked before writing, and as a subtraction so that it cannot overflow. With a
            // limit of 1000 and 900 received, a read of 100 still fits and one of 101 fails.
            if (read > maxBytes - received)
                return stop(tooLarge(maxBytes));
            if (!sink.write(buffer, read))
                return stop(notWritten(sink));
            received += read;
        }
    };
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
        if (UpdateFeed::isSecure(target))
            Q_EMIT reply->redirectAllowed();
        else
            stop(badServerResponse(0));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { idle.start(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        idle.start();
        readBody();
    });
    QObject::connect(&idle, &QTimer::timeout, reply, [&] {
        // Set only while there is no problem yet, so the code describes the same failure as the
        // error returned.
        if (offline && !problem)
            *offline = UpdateHttp::kTimedOut;
        stop(Error { QStringLiteral("The request timed out."), UpdateHttp::kTransport });
    });
    // The idle time restarts with every byte, so only this bounds a server that sends one now and then.
    QTimer total;
    total.setSingleShot(true);
    // A server that has not begun to answer by then is as good as silent: timed out, as the idle time-out says.
    bool answering = false;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { answering = true; });
    QObject::connect(&total, &QTimer::timeout, reply, [&] {
        if (!answering && offline && !problem)
            *offline = UpdateHttp::kTimedOut;
        stop(answering ? Error { UpdateHttp::unfinishedText(totalTimeoutMs), UpdateHttp::kTransport }
                       : Error { QStringLiteral("The request timed out."), UpdateHttp::kTransport });
    });
    // 0 means no overall limit, which is how download() calls this.
    if (totalTimeoutMs > 0)
        total.start(totalTimeoutMs);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    Canceller canceller;
    canceller.cancel = [&] { stop(cancelled()); };
    // Declared after the canceller and the locals its callback uses, so it is destroyed first and
    // the request leaves the shared list while they still exist.
    const CancelScope scope(canceller);
    if (scope.refused())
        stop(cancelled());
    idle.start();
    // A refused request may have finished inside abort(). Its signal has then already passed, and
    // a loop entered now would have nothing to end it.
    if (!reply->isFinished())
        loop.exec();
    idle.stop();
    total.stop();
    if (!problem) {
        // The status attribute decides, never Qt's error code.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Comes before Qt's error because a 404 sets both: the server did answer, so it is
        // reported as HTTP 404 and `offline` stays untouched.
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
            problem = badServerResponse(status.toInt());
        else if (reply->error() != QNetworkReply::NoError) {
            problem = Error { cutOff(reply, received).value_or(reply->errorString()), UpdateHttp::kTransport };
            if (offline)
                *offline = UpdateHttp::offlineCode(reply->error());
        } else if (!status.isValid())
            problem = badServerResponse(0);
        else
            readBody();
    }
    // Asked again because readBody() may just have failed. A body can also end early without an
    // error from Qt; 600 of 1000 declared bytes is a failure here.
    if (!problem) {
        if (const std::optional<QString> text = cutOff(reply, received))
            problem = Error { *text, UpdateHttp::kTransport };
    }
    reply->deleteLater();
    if (problem)
        return fail(*problem);
    return {};
}

// A local file copied into the sink, at most maxBytes of it.
Status readLocal(const QString& path, qint64 maxBytes, Sink& sink)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Error { QStringLiteral("%1: %2").arg(path, file.errorString()), UpdateHttp::kFile });
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const qint64 read = file.read(buffer, sizeof buffer);
        if (read < 0)
            return fail(Error { QStringLiteral("%1: %2").arg(path, file.errorString()), UpdateHttp::kFile });
        if (read == 0)
            return {};
        // The same limit as for a network body, checked against what is really read rather than
        // the file's stated size.
        if (read > maxBytes - total)
            return fail(tooLarge(maxBytes));
        if (!sink.write(buffer, read))
            return fail(notWritten(sink));
        total += read;
    }
}

} // namespace

QString UpdateHttp::kernelVersion(const QString& release)
{
    // An empty argument means the running kernel; a given text is parsed the same way.
    QString text = release;
    if (text.isEmpty()) {
        struct utsname name;
        if (::uname(&name) == 0)
            text = QString::fromLatin1(name.release);
    }
    // Takes up to three leading numbers and drops the rest: "6.8.0-45-generic" gives 6.8.0, "6.8"
    // gives 6.8.0, and text without a leading number gives 0.0.0.
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leading.match(text);
    QStringList numbers;
    for (int i = 1; i <= 3; ++i) {
        const QString group = match.hasMatch() ? match.captured(i) : QString();
        numbers << (group.isEmpty() ? QStringLiteral("0") : QString::number(group.toLongLong()));
    }
    return numbers.join(QLatin1Char('.'));
}

QString UpdateHttp::userAgent(const QString& version)
{
    return QStringLiteral("Verdanth/%1 (Linux %2; x86_64)")
        .arg(version.isEmpty() ? QStringLiteral("0") : version, kernelVersion());
}

int UpdateHttp::offlineCode(QNetworkReply::NetworkError error)
{
    // Sorts Qt's errors into the few codes that mean the network failed; 0 means the error is not
    // one of them.
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return kCannotFindHost;
    case QNetworkReply::TimeoutError:
        return kTimedOut;
    case QNetworkReply::RemoteHostClosedError:
        return kNetworkConnectionLost;
    case QNetworkReply::ConnectionRefusedError:
        return kCannotConnectToHost;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return kNotConnectedToInternet;
    default:
        return 0;
    }
}

void UpdateHttp::cancelAll()
{
    // Held over the whole loop: a request that ends meanwhile waits in ~CancelScope, so the
    // pointers in the set stay valid.
    QMutexLocker lock(&liveRequests().mutex);
    liveRequests().cancelled = true;
    for (Canceller* canceller : liveRequests().requests) {
        // Queued, so the abort runs on the request's own thread, where its reply lives. If the
        // canceller is destroyed before the event is delivered, Qt drops the event.
        QMetaObject::invokeMethod(
            canceller,
            [canceller] {
                if (canceller->cancel)
                    canceller->cancel();
            },
            Qt::QueuedConnection);
    }
}

QString UpdateHttp::unfinishedText(int totalTimeoutMs)
{
    // Divides by a floating-point number to keep fractions: 1500 ms reads as 1.5 s, 30000 ms as 30
    // s.
    return QStringLiteral("The request did not finish within %1 s.").arg(totalTimeoutMs / 1000.0);
}

Result<QByteArray> UpdateHttp::fetch(
    const QUrl& url, const QString& userAgent, qint64 maxBytes, int idleTimeoutMs, int* offline, int totalTimeoutMs)
{
    // Cleared first, so after a success or a local read the caller does not find the code of an
    // earlier call.
    if (offline)
        *offline = 0;
    MemorySink sink;
    const Status status = url.isLocalFile()
        ? readLocal(url.toLocalFile(), maxBytes, sink)
        : transfer(url, userAgent, maxBytes, idleTimeoutMs, true, sink, offline, totalTimeoutMs);
    if (!status)
        return fail(status.error());
    return sink.bytes;
}

Status UpdateHttp::download(
    const QUrl& url, const QString& destination, const QString& userAgent, qint64 maxBytes, int idleTimeoutMs)
{
    // Removed before anything else, so that after a failure an earlier download is not taken for
    // this one.
    QFile::remove(destination);
    // QSaveFile writes a temporary file beside the destination and renames it only on commit().
    QSaveFile file(destination);
    // Without a temporary file, opening fails instead of writing straight to the destination,
    // where a broken download would leave a partial file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(Error { QStringLiteral("%1: %2").arg(destination, file.errorString()), kFile });
    FileSink sink(file);
    const Status status = url.isLocalFile() ? readLocal(url.toLocalFile(), maxBytes, sink)
                                            : transfer(url, userAgent, maxBytes, idleTimeoutMs, false, sink);
    if (!status) {
        // Gives up the temporary file, so nothing appears at the destination.
        file.cancelWriting();
        return status;
    }
    // Data still buffered is written here, so a full disk can show up as late as this.
    if (!file.commit())
        return fail(Error { QStringLiteral("%1: %2").arg(destination, file.errorString()), kFile });
    return {};
}
