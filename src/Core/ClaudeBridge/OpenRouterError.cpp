/*
 * Sorts HTTP statuses into failure kinds and turns a failure into the sentence the user reads.
 * forStatus chooses the kind when a response arrives; errorDescription builds the text from the
 * stored kind, status and message only when it is asked for.
 */
#include "Core/ClaudeBridge/OpenRouterError.h"

namespace {

// An empty message leaves the text as it is, so no empty pair of parentheses appears.
QString withDetail(const QString& text, const QString& message)
{
    return message.isEmpty() ? text : text + QStringLiteral(" (") + message + QLatin1Char(')');
}

} // namespace

// Only the http kind keeps the number: 401 and 403 both become unauthorized with status 0 and
// can't be told apart afterwards.
OpenRouterError OpenRouterError::forStatus(int status, const QString& message)
{
    switch (status) {
    case 401:
    case 403:
        return unauthorized(message);
    case 402:
        return noCredits(message);
    case 429:
        return rateLimited(message);
    default:
        return http(status, message);
    }
}

QString OpenRouterError::errorDescription() const
{
    switch (kind) {
    case Case::unauthorized:
        return withDetail(
            QStringLiteral("OpenRouter rejected the API key. Check it in Settings \u25B8 Assistant."), message);
    case Case::noCredits:
        return withDetail(QStringLiteral("Your OpenRouter account is out of credits for this model. Add credits at ")
                + QLatin1String(OpenRouterPages::kCredits) + QStringLiteral(" or choose a free model."),
            message);
    case Case::rateLimited:
        return withDetail(QStringLiteral("OpenRouter is rate limiting this model right now. Wait a little and press "
                                         "Retry, or choose another model."),
            message);
    // The message follows as a sentence of its own: 500 with "Overloaded" gives "OpenRouter
    // returned an error (HTTP 500). Overloaded".
    case Case::http: {
        const QString text
            = QStringLiteral("OpenRouter returned an error (HTTP ") + QString::number(status) + QStringLiteral(").");
        return message.isEmpty() ? text : text + QLatin1Char(' ') + message;
    }
    case Case::network:
        return withDetail(QStringLiteral("Couldn't reach OpenRouter. Check your internet connection."), message);
    case Case::missingKey:
        return QStringLiteral("No OpenRouter API key. Add one in Settings \u25B8 Assistant (create a key at ")
            + QLatin1String(OpenRouterPages::kKeys) + QStringLiteral(").");
    case Case::missingModel:
        return QStringLiteral("No OpenRouter model chosen. Pick one in Settings \u25B8 Assistant or from the model "
                              "menu in the Ask panel.");
    case Case::keyringLocked:
#ifdef Q_OS_MACOS
        return QStringLiteral("The Keychain is locked.");
#else
        return QStringLiteral("The keyring is locked.");
#endif
    }
    // The switch has no default, so a compiler can warn about an unhandled kind; a value outside
    // the enumeration ends here.
    return message;
}
