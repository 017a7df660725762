/*
 * Checks how opening a library treats a write that was cut off. Each test commits a known state
 * and closes it, lets KilledWriter leave a hot journal beside the file, and then opens the path
 * through AppDatabase. The app's own library must come back with its last committed rows and a
 * sound search index, while another program's database must be refused with both its files
 * unchanged.
 */
#include "Core/Store/AppDatabase.h"

#include "ForeignLibrary.h"
#include "Support/KilledWriter.h"
#include "Support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

// A process killed in the middle of a write leaves the file half written and a hot rollback journal beside it.

namespace {

using ForeignLibrary::filesBeside;

// A library with one committed version of 300 verses and a setting, closed again.
void writeCommittedLibrary(const AppPaths& paths)
{
    auto db = AppDatabase::open(paths);
    ASSERT_TRUE(db.ok()) << db.error().message.toStdString();
    ASSERT_TRUE(KilledWriter::commitVersion(**db, 300).ok());
    ASSERT_TRUE((*db)->setSetting(QStringLiteral("probe"), QJsonValue(7)).ok());
}

qint64 scalar(AppDatabase& db, const char* sql)
{
    return db.writer().read([&](SqliteConnection& c) { return c.scalar(QString::fromUtf8(sql)); }).value();
}

} // namespace

TEST(InterruptedWrite, OwnLibraryOpensWithItsLastCommittedRows)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    writeCommittedLibrary(paths);
    KilledWriter::leaveHotJournal(paths.databaseFile(), KilledWriter::kLibrarySave);
    {
        // The fault is really there: the file without its journal is not a readable database.
        auto alone = SqliteConnection::open(paths.databaseFile(), SqliteConnection::Mode::Immutable);
        // SQLite may open a damaged file and fail only when it first reads it, so either a failed
        // open or a failed query counts as proof.
        ASSERT_FALSE(alone.ok() && (*alone)->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master")).ok());
    }

    auto db = AppDatabase::open(paths);
    ASSERT_TRUE(db.ok()) << db.error().message.toStdString();
    KilledWriter::expectCommittedRows(**db, 300);
    EXPECT_EQ(scalar(**db, "SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'spilled'"), 0);
    EXPECT_EQ((*db)->setting<int>(QStringLiteral("probe")).value(), std::optional<int>(7));
    const auto health = (*db)->checkHealth().value();
    EXPECT_EQ(health.integrity, QStringLiteral("ok"));
    EXPECT_TRUE(health.ftsProblems.isEmpty()) << health.ftsProblems.join(QLatin1Char('\n')).toStdString();
    // A completed rollback removes its journal, so one still present would mean that recovery had
    // not finished.
    EXPECT_FALSE(filesBeside(paths).contains(QStringLiteral("library.sqlite-journal")));
}

TEST(InterruptedWrite, AnotherProgramsFileAndJournalAreLeftByteForByte)
{
    const struct
    {
        const char* name;
        // Run over the 1000 committed notes; i goes from 0 to 19999, so it adds 20000 rows, far
        // more than the file held.
        const char* killedWrite;
    } cases[] = {
        { "a write of its own",
            "CREATE TABLE other(a); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < 19999) INSERT INTO note(text) SELECT 'spilled ' || i FROM n;" },
        // Half written, the file may show our ledger; only its committed state counts.
        { "a write that makes our ledger",
            "CREATE TABLE schema_migrations(identifier TEXT NOT NULL PRIMARY KEY);"
            "INSERT INTO schema_migrations VALUES ('v1');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
            "INSERT INTO note(text) SELECT 'spilled ' || i FROM n;" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const AppPaths paths(dir->filePath(QStringLiteral("lib")));
        // The file is opened directly below, not through AppDatabase, so its directory has to
        // exist first.
        ASSERT_TRUE(paths.ensureDirectories().ok());
        {
            // The inner scope closes this connection before the killed write starts, so the notes
            // are committed and no other connection has the file open.
            auto made = SqliteConnection::open(paths.databaseFile());
            ASSERT_TRUE(made.ok());
            ASSERT_TRUE((*made)
                            ->exec(QStringLiteral(
                                "CREATE TABLE note(id INTEGER PRIMARY KEY, text TEXT);"
                                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                                "INSERT INTO note(text) SELECT 'committed ' || i FROM n;"))
                            .ok());
        }
        KilledWriter::leaveHotJournal(paths.databaseFile(), c.killedWrite);
        // The names must be in sorted order to equal the directory listing. Since the helper
        // checks the listing before the open too, this also proves that the killed write left a
        // journal.
        ForeignLibrary::expectRefusedAndLeftAlone(paths, { "library.sqlite", "library.sqlite-journal" });
    }
}
