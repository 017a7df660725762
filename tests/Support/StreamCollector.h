#pragma once

#include "Core/ClaudeBridge/AssistantStream.h"

#include <QElapsedTimer>
#include <QList>

// Everything an AssistantStream delivered, gathered for a test.
struct CollectedStream
{
    QList<ClaudeEvent> events;
    QList<qint64> eventTimesMs; // since the collection started
    std::optional<AssistantError> error;
    bool finished = false;
    qint64 finishedAtMs = -1;
    int finishedCount = 0;

    QString errorText() const;
    // "textDelta(a), result(...)" for failure messages.
    QString describeEvents() const;
};

// Runs the event loop until the stream ends (failing the test after timeoutMs) and returns what it delivered.
// The optional step runs once after the first event, with the stream (to stop it, say).
CollectedStream collect(
    AssistantStream& stream, int timeoutMs = 60000, const std::function<void(AssistantStream&)>& afterFirstEvent = {});
