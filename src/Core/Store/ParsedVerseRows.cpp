/*
 * Presents a parsed version to SQL as the rows of parsed_verses. bind() passes the version's
 * address as a typed pointer, filterRows() flattens its books and chapters into a list of verse
 * pointers, and the cursor walks that list while columnValue() reads from it. The verses are not
 * copied into the cursor, so the version must stay alive and unchanged during the scan.
 */
#include "Core/Store/ParsedVerseRows.h"

#include "Core/Scripture/ParsedVersion.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/SqliteTableFunction.h"

#include <QByteArray>

#include <sqlite3.h>

#include <vector>

namespace {

// SQLite hands the pointer back only if the type string given at binding matches the one asked
// for, so both ends use this constant.
constexpr const char* kPointerType = "verdanth.ParsedVersion";

// SQLite asks for columns by position, so this order must match the CREATE TABLE below: text is 5,
// the hidden argument source is 6.
enum Column { bookId, chapter, verse, nativeChapter, nativeVerse, text, source };

struct Cursor : sqlite3_vtab_cursor
{
    std::vector<const ParsedVerse*> rows;
    size_t at = 0;
    // The text of the current row's columns in UTF-8, converted as binding a QString converts it.
    QByteArray utf8;
};

int connectTable(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**)
{
    return SqliteTableFunction::connect(db,
        "CREATE TABLE x(bookId TEXT, chapter INTEGER, verse INTEGER, nativeChapter INTEGER, nativeVerse INTEGER, "
        "text TEXT, source HIDDEN)",
        table);
}

// Only a scan given its source: parsed_verses(?) with the version bound.
int bestIndex(sqlite3_vtab*, sqlite3_index_info* info)
{
    return SqliteTableFunction::bestIndexOnSource(info, source);
}

int filterRows(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv)
{
    auto* cursor = static_cast<Cursor*>(base);
    // SQLite may filter the same cursor again, so the earlier scan's rows are dropped first.
    cursor->rows.clear();
    cursor->at = 0;
    // An argument not bound through bind() gives null here, and the table is then empty rather
    // than an error.
    const auto* version
        = argc == 1 ? static_cast<const ParsedVersion*>(sqlite3_value_pointer(argv[0], kPointerType)) : nullptr;
    if (!version)
        return SQLITE_OK;
    for (const ParsedBook& book : version->books) {
        for (const ParsedChapter& chapter : book.chapters) {
            for (const ParsedVerse& verse : chapter.verses)
                cursor->rows.push_back(&verse);
        }
    }
    return SQLITE_OK;
}

int nextRow(sqlite3_vtab_cursor* cursor)
{
    ++static_cast<Cursor*>(cursor)->at;
    return SQLITE_OK;
}

int atEnd(sqlite3_vtab_cursor* cursor)
{
    const auto* c = static_cast<Cursor*>(cursor);
    return c->at >= c->rows.size() ? 1 : 0;
}

void resultText(sqlite3_context* context, Cursor& cursor, const QString& value)
{
    cursor.utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the next text column can reuse the buffer.
    sqlite3_result_text(context, cursor.utf8.constData(), int(cursor.utf8.size()), SQLITE_TRANSIENT);
}

int columnValue(sqlite3_vtab_cursor* base, sqlite3_context* context, int index)
{
    auto* cursor = static_cast<Cursor*>(base);
    const ParsedVerse& row = *cursor->rows[cursor->at];
    switch (index) {
    case bookId:
        resultText(context, *cursor, row.ref.bookId);
        break;
    case chapter:
        sqlite3_result_int64(context, row.ref.chapter);
        break;
    case verse:
        sqlite3_result_int64(context, row.ref.verse);
        break;
    case nativeChapter:
        sqlite3_result_int64(context, row.nativeChapter);
        break;
    case nativeVerse:
        sqlite3_result_int64(context, row.nativeVerse);
        break;
    case text:
        resultText(context, *cursor, row.text);
        break;
    default:
        sqlite3_result_null(context);
        break;
    }
    return SQLITE_OK;
}

int rowId(sqlite3_vtab_cursor* cursor, sqlite3_int64* id)
{
    *id = sqlite3_int64(static_cast<Cursor*>(cursor)->at);
    return SQLITE_OK;
}

const sqlite3_module kModule = SqliteTableFunction::eponymousModule<Cursor>(
    connectTable, bestIndex, filterRows, nextRow, atEnd, columnValue, rowId);

} // namespace

Status ParsedVerseRows::registerOn(SqliteConnection& connection)
{
    return SqliteTableFunction::registerOn(connection, "parsed_verses", kModule);
}

void ParsedVerseRows::bind(SqliteStatement& statement, int index, const ParsedVersion& version)
{
    // With no destructor given, SQLite never frees the version; ownership stays with the caller.
    sqlite3_bind_pointer(statement.handle(), index, const_cast<ParsedVersion*>(&version), kPointerType, nullptr);
}
