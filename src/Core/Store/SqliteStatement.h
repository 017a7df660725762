#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement; finalized on destruction. Parameters are 1-based, columns 0-based.
class SqliteStatement
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3_stmt* statement, sqlite3* db);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bind(int index, const char* utf8);
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QByteArray& blob);
    SqliteStatement& bind(int index, std::nullptr_t);
    template <typename T> SqliteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds the arguments to parameters 1, 2, 3…
    template <typename... Args> SqliteStatement& bindAll(const Args&... args)
    {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Advances: true when a row is ready, false when done.
    Result<bool> step();
    // Steps to the end, ignoring rows.
    Status run();
    // Steps through every row, calling onRow (returning nothing or a Status) for each; stops at the first error.
    template <typename F> Status forEachRow(F&& onRow)
    {
        for (;;) {
            auto row = step();
            if (!row)
                return fail(row.error());
            if (!*row)
                return {};
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                onRow();
            } else if (Status status = onRow(); !status) {
                return status;
            }
        }
    }
    // Resets for another run and clears the bindings.
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    qint64 int64(int column) const;
    int integer(int column) const { return int(int64(column)); }
    double real(int column) const;
    std::optional<double> optionalReal(int column) const;
    QByteArray blob(int column) const;

    sqlite3_stmt* handle() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    sqlite3* m_db = nullptr;
};
