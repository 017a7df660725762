/*
 * Builds the full log line first and uses it as the key in a process-wide set, so a repeat is
 * dropped before it reaches the log.
 */
#include "Core/Store/UnreadableRows.h"

#include "Core/Support/AppLog.h"

#include <QSet>

#include <mutex>

namespace UnreadableRows {

void skip(const QString& table, const QString& problem)
{
    static std::mutex mutex;
    static QSet<QString> logged;
    const QString line = QStringLiteral("Skipped a %1 row that does not read: %2").arg(table, problem);
    {
        // The lock ends before logging, so a slow write holds up no other thread here.
        const std::lock_guard lock(mutex);
        if (logged.contains(line))
            return;
        logged.insert(line);
    }
    AppLog::error(line);
}

} // namespace UnreadableRows
