#pragma once

#include "Core/ClaudeBridge/OpenRouterError.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

// How the chat and the model list read a response alike: the bounds on what they hold of a body, redirects, and
// the error of a failed status.
namespace OpenRouterResponse {

// Bytes of a failed response's body that are read at most.
inline constexpr qsizetype kErrorBodyLimit = 20'001;
inline constexpr qsizetype kErrorMessageBytes = 300;
// What Qt may hold of a body not read yet: the transfer waits rather than buffering a hostile body whole.
inline constexpr qint64 kReadBufferBytes = 64 * 1024;
// A model list is a few hundred KiB; past this the body is not a model list.
inline constexpr qsizetype kModelListLimit = 32 * 1024 * 1024;
inline constexpr qsizetype kLoggedBytes = 200;

bool isSuccess(int status);
// A redirect Qt refused to follow, or a redirect status it handed back.
bool isRedirect(int status, QNetworkReply::NetworkError error);
// The start of a body for the log, on one line.
QString logExcerpt(const QByteArray& body);
// The error of a failed status. A body that is markup (a proxy's or the service's HTML error page) carries no
// message: the user reads the status sentence, and the log (under `what`) keeps the page's start.
OpenRouterError statusFailure(const char* what, int status, QNetworkReply::NetworkError error, const QByteArray& body);

} // namespace OpenRouterResponse
