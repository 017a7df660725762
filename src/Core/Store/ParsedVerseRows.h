#pragma once

#include "Core/Support/Result.h"

class SqliteConnection;
class SqliteStatement;
struct ParsedVersion;

// The verses of a parsed version as a table-valued function, so that one statement inserts them all:
//
//   INSERT ... SELECT bookId, chapter, verse, nativeChapter, nativeVerse, text FROM parsed_verses(?)
//
// Tens of thousands of rows go in without a statement bound and stepped for each. Rows come in the parsed order
// (books, chapters, verses), each addressed by the verse's own canonical reference.
namespace ParsedVerseRows {

// Makes parsed_verses(...) known to the connection (again: registering replaces the earlier one).
Status registerOn(SqliteConnection& connection);
// Binds the version whose verses parsed_verses(?) at that index yields; it must outlive the statement's run.
void bind(SqliteStatement& statement, int index, const ParsedVersion& version);

} // namespace ParsedVerseRows
