/*
 * Wraps a prepared statement handle so that values go in through bind, rows come out through step,
 * and the handle is finalized exactly once. The column readers look at the row the last step
 * reached and return copies in Qt types, so their results outlive the next step. Bind calls return
 * the statement itself for chaining. To run a statement again, call reset before binding new
 * values.
 */
#include "Core/Store/SqliteStatement.h"

#include "Core/Store/SqliteConnection.h"

#include <sqlite3.h>

SqliteStatement::SqliteStatement(sqlite3_stmt* statement, sqlite3* db)
    : m_statement(statement)
    , m_db(db)
{
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

// Takes the handle and leaves null behind, so the moved-from object's destructor finalizes
// nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
    , m_db(other.m_db)
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    // Without this check, a self-move would finalize the handle and then keep it.
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_db = other.m_db;
    }
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, as utf8 is gone when this returns. A null
// QString binds as empty text; NULL needs the nullptr overload or an empty optional.
SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const char* utf8)
{
    sqlite3_bind_text(m_statement, index, utf8, -1, SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    sqlite3_bind_double(m_statement, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& blob)
{
    sqlite3_bind_blob(m_statement, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::nullptr_t)
{
    sqlite3_bind_null(m_statement, index);
    return *this;
}

Result<bool> SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message and extended code belong to the connection's latest failure, so they are read
    // before anything else runs on it.
    return fail(
        SqliteConnection::describe(m_db, QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db)));
}

Status SqliteStatement::run()
{
    for (;;) {
        auto row = step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return {};
    }
}

void SqliteStatement::reset()
{
    // Resetting alone would keep the old values bound.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString SqliteStatement::text(int column) const
{
    // The text call comes before the byte count, because it may convert the value and change its
    // length. NULL reads as an empty string here; optionalText tells the two apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

std::optional<double> SqliteStatement::optionalReal(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return real(column);
}

QByteArray SqliteStatement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}
