#pragma once

#include "Core/Store/SqliteConnection.h"
#include "Core/Support/Result.h"

#include <QString>

#include <sqlite3.h>

// The parts every one of our table-valued functions shares: a table declared from its schema, and a plan that
// only scans with the hidden source column bound, the function's one argument.
namespace SqliteTableFunction {

inline int connect(sqlite3* db, const char* schema, sqlite3_vtab** table)
{
    const int rc = sqlite3_declare_vtab(db, schema);
    if (rc != SQLITE_OK)
        return rc;
    *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!*table)
        return SQLITE_NOMEM;
    **table = sqlite3_vtab {};
    return SQLITE_OK;
}

inline int disconnect(sqlite3_vtab* table)
{
    sqlite3_free(table);
    return SQLITE_OK;
}

// Without the source bound there is nothing to read: such a plan is refused.
inline int bestIndexOnSource(sqlite3_index_info* info, int sourceColumn)
{
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& constraint = info->aConstraint[i];
        if (constraint.iColumn == sourceColumn && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            if (!constraint.usable)
                return SQLITE_CONSTRAINT;
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 1000;
            info->estimatedRows = 1000;
            return SQLITE_OK;
        }
    }
    return SQLITE_CONSTRAINT;
}

template <typename Cursor> int openCursor(sqlite3_vtab*, sqlite3_vtab_cursor** cursor)
{
    *cursor = new Cursor();
    return SQLITE_OK;
}

template <typename Cursor> int closeCursor(sqlite3_vtab_cursor* cursor)
{
    delete static_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

// Eponymous only (no xCreate): it exists under its name in every schema without a CREATE VIRTUAL TABLE, and a
// statement reaches its source only through a pointer bound from C++, which SQL text cannot forge.
template <typename Cursor>
sqlite3_module eponymousModule(decltype(sqlite3_module::xConnect) connect,
    decltype(sqlite3_module::xBestIndex) bestIndex, decltype(sqlite3_module::xFilter) filter,
    decltype(sqlite3_module::xNext) next, decltype(sqlite3_module::xEof) eof, decltype(sqlite3_module::xColumn) column,
    decltype(sqlite3_module::xRowid) rowid)
{
    sqlite3_module module {};
    module.iVersion = 0;
    module.xConnect = connect;
    module.xBestIndex = bestIndex;
    module.xDisconnect = disconnect;
    module.xOpen = openCursor<Cursor>;
    module.xClose = closeCursor<Cursor>;
    module.xFilter = filter;
    module.xNext = next;
    module.xEof = eof;
    module.xColumn = column;
    module.xRowid = rowid;
    return module;
}

inline Status registerOn(SqliteConnection& connection, const char* name, const sqlite3_module& module)
{
    const int rc = sqlite3_create_module_v2(connection.handle(), name, &module, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(SqliteConnection::describe(connection.handle(), QString::fromUtf8(sqlite3_errstr(rc)), rc));
    return {};
}

} // namespace SqliteTableFunction
