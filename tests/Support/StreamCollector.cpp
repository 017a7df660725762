/*
 * Listens to a stream's events and end while a local event loop runs, and stamps both with
 * milliseconds from one clock. Either the stream's end or the timer quits that loop, and the
 * finished flag tells afterwards which it was.
 */
#include "Support/StreamCollector.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

QString CollectedStream::errorText() const
{
    return error ? errorDescription(*error) : QString();
}

QString CollectedStream::describeEvents() const
{
    QStringList parts;
    for (const ClaudeEvent& event : events)
        parts << describe(event);
    return parts.join(QStringLiteral(", "));
}

CollectedStream collect(
    AssistantStream& stream, int timeoutMs, const std::function<void(AssistantStream&)>& afterFirstEvent)
{
    CollectedStream collected;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto eventConnection = QObject::connect(&stream, &AssistantStream::eventReceived, &loop, [&](const ClaudeEvent& e) {
        EXPECT_FALSE(collected.finished) << "an event after the end";
        collected.events.append(e);
        collected.eventTimesMs.append(clock.elapsed());
        // The event is already appended, so size 1 means the first one; an empty function is
        // skipped.
        if (collected.events.size() == 1 && afterFirstEvent)
            afterFirstEvent(stream);
    });
    auto endConnection = QObject::connect(&stream, &AssistantStream::finished, &loop, [&] {
        ++collected.finishedCount;
        collected.finished = true;
        collected.finishedAtMs = clock.elapsed();
        collected.error = stream.error();
        loop.quit();
    });
    // A stream that has already ended would not quit the loop, which would then run until the
    // timeout.
    if (!stream.isFinished()) {
        timeout.start(timeoutMs);
        loop.exec();
    }
    // Both handlers write to locals of this function by reference, and after a timeout the stream
    // may still emit.
    QObject::disconnect(eventConnection);
    QObject::disconnect(endConnection);
    if (!collected.finished)
        ADD_FAILURE() << "the stream did not end within " << timeoutMs << " ms";
    return collected;
}
