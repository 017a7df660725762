#pragma once

#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndexHolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace BenchWait {

// Runs the event loop until done() holds, sleeping between events as the application's main thread does:
// processEvents with a time limit returns at once when nothing is queued, which would spin this thread and take a
// processor from the work being waited for. The timer wakes the loop to look at done() and the clock.
inline bool until(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Waits until the library's in-memory verse index answers for the database as it is.
inline bool verseIndexReady(AppDatabase& database, int timeoutMs)
{
    return until(
        [&] {
            auto ready = database.writer().read(
                [&](SqliteConnection& c) -> Result<bool> { return database.verseIndex().forSnapshot(c) != nullptr; });
            return ready && *ready;
        },
        timeoutMs);
}

} // namespace BenchWait
