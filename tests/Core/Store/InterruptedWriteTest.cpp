#include "Core/Store/AppDatabase.h"

#include "Support/KilledWriter.h"
#include "Support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

// A process killed in the middle of a write leaves the file half written and a hot rollback journal beside it.

namespace {

QStringList filesBeside(const AppPaths& paths)
{
    return QDir(paths.root()).entryList({ QStringLiteral("library.sqlite*") }, QDir::Files, QDir::Name);
}

// A library with one committed version of 300 verses and a setting, closed again.
void writeCommittedLibrary(const AppPaths& paths)
{
    auto db = AppDatabase::open(paths);
    ASSERT_TRUE(db.ok()) << db.error().message.toStdString();
    ASSERT_TRUE((*db)
                    ->writer()
                    .write([](SqliteConnection& c) {
                        return c.exec(QStringLiteral(
                            "INSERT INTO version(id, title, abbrev, source) VALUES ('kept', 'Kept', 'KEPT', 'test');"
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
                            "INSERT INTO verse SELECT 'kept', 'GEN', 1 + i / 30, 1 + i % 30, 1 + i / 30, 1 + i % 30, "
                            "'committed ' || i FROM n;"));
                    })
                    .ok());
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
        ASSERT_FALSE(alone.ok() && (*alone)->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master")).ok());
    }

    auto db = AppDatabase::open(paths);
    ASSERT_TRUE(db.ok()) << db.error().message.toStdString();
    EXPECT_EQ(scalar(**db, "SELECT count(*) FROM verse WHERE versionId = 'kept'"), 300);
    EXPECT_EQ(scalar(**db, "SELECT count(*) FROM version WHERE id = 'lost'"), 0);
    EXPECT_EQ(scalar(**db, "SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'spilled'"), 0);
    EXPECT_EQ(scalar(**db, "SELECT count(*) FROM sqlite_master WHERE name = 'scratch'"), 0);
    EXPECT_EQ((*db)->setting<int>(QStringLiteral("probe")).value(), std::optional<int>(7));
    const auto health = (*db)->checkHealth().value();
    EXPECT_EQ(health.integrity, QStringLiteral("ok"));
    EXPECT_TRUE(health.ftsProblems.isEmpty()) << health.ftsProblems.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(filesBeside(paths).contains(QStringLiteral("library.sqlite-journal")));
}

TEST(InterruptedWrite, AnotherProgramsFileAndJournalAreLeftByteForByte)
{
    const struct
    {
        const char* name;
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
        ASSERT_TRUE(paths.ensureDirectories().ok());
        {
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
        const QStringList names { "library.sqlite", "library.sqlite-journal" };
        ASSERT_EQ(filesBeside(paths), names);
        std::vector<QByteArray> before;
        for (const QString& name : names)
            before.push_back(TestSupport::readFile(QDir(paths.root()).filePath(name)));

        auto db = AppDatabase::open(paths);
        ASSERT_FALSE(db.ok());
        EXPECT_EQ(db.error().message,
            paths.databaseFile()
                + QStringLiteral(" was made by another program and is not a Verdanth library. It was "
                                 "left unchanged."));
        ASSERT_EQ(filesBeside(paths), names);
        for (qsizetype i = 0; i < names.size(); ++i)
            EXPECT_EQ(TestSupport::readFile(QDir(paths.root()).filePath(names[i])), before[size_t(i)])
                << names[i].toStdString();
    }
}
