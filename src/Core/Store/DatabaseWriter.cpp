/*
 * Makes work all-or-nothing at each nesting level: a failed inner call undoes only its own
 * changes, and the outer work decides whether to go on.
 */
#include "Core/Store/DatabaseWriter.h"

#include <atomic>

Status DatabaseWriter::inTransaction(SqliteConnection& connection, const Work& work)
{
    if (connection.inTransaction()) {
        static std::atomic<int> counter { 0 };
        const QString name = QStringLiteral("nested_%1").arg(counter.fetch_add(1));
        if (auto begun = connection.exec(QStringLiteral("SAVEPOINT ") + name); !begun)
            return begun;
        Status status = work(connection);
        if (status)
            status = connection.exec(QStringLiteral("RELEASE ") + name);
        // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE must follow.
        if (!status) {
            (void)connection.exec(QStringLiteral("ROLLBACK TO ") + name + QStringLiteral("; RELEASE ") + name);
        }
        return status;
    }
    if (auto begun = connection.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun)
        return begun;
    Status status = work(connection);
    if (status)
        status = connection.exec(QStringLiteral("COMMIT"));
    // A failed COMMIT can leave the transaction open, while errors such as a full disk may already
    // have ended it.
    if (!status && connection.inTransaction())
        (void)connection.exec(QStringLiteral("ROLLBACK"));
    return status;
}
