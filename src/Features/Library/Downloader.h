#pragma once

#include "Core/Support/Result.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

// The errors a download ends with, each a code of Error with its text.
namespace DownloadError {
// Error::code of an unsuccessful HTTP status is that status; these codes lie outside HTTP's range.
inline constexpr int kCancelled = -1;
inline constexpr int kTimedOut = -2;
inline constexpr int kTransport = -3;
inline constexpr int kIncomplete = -4;
inline constexpr int kFile = -5;

// Status 0 stands for no HTTP response (or no valid address): "The server could not be reached.";
// any other status n: "Download failed (HTTP n).".
Error http(int status);
QString description(int status);
} // namespace DownloadError

// Fetches one HTTP resource into a file on the calling thread, streaming the body to disk 64 KiB at a time.
// Runs its own network client and event loop, so it may be called from any worker thread; several downloads
// may run side by side.
namespace Downloader {
// A fraction from 0 to 1, at most once per 0.1 second plus a last report of 1; called on the calling thread.
using Progress = std::function<void(double fraction)>;

inline constexpr int kIdleTimeoutMs = 60000;
inline constexpr qsizetype kWriteSize = 65536;
inline constexpr const char* kUserAgent = "Verdanth/0.1 (Linux)";

// On success the destination holds the whole body; it is written only once a successful status arrived, so
// an HTTP error leaves an existing file untouched. An existing file is truncated in place (a link is replaced), so
// a lock its maker holds on it stays valid. A body whose length differs from the Content-Length
// given, or whose transfer ended in an error, fails (kIncomplete or kTransport), never passing as complete.
// `cancelled` turning true stops the transfer (kCancelled); no data for `idleTimeoutMs` fails with kTimedOut.
// Only HTTPS, or plain HTTP to a loopback address, is fetched, redirects included.
Status download(const QUrl& url, const QString& destination, const Progress& progress = {},
    const std::atomic_bool* cancelled = nullptr, int idleTimeoutMs = kIdleTimeoutMs);

// Whether the address may be fetched: https, or http to 127.0.0.0/8 or ::1.
bool isAllowedAddress(const QUrl& url);
} // namespace Downloader
