#pragma once

#include "Core/ClaudeBridge/AssistantError.h"
#include "Core/ClaudeBridge/ClaudeEvent.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

// One assistant answer as it arrives: events in order, then one end, normal or with an error. Lives on the thread
// that started the answer (the main thread in the application) and delivers there, always from the event loop,
// never from inside the call that made it, so a consumer can connect after the stream is returned. Events are
// buffered without bound; the producer never waits for the consumer.
//
// cancel() stops the work behind the stream, which then ends with ClaudeError::cancelled. Deleting a stream that
// has not ended abandons it: the work behind it stops and nothing more is delivered.
class AssistantStream : public QObject
{
    Q_OBJECT
public:
    explicit AssistantStream(QObject* parent = nullptr);
    ~AssistantStream() override;

    bool isFinished() const { return m_finished; }
    // Set once finished: absent for a normal end.
    const std::optional<AssistantError>& error() const { return m_error; }

    void cancel();

    // Runs a local event loop until the stream ends or the time is up; true when it ended. For headless callers
    // and tests, never from a view.
    bool waitForFinished(int timeoutMs);

    // Producer side. Events after the end, and a second end, are dropped.
    void yield(const ClaudeEvent& event);
    void finish(std::optional<AssistantError> error = std::nullopt);
    bool isEnded() const { return m_ended; }
    // What cancel() does while the stream has not ended.
    void setStopHandler(std::function<void()> stop) { m_stop = std::move(stop); }

Q_SIGNALS:
    void eventReceived(const ClaudeEvent& event);
    void finished();

private:
    void scheduleDrain();
    void drain();

    QList<ClaudeEvent> m_pending;
    std::optional<AssistantError> m_pendingError;
    std::optional<AssistantError> m_error;
    std::function<void()> m_stop;
    bool m_ended = false; // the producer has ended the stream
    bool m_finished = false; // the consumer has been told
    bool m_drainScheduled = false;
};
