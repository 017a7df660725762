/*
 * Builds the events of an assistant answer and prints them in readable form. Each factory starts
 * from a default event and sets the kind plus the fields that kind uses, so the defaulted
 * comparison sees no leftovers. The session id, delta, message and result text share one field, so
 * readers must check the kind first.
 */
#include "Core/ClaudeBridge/ClaudeEvent.h"

ClaudeEvent ClaudeEvent::sessionStarted(const QString& sessionId)
{
    ClaudeEvent event;
    event.kind = Kind::sessionStarted;
    event.text = sessionId;
    return event;
}

ClaudeEvent ClaudeEvent::textDelta(const QString& text)
{
    ClaudeEvent event;
    event.kind = Kind::textDelta;
    event.text = text;
    return event;
}

ClaudeEvent ClaudeEvent::assistantMessage(const QString& text)
{
    ClaudeEvent event;
    event.kind = Kind::assistantMessage;
    event.text = text;
    return event;
}

ClaudeEvent ClaudeEvent::toolUse(const QString& name, const QString& summary)
{
    ClaudeEvent event;
    event.kind = Kind::toolUse;
    event.name = name;
    event.summary = summary;
    return event;
}

ClaudeEvent ClaudeEvent::result(
    const QString& text, bool isError, std::optional<QString> sessionId, std::optional<double> costUSD)
{
    ClaudeEvent event;
    event.kind = Kind::result;
    event.text = text;
    event.isError = isError;
    event.sessionId = std::move(sessionId);
    event.costUSD = costUSD;
    return event;
}

QString describe(const ClaudeEvent& event)
{
    switch (event.kind) {
    case ClaudeEvent::Kind::sessionStarted:
        return QStringLiteral("sessionStarted(%1)").arg(event.text);
    case ClaudeEvent::Kind::textDelta:
        return QStringLiteral("textDelta(%1)").arg(event.text);
    case ClaudeEvent::Kind::assistantMessage:
        return QStringLiteral("assistantMessage(%1)").arg(event.text);
    case ClaudeEvent::Kind::toolUse:
        return QStringLiteral("toolUse(%1, %2)").arg(event.name, event.summary);
    case ClaudeEvent::Kind::result:
        // The multi-argument arg() fills all markers in one pass, so a "%2" inside the result text
        // is printed as it stands. A cost of 0 prints as 0; only an absent one prints as none.
        return QStringLiteral("result(%1, isError: %2, session: %3, cost: %4)")
            .arg(event.text, event.isError ? QStringLiteral("true") : QStringLiteral("false"),
                event.sessionId.value_or(QStringLiteral("none")),
                event.costUSD ? QString::number(*event.costUSD) : QStringLiteral("none"));
    }
    return {};
}
