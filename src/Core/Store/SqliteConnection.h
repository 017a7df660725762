#pragma once

#include "Core/Store/SqliteStatement.h"
#include "Core/Support/Result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection, closed on destruction. Used by one thread at a time.
class SqliteConnection
{
public:
    // Immutable reads the main file alone, as it is on disk: no lock, no journal files looked at or made beside
    // it, so nothing about the file changes (what a pending write-ahead log holds is not seen).
    enum class Mode { ReadWriteCreate, ReadOnly, Immutable };
    // How long a statement waits for another connection's lock before it reports the file busy.
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens the file, sets the busy timeout and runs the per-connection set-up:
    // PRAGMA synchronous = NORMAL first, then foreign keys on. A file opened for writing that can only be
    // read is refused before anything is read from it, so no journal files appear beside it.
    static Result<std::unique_ptr<SqliteConnection>> open(const QString& path, Mode mode = Mode::ReadWriteCreate);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one or more statements without results.
    Status exec(const QString& sql);
    Result<SqliteStatement> prepare(const QString& sql);
    // A prepared statement kept for the life of the connection, reset and unbound, for hot paths.
    Result<SqliteStatement*> cached(const char* sql);

    // Runs a query and returns the first column of every row as text.
    Result<QStringList> textColumn(const QString& sql);
    // Runs a query and returns the first column of the first row as an integer (0 without rows).
    Result<qint64> scalar(const QString& sql);

    // Copies this connection's main database, as this connection sees it, over destination's with SQLite's
    // online backup, all pages in one step. Inside a read transaction the copy is that transaction's snapshot.
    Status copyInto(SqliteConnection& destination);

    // Runs work again while it fails with a busy lock, for at most the busy timeout: for the statements that
    // SQLite does not let wait (a read lock that must become a write lock, as in a change of journal mode).
    template <typename F> auto retryWhileBusy(F&& work) -> std::invoke_result_t<F>
    {
        const qint64 started = monotonicMs();
        for (int attempt = 0;; ++attempt) {
            auto result = work();
            if (result.ok() || !isBusy(result.error()) || monotonicMs() - started > kBusyTimeoutMs)
                return result;
            pauseBeforeRetry(attempt);
        }
    }
    static bool isBusy(const Error& error);
    // SQLite's texts for a full disk, a failed read or write and a file it may not open or write never say which
    // file: for those codes the error starts with the database file's path.
    static Error describe(sqlite3* db, const QString& message, int code);

    // While alive, a statement running on the connection stops with SQLITE_INTERRUPT soon after *cancel turns
    // true: SQLite asks every few thousand steps, so a search nobody waits for any more ends in milliseconds.
    // A flag set through cancel() also interrupts the connection at once, which reaches into FTS5's own loops
    // (merging a prefix's words, ranking) between two page reads, and fails every statement begun afterwards
    // within the scope. A second flag, when given, stops the statement as well: a search racing another way to its
    // answer.
    class CancelScope
    {
    public:
        CancelScope(
            SqliteConnection& connection, const std::atomic<bool>* cancel, const std::atomic<bool>* also = nullptr);
        ~CancelScope();
        CancelScope(const CancelScope&) = delete;
        CancelScope& operator=(const CancelScope&) = delete;

    private:
        sqlite3* m_db;
        // The flags watched, the first always set when the scope watches any.
        const std::atomic<bool>* m_flags[2];
        // Stepped once and left running: SQLite forgets an interrupt as soon as no statement is running, and
        // this one keeps the interrupt standing between the scope's statements.
        sqlite3_stmt* m_holder = nullptr;
    };
    // Sets the flag and interrupts the connections of the scopes watching it; safe from any thread.
    static void cancel(std::atomic<bool>& flag);
    static bool isInterrupted(const Error& error);

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    Error lastError() const;
    // The database file's full path.
    QString filePath() const;
    sqlite3* handle() const { return m_db; }

private:
    explicit SqliteConnection(sqlite3* db);
    static qint64 monotonicMs();
    static void pauseBeforeRetry(int attempt);
    sqlite3* m_db;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_cache;
};
