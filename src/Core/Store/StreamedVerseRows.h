#pragma once

#include "Core/Support/Result.h"

#include <functional>

class SqliteConnection;
class SqliteStatement;

// Verse rows written while the statement that reads them runs, as a table-valued function:
//
//   INSERT INTO verse_fts(rowid, text) SELECT id, text FROM streamed_verses(?)
//
// Each time the rows of one batch are read, the bound source writes the next batch on the same connection and
// hands back a statement that reads its (rowid, text) rows, or nothing at the end. So FTS5 takes a whole version in
// one statement (one run of pending terms, no segment per batch) while the batches still arrive.
namespace StreamedVerseRows {

// Writes the next batch and returns the statement reading its rows back, or null once there is none. The statement
// stays the source's and is stepped to its end (or until the outer statement stops) before the next call.
using NextBatch = std::function<Result<SqliteStatement*>()>;

// Makes streamed_verses(...) known to the connection (again: registering replaces the earlier one).
Status registerOn(SqliteConnection& connection);
// Binds the source that streamed_verses(?) at that index reads; it must outlive the statement's run.
void bind(SqliteStatement& statement, int index, const NextBatch& next);

} // namespace StreamedVerseRows
