#pragma once

#include "Core/Support/Result.h"

class SqliteConnection;
class SqliteStatement;
struct ParsedVersion;

// The verses of a parsed version as a table-valued function, so that one statement inserts them all:
//
//   INSERT ... SELECT bookId, chapter, verse, nativeChapter, nativeVerse, text FROM parsed_verses(?)
//
// FTS5 writes its pending index data out as a new segment at the end of every statement that changed it, so a
// Bible inserted in many statements leaves many small segments that must be merged again; in one statement the
// index is built in a few large segments, as a rebuild would. Rows come in the parsed order (books, chapters,
// verses), each addressed by the verse's own canonical reference.
namespace ParsedVerseRows {

// Makes parsed_verses(...) known to the connection (again: registering replaces the earlier one).
Status registerOn(SqliteConnection& connection);
// Binds the version whose verses parsed_verses(?) at that index yields; it must outlive the statement's run.
void bind(SqliteStatement& statement, int index, const ParsedVersion& version);

} // namespace ParsedVerseRows
