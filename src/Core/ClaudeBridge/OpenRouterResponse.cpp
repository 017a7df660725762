/*
 * Turns the HTTP status, network error and body of a failed reply into one OpenRouterError;
 * redirects are sorted out before the body is looked at.
 */
#include "Core/ClaudeBridge/OpenRouterResponse.h"

#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/Support/AppLog.h"

namespace OpenRouterResponse {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isRedirect(int status, QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::InsecureRedirectError || (status >= 300 && status <= 399);
}

QString logExcerpt(const QByteArray& body)
{
    // The cut is by bytes and may split a UTF-8 character, whose remains then decode as a
    // replacement character; simplified folds line breaks into single spaces.
    return QString::fromUtf8(body.left(kLoggedBytes)).simplified();
}

OpenRouterError statusFailure(const char* what, int status, QNetworkReply::NetworkError error, const QByteArray& body)
{
    if (isRedirect(status, error))
        return OpenRouterError::redirected(status);
    QString message = OpenRouterClient::errorMessage(body);
    if (message.startsWith(QLatin1Char('<'))) {
        AppLog::error(QLatin1String(what) + QStringLiteral(": HTTP ") + QString::number(status) + QStringLiteral(": ")
            + logExcerpt(body));
        message.clear();
    }
    return OpenRouterError::forStatus(status, message);
}

} // namespace OpenRouterResponse
