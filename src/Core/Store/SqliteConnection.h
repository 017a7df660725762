#pragma once

#include "Core/Store/SqliteStatement.h"
#include "Core/Support/Result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;

// One SQLite connection, closed on destruction. Used by one thread at a time.
class SqliteConnection
{
public:
    enum class Mode { ReadWriteCreate, ReadOnly };

    // Opens the file, sets the busy timeout and runs the per-connection set-up:
    // PRAGMA synchronous = NORMAL first, then foreign keys on.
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

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    Error lastError() const;
    sqlite3* handle() const { return m_db; }

private:
    explicit SqliteConnection(sqlite3* db);
    sqlite3* m_db;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_cache;
};
