/*
 * Checks how a library database is created and upgraded, keeps its full-text tables current, and
 * turns away files that belong to something else. The tests work on real files in a temporary
 * directory: they open a root with AppDatabase::open, then write and query raw SQL through small
 * helpers that use the database's own writer. Foreign files are made with the plain SQLite API, so
 * the tested code has had no part in them. Later tests add threads, copied files and held locks to
 * see that opening still succeeds.
 */
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabasePool.h"
#include "Core/Store/LibrarySchema.h"

#include "ForeignLibrary.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Records a failed open as a test failure but cannot stop the caller. It returns null then, so
// callers assert on the result before using it.
std::shared_ptr<AppDatabase> openFresh(const AppPaths& paths)
{
    auto database = AppDatabase::open(paths);
    EXPECT_TRUE(database.ok()) << (database.ok() ? "" : database.error().message.toStdString());
    return database.ok() ? *database : nullptr;
}

// Lists the schema objects of one type. Names beginning with sqlite_ are left out because SQLite
// makes those itself, such as the automatic indexes behind primary keys. The side tables of the
// full-text tables stay in, so the table list is checked with contains() and not as a whole.
QStringList schemaNames(AppDatabase& db, const char* type)
{
    return db.writer()
        .read([&](SqliteConnection& c) {
            return c.textColumn(QStringLiteral("SELECT name FROM sqlite_master WHERE type = '%1' AND name NOT LIKE "
                                               "'sqlite_%' ORDER BY name")
                                    .arg(QLatin1String(type)));
        })
        .value();
}

// For queries that give one number. The result is unwrapped without a check, so sql has to be
// valid.
qint64 count(AppDatabase& db, const char* sql)
{
    return db.writer().read([&](SqliteConnection& c) { return c.scalar(QString::fromUtf8(sql)); }).value();
}

QStringList text(AppDatabase& db, const char* sql)
{
    return db.writer().read([&](SqliteConnection& c) { return c.textColumn(QString::fromUtf8(sql)); }).value();
}

// Runs statements separated by semicolons as one write, so a failure in one undoes those before
// it. It takes any DatabaseWriter, which lets the upgrade test use it on a bare pool.
Status exec(DatabaseWriter& writer, const char* sql)
{
    return writer.write([&](SqliteConnection& c) { return c.exec(QString::fromUtf8(sql)); });
}

} // namespace

TEST(AppDatabase, FreshRootHasWholeSchemaAndLedger)
{
    auto dir = TestSupport::makeTempDir();
    auto db = openFresh(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(db);
    const QStringList tables = schemaNames(*db, "table");
    for (const char* name : { "version", "version_book", "chapter", "verse", "verse_fts", "highlight", "verse_note",
             "favorite", "ask_session", "ask_exchange", "study", "study_ref", "asset", "study_asset", "notes_fts",
             "setting", "companion_section", "companion_ref" })
        EXPECT_TRUE(tables.contains(QLatin1String(name))) << name;
    for (const char* name : { "highlight_ref", "verse_note_ref", "study_ref_chapter", "companion_ref_book",
             "notes_fts_owner_key", "verse_by_version" })
        EXPECT_TRUE(schemaNames(*db, "index").contains(QLatin1String(name))) << name;
    // An exact count, unlike the table check, so a trigger added to or lost from the schema fails
    // here.
    EXPECT_EQ(schemaNames(*db, "trigger").size(), 3 + 9 + 2);
    EXPECT_TRUE(tables.contains(QStringLiteral("notes_fts_owner")));
    // Migrations are known by their full identifier, not by number: two of them begin with v4, and
    // both have to be in the ledger.
    EXPECT_EQ(db->writer().read([](SqliteConnection& c) { return DatabaseMigrator::appliedIdentifiers(c); }).value(),
        (QStringList { "v1", "v2-companions", "v3-ask-cost", "v4-notes-fts-owner", "v4-verse-by-version" }));
    const QStringList journal
        = db->writer()
              .read([](SqliteConnection& c) { return c.textColumn(QStringLiteral("PRAGMA journal_mode")); })
              .value();
    EXPECT_EQ(journal, QStringList { "wal" });
}

// Builds a library that has had only the first migration, puts rows in it, and then opens it the
// usual way, so the remaining migrations run over existing data.
TEST(AppDatabase, UpgradesAVersionOneDatabase)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    ASSERT_TRUE(paths.ensureDirectories().ok());
    {
        // The pool lives in this block alone, so it is gone before AppDatabase opens the file.
        auto pool = DatabasePool::open(paths.databaseFile()).value();
        ASSERT_TRUE(LibrarySchema::migrator().migrate(*pool, QStringLiteral("v1")).ok());
        // These rows name no kind, model or costUSD, so the values checked after the upgrade come
        // from the schema and not from here.
        ASSERT_TRUE(exec(*pool,
            "INSERT INTO version(id, title, abbrev, source) VALUES ('kjv', 'King James', 'KJV', 'file');"
            "INSERT INTO ask_session(id, createdAt, updatedAt) VALUES ('s', 'x', 'x');"
            "INSERT INTO ask_exchange(id, sessionId, idx, question, createdAt, status) VALUES ('e', 's', 0, 'q', 'x', "
            "'done')")
                        .ok());
    }
    auto db = openFresh(paths);
    ASSERT_TRUE(db);
    EXPECT_EQ(text(*db, "SELECT kind FROM version"), QStringList { "bible" });
    EXPECT_EQ(count(*db, "SELECT count(*) FROM ask_exchange WHERE model IS NULL AND costUSD IS NULL"), 1);
    EXPECT_TRUE(schemaNames(*db, "trigger").contains(QStringLiteral("companion_section_ai")));
    EXPECT_TRUE(schemaNames(*db, "index").contains(QStringLiteral("companion_ref_book")));
    EXPECT_EQ(db->writer().read([](SqliteConnection& c) { return DatabaseMigrator::appliedIdentifiers(c); }).value(),
        (QStringList { "v1", "v2-companions", "v3-ask-cost", "v4-notes-fts-owner", "v4-verse-by-version" }));
}

// Takes verses through insert, update and delete and searches the index after each step. The
// delete names the version row alone, so the verse rows go by cascade and their triggers have to
// fire for that too.
TEST(AppDatabase, VerseTriggersKeepFullTextInStepThroughCascades)
{
    auto dir = TestSupport::makeTempDir();
    auto db = openFresh(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(db);
    // The PSA verse has no version_book or chapter row. The cascade from version must reach it
    // without passing through those tables.
    ASSERT_TRUE(exec(db->writer(),
        "INSERT INTO version(id, title, abbrev, source) VALUES ('kjv', 'King James', 'KJV', 'file');"
        "INSERT INTO version_book VALUES ('kjv', 'JHN', 'John', 43, 21);"
        "INSERT INTO chapter VALUES ('kjv', 'JHN', 3, '<p>x</p>');"
        "INSERT INTO verse VALUES ('kjv', 'JHN', 3, 16, 3, 16, 'For God so loved the world');"
        "INSERT INTO verse VALUES ('kjv', 'PSA', 23, 1, 23, 1, 'The LORD is my shepherd');")
                    .ok());
    EXPECT_EQ(count(*db, "SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'shepherd'"), 1);
    // An update has to take the old words out as well as put the new ones in: shepherd drops from
    // 1 match to 0, and keeper gets 1.
    ASSERT_TRUE(exec(db->writer(), "UPDATE verse SET text = 'The Lord is my keeper' WHERE bookId = 'PSA'").ok());
    EXPECT_EQ(count(*db, "SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'shepherd'"), 0);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'keeper'"), 1);
    ASSERT_TRUE(exec(db->writer(), "DELETE FROM version WHERE id = 'kjv'").ok());
    // SQLite by default enforces foreign keys only on connections that switch them on. Rows left
    // here would mean the writer's connection had not.
    for (const char* table : { "version_book", "chapter", "verse" })
        EXPECT_EQ(
            count(*db, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)).toUtf8().constData()), 0)
            << table;
    // One word from each of the two verses, so a leftover of either would match.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'loved OR keeper'"), 0);
    EXPECT_TRUE(db->checkHealth().value().ftsProblems.isEmpty());
}

// Notes, favorites, studies and companion sections share one index, told apart by kind. The test
// writes to the source tables and never to notes_fts, so the rows found there are the work of
// triggers.
TEST(AppDatabase, NotesFullTextTriggers)
{
    auto dir = TestSupport::makeTempDir();
    auto db = openFresh(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(db);
    ASSERT_TRUE(exec(db->writer(),
        "INSERT INTO verse_note VALUES ('n1', 'JHN', 3, 16, 3, 16, 'first *note*', 'x', 'x');"
        "UPDATE verse_note SET markdown = 'edited note' WHERE id = 'n1';"
        "INSERT INTO favorite(id, bookId, chapter, label, sortOrder, createdAt) VALUES ('f1', 'PSA', 23, 'Shepherd', "
        "0, 'x');"
        "INSERT INTO study(id, title, question, answerMarkdown, userNotesMarkdown, tags, createdAt, updatedAt) "
        "VALUES ('s1', 'Grace', 'What is grace?', 'Answer', 'Mine', '[\"a\"]', 'x', 'x');"
        "INSERT INTO version(id, title, abbrev, source, kind) VALUES ('kjv-stories', 'Stories', 'ST', 'file', "
        "'companion');"
        "INSERT INTO companion_section(versionId, idx, title, html, plainText) VALUES ('kjv-stories', 3, 'Creation', "
        "'', 'In the beginning');")
                    .ok());
    // Joining with a null in SQL makes the whole text null, so this also shows that the favorite's
    // body and the note's title are empty strings. A story's refId joins version and index, as in
    // kjv-stories:3. A study's body is its question, answer, notes and raw tags, one below the
    // other.
    EXPECT_EQ(text(*db, "SELECT kind || '|' || refId || '|' || title || '|' || body FROM notes_fts ORDER BY kind"),
        (QStringList { "favorite|f1|Shepherd|", "note|n1||edited note", "story|kjv-stories:3|Creation|In the beginning",
            "study|s1|Grace|What is grace?\nAnswer\nMine\n[\"a\"]" }));

    // sortOrder does not touch the index; a null label becomes an empty title.
    ASSERT_TRUE(exec(db->writer(), "UPDATE favorite SET sortOrder = 5 WHERE id = 'f1'").ok());
    EXPECT_EQ(text(*db, "SELECT title FROM notes_fts WHERE kind = 'favorite'"), QStringList { "Shepherd" });
    ASSERT_TRUE(exec(db->writer(), "UPDATE favorite SET label = NULL WHERE id = 'f1'").ok());
    EXPECT_EQ(text(*db, "SELECT title FROM notes_fts WHERE kind = 'favorite'"), QStringList { "" });

    // The first three deletes hit their tables directly; the story goes by cascade from its
    // version row.
    ASSERT_TRUE(exec(db->writer(),
        "DELETE FROM verse_note; DELETE FROM favorite; DELETE FROM study; DELETE FROM version WHERE id = 'kjv-stories'")
                    .ok());
    EXPECT_EQ(count(*db, "SELECT count(*) FROM notes_fts"), 0);
}

TEST(AppDatabase, FailedWriteRollsBack)
{
    auto dir = TestSupport::makeTempDir();
    auto db = openFresh(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(db);
    // The insert succeeds, and only then does the function return a failure. write() has to take
    // that returned status as its signal to roll back, since no SQL error has occurred.
    const Status status = db->writer().write([](SqliteConnection& c) -> Status {
        if (auto s = c.exec(QStringLiteral("INSERT INTO setting VALUES ('a', '1')")); !s)
            return s;
        return fail(QStringLiteral("stop"));
    });
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(count(*db, "SELECT count(*) FROM setting"), 0);
}

TEST(AppDatabase, NotADatabaseIsReportedAndUnchanged)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    ASSERT_TRUE(paths.ensureDirectories().ok());
    // 23 bytes repeated 400 times make 9200, well past the 100 bytes of an SQLite header, so the
    // file is refused for its content and not for being short.
    const QByteArray garbage = QByteArray("this is not a database ").repeated(400);
    QFile file(paths.databaseFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    // Closed first so that buffered bytes reach the file before the database code reads it.
    file.close();
    auto db = AppDatabase::open(paths);
    ASSERT_FALSE(db.ok());
    EXPECT_FALSE(db.error().message.isEmpty());
    EXPECT_EQ(TestSupport::readFile(paths.databaseFile()), garbage);
}

TEST(AppDatabase, ConnectionsOpeningANewLibraryTogetherAllSucceed)
{
    // Switching a new file to WAL turns a read lock into a write lock, which SQLite does not wait for; each
    // round starts several openers on a new root at the same moment.
    constexpr int kRounds = 25;
    constexpr int kOpeners = 8;
    for (int round = 0; round < kRounds; ++round) {
        auto dir = TestSupport::makeTempDir();
        const AppPaths paths(dir->filePath(QStringLiteral("lib")));
        // Holds the threads back until all eight have arrived, so that their opens overlap instead
        // of running one after another.
        std::latch start(kOpeners);
        // Each thread writes to its own slot, so no lock is needed, and the slots are read after
        // the joins.
        std::vector<QString> errors(kOpeners);
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i) {
            // i is copied because the loop goes on changing it while the thread runs.
            openers.emplace_back([&, i] {
                start.arrive_and_wait();
                // Success alone is not enough: an opener that meets another one's half-done work
                // must still come back with a fully migrated library.
                auto db = AppDatabase::open(paths);
                if (!db)
                    errors[i] = db.error().message;
                else if (auto health = (*db)->checkHealth(); !health || !health->pendingMigrations.isEmpty())
                    errors[i] = QStringLiteral("not fully migrated");
            });
        }
        for (std::thread& opener : openers)
            opener.join();
        // Asserted only after the joins, because a failing ASSERT returns from the test, and
        // destroying a thread that is not joined ends the program.
        for (const QString& error : errors)
            ASSERT_EQ(error.toStdString(), "") << "round " << round;
    }
}

namespace {

// Writes a database the way another program would, with the given statements, and closes it.
void writeForeignDatabase(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    // Closing the last connection folds a write-ahead log into the file and removes the files
    // beside it, so even the case that turns on WAL leaves a single file.
    sqlite3_close(db);
}

// Like writeForeignDatabase, in write-ahead-log mode, closed as a program that was killed would leave it: the log
// not folded into the file, the -wal and -shm files still beside it.
void writeForeignDatabaseWithPendingLog(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // Switched on before the statements run, so that what they write goes to the log and the main
    // file shows no tables.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    // Has to come before the close, which would otherwise fold the log into the file and delete
    // it.
    ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

using ForeignLibrary::filesBeside;

} // namespace

TEST(AppDatabase, AnotherProgramsDatabaseIsRefusedAndLeftByteForByte)
{
    // Neither the name of the ledger table nor its shape is enough to pass. An identifier that is
    // not ours, or other tables beside an empty ledger, still marks the file as foreign.
    const struct
    {
        const char* name;
        const char* sql;
    } cases[] = {
        { "tables of its own",
            "CREATE TABLE note(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO note VALUES (1, 'x');" },
        { "a ledger of another shape",
            "CREATE TABLE schema_migrations(version TEXT PRIMARY KEY); INSERT INTO schema_migrations VALUES ('1');" },
        { "our ledger's shape with other migrations",
            "CREATE TABLE schema_migrations(identifier TEXT NOT NULL PRIMARY KEY);"
            "INSERT INTO schema_migrations VALUES ('create_users'); CREATE TABLE users(id);" },
        { "an empty ledger beside other tables",
            "CREATE TABLE schema_migrations(identifier TEXT NOT NULL PRIMARY KEY); CREATE TABLE users(id);" },
        { "a write-ahead log of its own",
            "PRAGMA journal_mode = WAL; CREATE TABLE note(id); INSERT INTO note VALUES (1);" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const AppPaths paths(dir->filePath(QStringLiteral("lib")));
        ASSERT_TRUE(paths.ensureDirectories().ok());
        writeForeignDatabase(paths.databaseFile(), c.sql);
        // Read after the foreign writer has closed, so a later difference can come only from the
        // opening attempts below.
        const QByteArray before = TestSupport::readFile(paths.databaseFile());
        // In the last case the log has been folded in, but the file is still marked as WAL. An
        // ordinary open would put -wal and -shm files beside it, and the check at the end would
        // catch any that stayed.
        ASSERT_EQ(filesBeside(paths), QStringList { "library.sqlite" });

        auto db = AppDatabase::open(paths);
        ASSERT_FALSE(db.ok());
        EXPECT_EQ(db.error().message,
            paths.databaseFile()
                + QStringLiteral(" was made by another program and is not a Verdanth library. It was "
                                 "left unchanged."));
        {
            // A backup copy checked over a single connection is refused the same way.
            auto queue = DatabaseQueue::open(paths.databaseFile());
            // Opening the queue works; the refusal comes from create(), so it does not depend on
            // how the connection was made.
            ASSERT_TRUE(queue.ok());
            EXPECT_FALSE(AppDatabase::create(*queue).ok());
        }

        // The queue is closed by now, so anything its closing wrote or left behind is part of the
        // comparison.
        EXPECT_EQ(TestSupport::readFile(paths.databaseFile()), before);
        EXPECT_EQ(filesBeside(paths), QStringList { "library.sqlite" });
    }
}

TEST(AppDatabase, EmptyFileBecomesALibrary)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    ASSERT_TRUE(paths.ensureDirectories().ok());
    QFile empty(paths.databaseFile());
    // Opening for writing creates a file of zero bytes, which SQLite takes as a database without
    // content, so the migrations can run on it.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    auto db = openFresh(paths);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->checkHealth().value().pendingMigrations.isEmpty());
}

TEST(AppDatabase, AnotherProgramsPendingWriteAheadLogIsLeftByteForByte)
{
    // In both cases the main file alone shows no tables, so telling it from a new library means
    // taking the log into account. The second log holds a ledger of the right shape without
    // entries, and the users table beside it gives it away.
    const struct
    {
        const char* name;
        const char* sql;
    } cases[] = {
        { "everything in the log",
            "CREATE TABLE note(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO note VALUES (1, 'x');" },
        { "our ledger's shape in the log",
            "CREATE TABLE schema_migrations(identifier TEXT NOT NULL PRIMARY KEY); CREATE TABLE users(id);" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const AppPaths paths(dir->filePath(QStringLiteral("lib")));
        ASSERT_TRUE(paths.ensureDirectories().ok());
        writeForeignDatabaseWithPendingLog(paths.databaseFile(), c.sql);
        ForeignLibrary::expectRefusedAndLeftAlone(
            paths, { "library.sqlite", "library.sqlite-shm", "library.sqlite-wal" });
    }
}

TEST(AppDatabase, OwnLibraryWhoseFirstRunWasCutShortStillOpens)
{
    // A copy of a new library taken while it is open: all of it is still in the write-ahead log.
    auto dir = TestSupport::makeTempDir();
    const AppPaths original(dir->filePath(QStringLiteral("original")));
    const AppPaths copy(dir->filePath(QStringLiteral("copy")));
    ASSERT_TRUE(copy.ensureDirectories().ok());
    {
        // The copy is made while the database is open, since closing its last connection would
        // normally fold the log into the file and delete it.
        auto db = openFresh(original);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->setSetting(QStringLiteral("probe"), QJsonValue(7)).ok());
        // The -shm file is not copied; SQLite rebuilds that index from the log when the copy is
        // opened.
        for (const char* suffix : { "", "-wal" })
            ASSERT_TRUE(QFile::copy(
                original.databaseFile() + QLatin1String(suffix), copy.databaseFile() + QLatin1String(suffix)));
    }
    // Makes sure the copy depends on its log; with an empty one the test would show nothing.
    ASSERT_GT(QFileInfo(copy.databaseFile() + QStringLiteral("-wal")).size(), 0);
    auto reopened = openFresh(copy);
    ASSERT_TRUE(reopened);
    // The value was set after the migrations, so finding 7 shows that the log was read beyond
    // them.
    EXPECT_EQ(reopened->setting<int>(QStringLiteral("probe")).value(), std::optional<int>(7));
    EXPECT_TRUE(reopened->checkHealth().value().pendingMigrations.isEmpty());
}

TEST(AppDatabase, OpensWhileAnotherConnectionKeepsCheckpointing)
{
    // The first look at the file takes no lock: pages that a checkpoint rewrites meanwhile must not make the
    // library unreadable or foreign.
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    auto db = openFresh(paths);
    ASSERT_TRUE(db);
    // One thread reads this while the other sets it, so a plain bool would be a data race.
    std::atomic_bool done = false;
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            // Each round grows and rewrites the schema's pages, then folds them into the file.
            (void)exec(db->writer(), "CREATE TABLE IF NOT EXISTS churn(a); DROP TABLE churn;");
            (void)db->setSetting(QStringLiteral("churn"), QJsonValue(QString(2000, QLatin1Char('x' + i % 2))));
            (void)exec(db->writer(), "PRAGMA wal_checkpoint(TRUNCATE)");
        }
    });
    // Errors are collected and not asserted on inside the loop, because leaving the test early
    // would destroy the running writer thread and end the program.
    QStringList errors;
    for (int i = 0; i < 100; ++i) {
        auto opened = AppDatabase::open(paths);
        if (!opened)
            errors << opened.error().message;
    }
    // Set before the join, or the writer's loop would never end and join() would never return.
    done = true;
    writer.join();
    EXPECT_EQ(errors.join(QLatin1Char('\n')).toStdString(), "");
}

// Another connection holding the write lock for as long as it likes: a library with nothing to migrate still opens
// (it is only read), and the full-text checks, which need that lock, say they were not run instead of reporting
// damage.
TEST(AppDatabase, HeldWriteLockStopsNeitherOpeningNorPassesForDamage)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("data")));
    // Creates and migrates the library, then closes it at once, as nothing keeps the returned
    // pointer.
    ASSERT_TRUE(openFresh(paths));
    auto holder = SqliteConnection::open(paths.databaseFile());
    ASSERT_TRUE(holder.ok());
    // BEGIN IMMEDIATE takes the write lock right away. A plain BEGIN would put that off until the
    // first write, and nothing would be locked.
    ASSERT_TRUE((*holder)->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());

    auto reopened = AppDatabase::open(paths);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message.toStdString();
    const auto health = (*reopened)->checkHealth(300);
    ASSERT_TRUE(health.ok()) << health.error().message.toStdString();
    EXPECT_TRUE(health->pendingMigrations.isEmpty());
    // The integrity check only reads, so it gives its answer in spite of the lock.
    EXPECT_EQ(health->integrity, QStringLiteral("ok"));
    EXPECT_EQ(health->ftsProblems, QStringList());
    EXPECT_EQ(health->ftsBusy, QStringList({ "verse_fts", "notes_fts" }));

    // Once the lock is gone, the same database object has to run the checks it skipped: busy
    // describes one call and is not remembered.
    ASSERT_TRUE((*holder)->exec(QStringLiteral("COMMIT")).ok());
    const auto free = (*reopened)->checkHealth(300);
    ASSERT_TRUE(free.ok());
    EXPECT_EQ(free->ftsBusy, QStringList());
    EXPECT_EQ(free->ftsProblems, QStringList());
}
