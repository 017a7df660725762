#pragma once

#include "Core/ClaudeBridge/ClaudeEvent.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Reads the Claude Code tool's "stream-json" output, one line at a time, into events. One parser serves one run;
// it is a plain value without locking, fed by its owner in line order. Nothing here fails: a line that is not
// JSON, or not one of the kinds read below, yields nothing.
class ClaudeStreamParser
{
public:
    // One output line without its terminator.
    QList<ClaudeEvent> parse(const QString& line);
    // The same for a line already held as UTF-8 bytes.
    QList<ClaudeEvent> parseUtf8(const QByteArray& line);

    // The one-line status text of a tool call; an absent input reads as if every key were missing.
    static QString summary(const QString& toolName, const std::optional<QJsonObject>& input);

    // The text streamed so far for the message being received.
    const QString& currentText() const { return m_currentText; }

private:
    QList<ClaudeEvent> streamEvent(const QJsonObject& line);
    static QList<ClaudeEvent> assistantMessage(const QJsonObject& line);
    static ClaudeEvent result(const QJsonObject& line);

    QString m_currentText;
};
