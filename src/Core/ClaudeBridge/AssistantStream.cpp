/*
 * Buffers a producer's events and hands them to the consumer from the event loop. yield() and
 * finish() only record what happened and queue a drain(), which sends the events and then the end.
 */
#include "Core/ClaudeBridge/AssistantStream.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

AssistantStream::AssistantStream(QObject* parent)
    : QObject(parent)
{
}

AssistantStream::~AssistantStream() = default;

void AssistantStream::cancel()
{
    if (m_ended || !m_stop)
        return;
    // A handler may end the stream; keep it alive while it runs.
    const auto stop = m_stop;
    stop();
}

bool AssistantStream::waitForFinished(int timeoutMs)
{
    if (m_finished)
        return true;
    // Either signal quits the loop, so m_finished, which drain() sets before it emits, tells an
    // end from a timeout.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &AssistantStream::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    return m_finished;
}

void AssistantStream::yield(const ClaudeEvent& event)
{
    if (m_ended)
        return;
    m_pending.append(event);
    scheduleDrain();
}

void AssistantStream::finish(std::optional<AssistantError> error)
{
    if (m_ended)
        return;
    m_ended = true;
    m_pendingError = std::move(error);
    // Dropping the handler also releases whatever it captured.
    m_stop = nullptr;
    scheduleDrain();
}

void AssistantStream::scheduleDrain()
{
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, &AssistantStream::drain, Qt::QueuedConnection);
}

void AssistantStream::drain()
{
    // Cleared before delivery, so that a yield() from a slot can queue another drain.
    m_drainScheduled = false;
    const QPointer<AssistantStream> self(this);
    // A consumer's slot may delete the stream, or make the producer yield more, while this runs.
    while (!m_pending.isEmpty()) {
        const ClaudeEvent event = m_pending.takeFirst();
        Q_EMIT eventReceived(event);
        if (!self)
            return;
    }
    // Checked after the buffer is empty, so the end follows every event; m_finished keeps a later
    // drain from announcing it again.
    if (m_ended && !m_finished) {
        m_finished = true;
        m_error = std::move(m_pendingError);
        Q_EMIT finished();
    }
}
