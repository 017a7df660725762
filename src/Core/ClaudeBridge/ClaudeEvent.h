#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// One event of an assistant answer, whichever provider produced it. The fields that a kind does not use stay
// empty, so two events compare equal exactly when their kind and payload agree.
struct ClaudeEvent
{
    enum class Kind { sessionStarted, textDelta, assistantMessage, toolUse, result };

    Kind kind = Kind::textDelta;
    // The session id, the delta, the whole message or the result text, by kind.
    QString text;
    // toolUse only.
    QString name;
    QString summary;
    // result only.
    bool isError = false;
    std::optional<QString> sessionId;
    std::optional<double> costUSD;

    static ClaudeEvent sessionStarted(const QString& sessionId);
    static ClaudeEvent textDelta(const QString& text);
    static ClaudeEvent assistantMessage(const QString& text);
    static ClaudeEvent toolUse(const QString& name, const QString& summary);
    static ClaudeEvent result(const QString& text, bool isError, std::optional<QString> sessionId = std::nullopt,
        std::optional<double> costUSD = std::nullopt);

    bool operator==(const ClaudeEvent&) const = default;
};

// A readable form for test failures and logs.
QString describe(const ClaudeEvent& event);

Q_DECLARE_METATYPE(ClaudeEvent)
