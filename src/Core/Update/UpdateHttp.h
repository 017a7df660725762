#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

// The updater's requests: the feed read into memory, the archive streamed into a file. Each call makes one
// request with a network client of its own (nothing kept on disk) and runs its own event loop, so it blocks the
// calling thread and may run on any worker thread. Only a secure address (UpdateFeed::isSecure) or a local file
// is read, redirects included.
namespace UpdateHttp {

// Error codes, so callers can tell a refused answer from being offline.
inline constexpr int kBadServerResponse = -7001; // "HTTP <status>"; status 0 for an answer that is not HTTP
inline constexpr int kTransport = -7002; // no connection, time-out, refused certificate: the client's own text
inline constexpr int kTooLarge = -7003; // the body went past the bytes allowed
inline constexpr int kFile = -7004; // a local file could not be read or written
inline constexpr int kCancelled = -7005; // the application is quitting

inline constexpr int kFeedTimeoutMs = 15000;
// The largest feed read: a real one is a few hundred bytes.
inline constexpr qint64 kFeedMaxBytes = qint64(1) << 20;
inline constexpr int kDownloadTimeoutMs = 60000;

// "Verdanth/<version> (Linux <kernel x.y.z>; x86_64)", the kernel from uname(2).
QString userAgent(const QString& version);
// The kernel release reduced to three numbers ("6.1.0-18-amd64" is 6.1.0); `release` empty: uname(2)'s.
QString kernelVersion(const QString& release = {});

// Codes that tell how a request found no network, as the platform's URL loading system numbers them.
inline constexpr int kTimedOut = -1001;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kNotConnectedToInternet = -1009;
// One of the codes above for a reply error that means no way to the server; 0 for any other error.
int offlineCode(QNetworkReply::NetworkError error);

// The bytes at the address, at most `maxBytes` of them (a longer body fails with kTooLarge). No progress for
// `idleTimeoutMs` fails with kTransport. When given, `offline` receives the offline code of a kTransport failure
// (kTimedOut for the idle time-out), else 0. With `totalTimeoutMs` above 0, a request still running after that
// long fails with kTransport and offline 0: a server that trickles its answer is there, only too slow.
Result<QByteArray> fetch(const QUrl& url, const QString& userAgent, qint64 maxBytes = kFeedMaxBytes,
    int idleTimeoutMs = kFeedTimeoutMs, int* offline = nullptr, int totalTimeoutMs = 0);
// "The request did not finish within 15 s."
QString unfinishedText(int totalTimeoutMs);
// The archive at the address into `destination` (replaced), stopping as soon as the body passes `maxBytes`. The
// body goes to a temporary file beside the destination and is renamed into place only after a 2xx answer ended
// in full; on failure neither remains.
Status download(const QUrl& url, const QString& destination, const QString& userAgent, qint64 maxBytes,
    int idleTimeoutMs = kDownloadTimeoutMs);

// Ends every request under way, on whichever thread it runs, and refuses every later one (kCancelled): the
// application calls it as it quits. Once the application object is being destroyed no thread's event loop gets
// events any more, so a request still waiting then would never see its time-out and the quit would never end.
void cancelAll();

} // namespace UpdateHttp
