/*
 * Presents a chain of batch statements to SQLite as one continuous table. The outer statement's
 * bound pointer reaches the cursor in filterRows, and advance then steps the current batch or asks
 * the source for another. The column readers pass on values from the batch's current row, so the
 * cursor holds no verse data. A null batch is the sole sign of the end.
 */
#include "Core/Store/StreamedVerseRows.h"

#include "Core/Store/SqliteConnection.h"
#include "Core/Store/SqliteTableFunction.h"

#include <sqlite3.h>

namespace {

// Binding and filterRows must use the same type string: on a mismatch SQLite yields a null
// pointer, and the scan is empty.
constexpr const char* kPointerType = "verdanth.StreamedVerseRows";

// The order follows the table declared in connectTable; id and text also serve as the column
// indexes in each batch statement.
enum Column { id, text, source };

struct Cursor : sqlite3_vtab_cursor
{
    const StreamedVerseRows::NextBatch* next = nullptr;
    // The current batch's read-back, on its current row; null at the end.
    sqlite3_stmt* batch = nullptr;
};

int connectTable(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**)
{
    return SqliteTableFunction::connect(db, "CREATE TABLE x(id INTEGER, text TEXT, source HIDDEN)", table);
}

// Only a scan given its source: streamed_verses(?) with the source bound.
int bestIndex(sqlite3_vtab*, sqlite3_index_info* info)
{
    return SqliteTableFunction::bestIndexOnSource(info, source);
}

int failWith(Cursor& cursor, const QString& message, int code)
{
    // SQLite frees zErrMsg itself, so the text must come from its own allocator, and an earlier
    // message is freed first. The "%s" format keeps percent signs in the message literal.
    sqlite3_free(cursor.pVtab->zErrMsg);
    cursor.pVtab->zErrMsg = sqlite3_mprintf("%s", message.toUtf8().constData());
    cursor.batch = nullptr;
    return code == SQLITE_OK ? SQLITE_ERROR : code;
}

// Moves to the next row: on in the current batch, else through the batches the source writes until one has a row
// or the source has none left.
int advance(Cursor& cursor)
{
    // With batches of two, zero and one rows, the third call finishes the first batch, passes over
    // the empty one and stops on the last batch's row.
    for (;;) {
        if (cursor.batch) {
            const int rc = sqlite3_step(cursor.batch);
            if (rc == SQLITE_ROW)
                return SQLITE_OK;
            if (rc != SQLITE_DONE) {
                sqlite3* db = sqlite3_db_handle(cursor.batch);
                return failWith(cursor, QString::fromUtf8(sqlite3_errmsg(db)), rc);
            }
            // Only the pointer is dropped, since the statement belongs to the source, which may
            // reuse it in the call below.
            cursor.batch = nullptr;
        }
        if (!cursor.next)
            return SQLITE_OK;
        auto batch = (*cursor.next)();
        if (!batch)
            return failWith(cursor, batch.error().message, SQLITE_ERROR);
        if (!*batch) {
            cursor.next = nullptr;
            return SQLITE_OK;
        }
        cursor.batch = (*batch)->handle();
    }
}

// SQLite may filter one cursor repeatedly, so both pointers are set afresh. It also expects the
// first row to be ready on return, hence the advance.
int filterRows(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv)
{
    auto* cursor = static_cast<Cursor*>(base);
    cursor->batch = nullptr;
    cursor->next = argc == 1
        ? static_cast<const StreamedVerseRows::NextBatch*>(sqlite3_value_pointer(argv[0], kPointerType))
        : nullptr;
    return advance(*cursor);
}

int nextRow(sqlite3_vtab_cursor* cursor)
{
    return advance(*static_cast<Cursor*>(cursor));
}

int atEnd(sqlite3_vtab_cursor* cursor)
{
    return static_cast<Cursor*>(cursor)->batch ? 0 : 1;
}

int columnValue(sqlite3_vtab_cursor* base, sqlite3_context* context, int index)
{
    auto* cursor = static_cast<Cursor*>(base);
    if (index == id || index == text)
        sqlite3_result_value(context, sqlite3_column_value(cursor->batch, index));
    else
        sqlite3_result_null(context);
    return SQLITE_OK;
}

int rowId(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid)
{
    *rowid = sqlite3_column_int64(static_cast<Cursor*>(cursor)->batch, id);
    return SQLITE_OK;
}

// SQLite keeps a pointer to the module, so it needs static storage.
const sqlite3_module kModule = SqliteTableFunction::eponymousModule<Cursor>(
    connectTable, bestIndex, filterRows, nextRow, atEnd, columnValue, rowId);

} // namespace

Status StreamedVerseRows::registerOn(SqliteConnection& connection)
{
    return SqliteTableFunction::registerOn(connection, "streamed_verses", kModule);
}

void StreamedVerseRows::bind(SqliteStatement& statement, int index, const NextBatch& next)
{
    // The null destructor leaves ownership of the source with the caller.
    sqlite3_bind_pointer(statement.handle(), index, const_cast<NextBatch*>(&next), kPointerType, nullptr);
}
