/*
 * Wraps Qt's asynchronous network classes in one blocking call. A Transfer starts the request and
 * runs a local event loop until the reply finishes; meanwhile the reply's signals move the body
 * through readBody into m_buffer and through flush into the file. The first failure is kept in
 * m_error by stop, which also aborts the reply and so ends the loop. After the loop, finish
 * settles the outcome: a recorded error first, then the status, the transport error, the last
 * bytes and the length.
 */
#include "Features/Library/Downloader.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

// Qt reads ahead of us into its own buffer only this far, so a fast server cannot fill memory.
constexpr qint64 kReadBufferBytes = 4 * Downloader::kWriteSize;
// Bounds how long a cancellation goes unnoticed while the server sends nothing, since no other
// signal would then wake the loop.
constexpr int kCancelPollMs = 50;
constexpr qint64 kReportIntervalMs = 100;

} // namespace

QString DownloadError::description(int status)
{
    if (status == 0)
        return QStringLiteral("The server could not be reached.");
    return QStringLiteral("Download failed (HTTP %1).").arg(status);
}

Error DownloadError::http(int status)
{
    return Error { description(status), status };
}

bool Downloader::isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

namespace {

// One transfer: the reply's signals drive it, the event loop of the calling thread runs it.
class Transfer
{
public:
    // The callback is kept by reference and must outlive the transfer; it does, because run
    // returns before download's argument goes away.
    Transfer(const QString& destination, const Downloader::Progress& progress, const std::atomic_bool* cancelled)
        : m_destination(destination)
        , m_progress(progress)
        , m_cancelled(cancelled)
    {
        m_buffer.reserve(Downloader::kWriteSize);
    }

    Status run(const QUrl& url, int idleTimeoutMs)
    {
        // Checks the first address before a request is made; the redirected handler below checks
        // each further one.
        if (!Downloader::isAllowedAddress(url))
            return fail(DownloadError::http(0));
        if (isCancelled())
            return fail(Error { cancelledText(), DownloadError::kCancelled });

        // Local to the call, so it is created on the calling thread, whose event loop must serve
        // it.
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(Downloader::kUserAgent));
        // Under this policy the reply waits at each redirect until redirectAllowed is emitted, so
        // the target can be checked before it is contacted.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(10);
        QNetworkReply* reply = manager.get(request);
        m_reply = reply;
        reply->setReadBufferSize(kReadBufferBytes);

        QEventLoop loop;
        QTimer idle;
        idle.setSingleShot(true);
        idle.setInterval(idleTimeoutMs);
        QTimer poll;
        poll.setInterval(kCancelPollMs);

        QObject::connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl& target) {
            if (Downloader::isAllowedAddress(target))
                Q_EMIT reply->redirectAllowed();
            else
                stop(Error { DownloadError::description(0), 0 });
        });
        // Starting a running timer begins its interval anew, so the timeout measures silence and
        // not the length of the whole download. The timer restarts before readBody, which may stop
        // the transfer.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            idle.start();
            readBody();
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&] { idle.start(); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { idle.start(); });
        QObject::connect(&idle, &QTimer::timeout, reply, [this] {
            stop(Error { QStringLiteral("The download timed out: the server sent nothing for too long."),
                DownloadError::kTimedOut });
        });
        QObject::connect(&poll, &QTimer::timeout, reply, [this] {
            if (isCancelled())
                stop(Error { cancelledText(), DownloadError::kCancelled });
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        idle.start();
        poll.start();
        // A reply that has already finished will not emit finished again, and the loop would then
        // never quit.
        if (!reply->isFinished())
            loop.exec();
        idle.stop();
        poll.stop();

        // finish still reads the reply's attributes and leftover bytes, so it must run before the
        // reply is given up.
        Status outcome = finish();
        reply->deleteLater();
        m_reply = nullptr;
        m_file.close();
        return outcome;
    }

private:
    static QString cancelledText() { return QStringLiteral("The download was cancelled."); }

    bool isCancelled() const { return m_cancelled && m_cancelled->load(); }

    // Ends the transfer with this error unless one is already set.
    void stop(const Error& error)
    {
        // Recorded before abort, because abort makes the reply finish with an error of its own;
        // finish looks at m_error first and so reports the real cause. A later stop, such as a
        // cancellation after a timeout, does not replace it.
        if (!m_error)
            m_error = error;
        if (m_reply && !m_reply->isFinished())
            m_reply->abort();
    }

    // Checks the status of the first answer that carries a body; false when the transfer is to stop.
    bool accepted()
    {
        // The check and the opening of the file happen once, although each batch of data asks
        // again; opening twice would truncate what is already written.
        if (m_accepted)
            return true;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status there was no HTTP answer, which status 0 stands for.
        if (!status.isValid()) {
            stop(DownloadError::http(0));
            return false;
        }
        const int code = status.toInt();
        if (code < 200 || code > 299) {
            stop(DownloadError::http(code));
            return false;
        }
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // -1 means that no length was declared, and finish then skips its comparison. m_expected
        // is kept at 1 or more because flush divides by it.
        m_declaredLength = known ? length : -1;
        m_expected = std::max<qint64>(1, m_declaredLength);
        // A plain file is truncated in place, not replaced: whoever made it may hold a lock on it. A link is
        // removed first, so the body never goes where it points.
        if (QFileInfo(m_destination).isSymLink())
            QFile::remove(m_destination);
        m_file.setFileName(m_destination);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            stop(Error {
                QStringLiteral("Cannot write %1: %2").arg(m_destination, m_file.errorString()), DownloadError::kFile });
            return false;
        }
        m_accepted = true;
        return true;
    }

    void readBody()
    {
        if (m_error || !accepted())
            return;
        // Tops up the buffer to one full block before writing: with 10000 bytes held, at most
        // 55536 more are read. A remainder below a block stays in m_buffer until more data comes
        // or finish writes it.
        while (m_reply->bytesAvailable() > 0) {
            const qsizetype room = Downloader::kWriteSize - m_buffer.size();
            const qsizetype before = m_buffer.size();
            m_buffer.resize(before + room);
            const qint64 read = m_reply->read(m_buffer.data() + before, room);
            // Shrinks the buffer to what really arrived; a failed read returns -1 and counts as 0.
            m_buffer.resize(before + std::max<qint64>(0, read));
            if (read <= 0)
                break;
            if (m_buffer.size() >= Downloader::kWriteSize && !flush(false))
                return;
        }
    }

    // Writes the buffer; reports progress at most every 0.1 second, or always when `last`.
    bool flush(bool last)
    {
        // The last flush ignores the flag: the whole body has arrived by then, so the download
        // counts as successful.
        if (!last && isCancelled()) {
            stop(Error { cancelledText(), DownloadError::kCancelled });
            return false;
        }
        if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size()) {
            stop(Error {
                QStringLiteral("Cannot write %1: %2").arg(m_destination, m_file.errorString()), DownloadError::kFile });
            return false;
        }
        m_written += m_buffer.size();
        m_buffer.resize(0); // keeps the reserved room
        // m_sinceReport is invalid until its first start, so the first block is reported at once.
        if (m_progress && (last || !m_sinceReport.isValid() || m_sinceReport.elapsed() > kReportIntervalMs)) {
            // With 131072 bytes declared and 65536 written this reports 0.5. The cap holds the
            // fraction at 1 when more was written than m_expected.
            m_progress(last ? 1.0 : std::min(1.0, double(m_written) / double(m_expected)));
            m_sinceReport.start();
        }
        return true;
    }

    Status finish()
    {
        if (m_error)
            return fail(*m_error);
        // The status attribute decides, never Qt's error code: any answer outside 2xx fails with its status.
        if (!m_accepted) {
            // Reached when no data was ever announced, as with an empty body. The status is then
            // checked here, and a successful answer still creates the file.
            if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                // accepted returns false here only after stop has set m_error, so it can be
                // dereferenced.
                if (!accepted())
                    return fail(*m_error);
            } else if (m_reply->error() == QNetworkReply::NoError) {
                return fail(DownloadError::http(0));
            }
        }
        // Comes after the status check, because Qt also sets an error for answers such as 404.
        // What remains is a connection that failed before or during the body.
        if (m_reply->error() != QNetworkReply::NoError)
            return fail(Error { m_reply->errorString(), DownloadError::kTransport });
        // Fetches bytes that were still in the reply when it finished.
        readBody();
        if (m_error)
            return fail(*m_error);
        // The tail is not written yet, so both parts count: of 100000 declared bytes, 65536 may be
        // in the file and 34464 in the buffer.
        if (m_declaredLength >= 0 && m_written + m_buffer.size() != m_declaredLength)
            return fail(Error { QStringLiteral("The download was cut off (%1 of %2 bytes).")
                                    .arg(m_written + m_buffer.size())
                                    .arg(m_declaredLength),
                DownloadError::kIncomplete });
        if (!flush(true))
            return fail(*m_error);
        // QFile buffers writes itself, so a full disk may show only here; the result of the later
        // close is not looked at.
        if (!m_file.flush())
            return fail(Error {
                QStringLiteral("Cannot write %1: %2").arg(m_destination, m_file.errorString()), DownloadError::kFile });
        return {};
    }

    QString m_destination;
    const Downloader::Progress& m_progress;
    const std::atomic_bool* m_cancelled;
    QNetworkReply* m_reply = nullptr;
    QFile m_file;
    QByteArray m_buffer;
    qint64 m_written = 0;
    qint64 m_expected = 1;
    qint64 m_declaredLength = -1;
    bool m_accepted = false;
    QElapsedTimer m_sinceReport;
    std::optional<Error> m_error;
};

} // namespace

Status Downloader::download(const QUrl& url, const QString& destination, const Progress& progress,
    const std::atomic_bool* cancelled, int idleTimeoutMs)
{
    // A Transfer holds the buffer, counters and error of one download, so parallel calls share
    // nothing through it.
    Transfer transfer(destination, progress, cancelled);
    return transfer.run(url, idleTimeoutMs);
}
