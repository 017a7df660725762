/*
 * Runs SQL against throwaway libraries and checks that the notes_fts search index follows the
 * tables it draws on: verse notes, Studies, favorites and companion stories. The first test fills
 * a library migrated only part of the way, snapshots its index, reopens it through AppDatabase and
 * compares, then edits and deletes source rows and reads the index again. The second test measures
 * the cost of one write on a small and then on a large library. Helpers join columns with '|', so
 * that one list comparison covers several columns at once.
 */
#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabasePool.h"
#include "Core/Store/LibrarySchema.h"
#include "Core/Store/SearchRepository.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// All statements in sql run inside one write call, so a test sees the index after the whole batch
// and not between its statements.
Status exec(DatabaseWriter& writer, const QString& sql)
{
    return writer.write([&](SqliteConnection& c) { return c.exec(sql); });
}

// The SQL must yield a single text column, which is why the queries join their columns with '|'.
// In SQLite a NULL anywhere in such a chain makes the whole string NULL, so a favorite without a
// label has to be indexed with an empty title to appear as 'favorite|same||'.
QStringList rows(DatabaseWriter& writer, const char* sql)
{
    return writer.read([&](SqliteConnection& c) { return c.textColumn(QString::fromUtf8(sql)); }).value();
}

// Every notes_fts row with its rowid, in rowid order.
QStringList notesIndex(DatabaseWriter& writer)
{
    return rows(writer,
        "SELECT rowid || '|' || kind || '|' || refId || '|' || title || '|' || body FROM notes_fts ORDER BY rowid");
}

// Searches through the repository and not through SQL, so the snippet is covered too. A failed
// search returns an empty list, just like a search without hits, but by then the EXPECT has marked
// the test as failed.
QStringList hitsFor(const std::shared_ptr<AppDatabase>& db, const QString& text)
{
    auto hits = SearchRepository(db, Canon::shared()).searchNotes(text, std::nullopt, false, 200);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().message.toStdString());
    QStringList out;
    if (!hits)
        return out;
    for (const NoteHit& hit : *hits)
        out << hit.kind + QLatin1Char('|') + hit.refId + QLatin1Char('|') + hit.title + QLatin1Char('|') + hit.snippet;
    return out;
}

// A note, a Study and a favorite sharing one id, another of each, and two stories: what a library of the
// three first migrations holds.
const char* const kContent
    = "INSERT INTO verse_note VALUES ('same', 'JHN', 3, 16, 3, 16, 'grace upon grace', 'x', 'x');"
      "INSERT INTO verse_note VALUES ('n2', 'ROM', 5, 1, 5, 2, 'peace with God', 'x', 'x');"
      "INSERT INTO study(id, title, question, answerMarkdown, userNotesMarkdown, tags, createdAt, updatedAt) "
      "VALUES ('same', 'Grace', 'What is grace?', 'Unmerited favour', '', '[\"grace\"]', 'x', 'x');"
      "INSERT INTO study(id, title, question, answerMarkdown, userNotesMarkdown, tags, createdAt, updatedAt) "
      "VALUES ('s2', 'Law', 'What is the law for?', 'A tutor', 'mine', '[]', 'x', 'x');"
      "INSERT INTO favorite(id, bookId, chapter, label, sortOrder, createdAt) VALUES ('same', 'EPH', 2, 'Saved by "
      "grace', 0, 'x');"
      "INSERT INTO favorite(id, bookId, chapter, label, sortOrder, createdAt) VALUES ('f2', 'PSA', 23, NULL, 1, 'x');"
      "INSERT INTO version(id, title, abbrev, source, kind) VALUES ('obs', 'Stories', 'OBS', 'file', 'companion');"
      "INSERT INTO companion_section(versionId, idx, title, html, plainText) VALUES ('obs', 1, 'Creation', '', "
      "'In the beginning was grace');"
      "INSERT INTO companion_section(versionId, idx, title, html, plainText) VALUES ('obs', 2, 'The Flood', '', "
      "'Noah found grace');"
      // A hole in each source table, so that VACUUM renumbers their rowids.
      "DELETE FROM verse_note WHERE id = 'n2'; DELETE FROM study WHERE id = 's2'; DELETE FROM favorite WHERE id = "
      "'f2';"
      "INSERT INTO verse_note VALUES ('n3', 'ROM', 5, 1, 5, 2, 'peace with God', 'x', 'x');"
      "INSERT INTO study(id, title, question, answerMarkdown, userNotesMarkdown, tags, createdAt, updatedAt) "
      "VALUES ('s3', 'Law', 'What is the law for?', 'A tutor to grace', 'mine', '[]', 'x', 'x');"
      "INSERT INTO favorite(id, bookId, chapter, label, sortOrder, createdAt) VALUES ('f3', 'PSA', 23, NULL, 1, 'x');";

} // namespace

TEST(NotesIndex, AnOlderLibraryMigratesWithItsSearchRowsAndKeepsThemInStep)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    ASSERT_TRUE(paths.ensureDirectories().ok());
    QStringList before;
    {
        auto pool = DatabasePool::open(paths.databaseFile()).value();
        // Stops at the named migration, so the rows go in under the older schema and the remaining
        // migrations later run over a filled library.
        ASSERT_TRUE(LibrarySchema::migrator().migrate(*pool, QStringLiteral("v3-ask-cost")).ok());
        ASSERT_TRUE(exec(*pool, QString::fromUtf8(kContent)).ok());
        before = notesIndex(*pool);
    }
    // Eight inserts, three deletes and three more inserts leave eight rows: two notes, two
    // Studies, two favorites and two stories.
    ASSERT_EQ(before.size(), 8);
    // Sorting by rank makes the order of the hits part of the comparison. FTS5 ranks by bm25
    // unless told otherwise, and that depends on term counts across the index, so a stray row
    // could shift the order.
    const char* const ranked = "SELECT kind || '|' || refId || '|' || title FROM notes_fts WHERE notes_fts MATCH "
                               "'grace' ORDER BY rank";
    // The hits as the older library gives them, read on a connection that does not migrate.
    const QStringList rankedBefore = rows(*DatabaseQueue::open(paths.databaseFile()).value(), ranked);
    // Six of the eight rows contain the word: the note, Study and favorite named 'same', Study s3
    // and both stories. Note n3 and the unlabelled favorite f3 do not.
    ASSERT_EQ(rankedBefore.size(), 6);

    auto opened = AppDatabase::open(paths);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    std::shared_ptr<AppDatabase> db = *opened;
    DatabaseWriter& writer = db->writer();
    // Rowids are part of the compared text, so an index rebuilt with equal content under other
    // rowids would fail here.
    EXPECT_EQ(notesIndex(writer), before);
    EXPECT_EQ(rows(writer, ranked), rankedBefore);
    EXPECT_EQ(hitsFor(db, QStringLiteral("grace")).size(), 6);
    // The indexed body joins question, answer, user notes and tags with line breaks, which the
    // snippet shows as spaces. Control characters 1 and 2 enclose the matched word.
    EXPECT_EQ(hitsFor(db, QStringLiteral("tutor")),
        QStringList { QStringLiteral("study|s3|Law|What is the law for? A \u0001tutor\u0002 to grace mine []") });

    // Renumbers the source tables' implicit rowids; the index must not depend on them.
    ASSERT_TRUE(writer.writeWithoutTransaction([](SqliteConnection& c) { return c.exec(QStringLiteral("VACUUM")); }));

    // Each write reaches exactly its own row, also where a note, a Study and a favorite share an id.
    ASSERT_TRUE(exec(writer,
        QStringLiteral("UPDATE verse_note SET markdown = 'edited note' WHERE id = 'same';"
                       "UPDATE study SET title = 'Grace Alone', answerMarkdown = 'Gift' WHERE id = 'same';"
                       "UPDATE favorite SET label = NULL WHERE id = 'same';"
                       "DELETE FROM companion_section WHERE idx = 1;"
                       "DELETE FROM verse_note WHERE id = 'n3'; DELETE FROM study WHERE id = 's3';"
                       "DELETE FROM favorite WHERE id = 'f3';"
                       "INSERT INTO verse_note VALUES ('n4', 'GEN', 1, 1, 1, 1, 'new note', 'x', 'x');"
                       "INSERT INTO study(id, title, question, answerMarkdown, createdAt, updatedAt) VALUES "
                       "('same2', 'New', 'Q', 'A', 'x', 'x');"
                       "INSERT INTO favorite(id, bookId, chapter, label, createdAt) VALUES ('f4', 'GEN', 1, 'Start', "
                       "'x');"))
                    .ok());
    // Eight rows lose a story, a note, a Study and a favorite and gain three new entries, which
    // makes seven. Sorting by kind and refId keeps the expectation independent of the rowids given
    // to the new rows. Study same2 was inserted without notes or tags, hence the empty line and
    // the '[]' in its body.
    EXPECT_EQ(rows(writer,
                  "SELECT kind || '|' || refId || '|' || title || '|' || body FROM notes_fts ORDER BY kind, "
                  "refId"),
        (QStringList { "favorite|f4|Start|", "favorite|same||", "note|n4||new note", "note|same||edited note",
            "story|obs:2|The Flood|Noah found grace", "study|same|Grace Alone|What is grace?\nGift\n\n[\"grace\"]",
            "study|same2|New|Q\nA\n\n[]" }));
    // One owner row per index row, naming it, with no rowid shared between kinds.
    EXPECT_EQ(rows(writer,
                  "SELECT count(*) FROM notes_fts f JOIN notes_fts_owner o ON o.id = f.rowid AND o.kind = f.kind AND "
                  "o.refId = f.refId"),
        QStringList { "7" });
    // The join above counts matching pairs only, so an owner row left behind by a deleted entry
    // would escape it. This plain count catches it.
    EXPECT_EQ(rows(writer, "SELECT count(*) FROM notes_fts_owner"), QStringList { "7" });
    // Study s3 was the only row with this word, so a hit would mean that its terms outlived the
    // delete.
    EXPECT_EQ(hitsFor(db, QStringLiteral("tutor")), QStringList());
    EXPECT_TRUE(db->checkHealth().value().ftsProblems.isEmpty());

    // The stories are not deleted by name: removing their version has to take its sections and
    // their index rows along.
    ASSERT_TRUE(exec(writer,
        QStringLiteral("DELETE FROM version WHERE id = 'obs'; DELETE FROM verse_note;"
                       "DELETE FROM study; DELETE FROM favorite;"))
                    .ok());
    EXPECT_EQ(rows(writer, "SELECT count(*) FROM notes_fts"), QStringList { "0" });
    EXPECT_EQ(rows(writer, "SELECT count(*) FROM notes_fts_owner"), QStringList { "0" });
}

// A Study's save touched every row of the notes index, so saving slowed down as Studies and notes piled up. The
// work of one update, counted in SQLite's virtual machine steps, must not grow with the index.
TEST(NotesIndex, AWriteFindsItsRowWithoutReadingTheOthers)
{
    auto dir = TestSupport::makeTempDir();
    auto db = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib")))).value();
    // The statement is freshly prepared, so its step counter starts at zero and holds just this
    // run. SQLite runs triggers in the virtual machine of the statement that fires them, so their
    // steps count as well. The counter must be read while the statement is still alive.
    auto stepsOfOneWrite = [&](const char* sql) {
        return db->writer()
            .write([&](SqliteConnection& c) -> Result<int> {
                auto statement = c.prepare(QString::fromUtf8(sql));
                if (!statement)
                    return fail(statement.error());
                if (Status run = statement->run(); !run)
                    return fail(run.error());
                return sqlite3_stmt_status(statement->handle(), SQLITE_STMTSTATUS_VM_STEP, 0);
            })
            .value();
    };
    // Both ends are included: (1, 10) adds Studies S1 to S10 and notes N1 to N10. The temporary
    // table feeds both inserts and is dropped at the end so that the next call can create it
    // again. A failed ASSERT leaves only this lambda, not the test.
    auto addStudies = [&](int from, int to) {
        ASSERT_TRUE(exec(db->writer(),
            QStringLiteral("CREATE TEMP TABLE n AS WITH RECURSIVE r(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM r "
                           "WHERE i < %2) SELECT i FROM r;"
                           "INSERT INTO study(id, title, question, answerMarkdown, createdAt, updatedAt) "
                           "SELECT 'S' || i, 'Study ' || i, 'Why?', 'Because of grace', 'x', 'x' FROM n;"
                           "INSERT INTO verse_note SELECT 'N' || i, 'GEN', 1, 1, 1, 1, 'note ' || i, 'x', 'x' "
                           "FROM n; DROP TABLE n;")
                .arg(from)
                .arg(to))
                        .ok());
    };
    // Appending changes the text on each run and keeps the row, so the same statement can be
    // measured before and after the library grows.
    const char* const update = "UPDATE study SET answerMarkdown = answerMarkdown || ' again' WHERE id = 'S1'";
    // A delete finds its row only once. N2 is gone after the first measurement, so the second one
    // removes N3.
    const char* const remove = "DELETE FROM verse_note WHERE id = 'N2'";
    addStudies(1, 10);
    const int smallUpdate = stepsOfOneWrite(update);
    const int smallDelete = stepsOfOneWrite(remove);
    addStudies(11, 1000);
    // The index has grown from about 20 rows to about 2000. A scan takes at least one step per row
    // and would exceed the margin of 200, which leaves room for small differences unrelated to
    // size.
    EXPECT_LT(stepsOfOneWrite(update), smallUpdate + 200) << "from " << smallUpdate;
    EXPECT_LT(stepsOfOneWrite("DELETE FROM verse_note WHERE id = 'N3'"), smallDelete + 200) << "from " << smallDelete;
}
