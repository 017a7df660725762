#pragma once

#include "Core/Support/Result.h"

#include <QString>

class AppDatabase;

// What a process killed in the middle of a write leaves behind, made for real rather than by hand: a child process
// opens the database in rollback-journal mode with a page cache of a few pages, runs the statements inside one
// transaction (so SQLite spills changed pages into the file after saving the originals in the journal), and ends
// with _exit before committing. The file is then half old and half new, with a hot journal beside it that SQLite
// plays back when the file is next opened for writing.
namespace KilledWriter {

// An import's save into a library (a new version with twenty thousand verses, indexed by the verse triggers) that
// also makes a table, so the half-written file's schema names pages it never got: read alone, it is malformed.
inline constexpr const char* kLibrarySave
    = "CREATE TABLE scratch(a);"
      "INSERT INTO version(id, title, abbrev, source) VALUES ('lost', 'Lost', 'LOST', 'test');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
      "INSERT INTO verse SELECT 'lost', 'EXO', 1 + i / 30, 1 + i % 30, 1 + i / 30, 1 + i % 30, "
      "'words spilled before the commit ' || i FROM n;";

// Fails the calling test when the child did not leave a journal.
void leaveHotJournal(const QString& databaseFile, const char* statements);

// Commits a version "kept" of `verses` verses into the library: the rows a killed save must leave standing.
Status commitVersion(AppDatabase& database, int verses);
// The committed version is whole and nothing of the killed library save is there.
void expectCommittedRows(AppDatabase& database, int verses);

} // namespace KilledWriter
