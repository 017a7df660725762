#pragma once

#include <QString>

// The failures of the OpenRouter requests, each with its user-facing text.
struct OpenRouterError
{
    enum class Case { unauthorized, noCredits, rateLimited, http, network, missingKey, missingModel, keyringLocked };

    Case kind = Case::http;
    int status = 0; // http only
    QString message; // the service's or the platform's text

    static OpenRouterError unauthorized(const QString& message) { return { Case::unauthorized, 0, message }; }
    static OpenRouterError noCredits(const QString& message) { return { Case::noCredits, 0, message }; }
    static OpenRouterError rateLimited(const QString& message) { return { Case::rateLimited, 0, message }; }
    static OpenRouterError http(int status, const QString& message) { return { Case::http, status, message }; }
    static OpenRouterError network(const QString& message) { return { Case::network, 0, message }; }
    static OpenRouterError missingKey() { return { Case::missingKey, 0, {} }; }
    static OpenRouterError missingModel() { return { Case::missingModel, 0, {} }; }
    // A key is stored, but the keyring stayed locked when it was needed.
    static OpenRouterError keyringLocked() { return { Case::keyringLocked, 0, {} }; }

    // A redirect to another address, which is never followed (the key would go with it).
    static OpenRouterError redirected(int status)
    {
        return http(status, QStringLiteral("It redirected to another address, which Verdanth does not follow."));
    }
    // A success status whose body is not the service's answer at all (a captive portal's page, say).
    static OpenRouterError unexpectedResponse() { return network(QStringLiteral("unexpected response")); }

    // 401 and 403 a rejected key, 402 no credits, 429 rate limiting, anything else (0 and 500 too) http.
    static OpenRouterError forStatus(int status, const QString& message);

    QString errorDescription() const;

    bool operator==(const OpenRouterError&) const = default;
};

namespace OpenRouterPages {
inline constexpr const char* kCredits = "https://openrouter.ai/settings/credits";
inline constexpr const char* kKeys = "https://openrouter.ai/settings/keys";
} // namespace OpenRouterPages
