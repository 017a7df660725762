// The whole KJV imported into a library: the verse rows and the full-text index are pinned to digests, so a change
// to how the save writes them cannot alter a byte of what users read or what their searches find.
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

const Canon& canon()
{
    static const Canon loaded = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return loaded;
}

QString kjvFile()
{
    return TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
}

// SHA-256 over the first column of every row, one line each.
std::string digest(SqliteConnection& connection, const QString& sql)
{
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement.ok()) << statement.error().message.toStdString();
    if (!statement)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const Status read = statement->forEachRow([&]() -> Status {
        hash.addData(statement->blob(0));
        hash.addData("\n");
        return {};
    });
    EXPECT_TRUE(read.ok()) << read.error().message.toStdString();
    return hash.result().toHex().toStdString();
}

// Every verse row with its rowid (the verse's id in the full-text index), each value as an SQL literal so that its
// type counts too.
std::string verseDigest(SqliteConnection& connection)
{
    return digest(connection,
        QStringLiteral("SELECT quote(rowid) || ',' || quote(versionId) || ',' || quote(bookId) || ',' || "
                       "quote(chapter) || ',' || quote(verse) || ',' || quote(nativeChapter) || ',' || "
                       "quote(nativeVerse) || ',' || quote(text) FROM verse ORDER BY rowid"));
}

// Every token the index holds: its term, the verse's rowid and its position, i.e. all that a search can find.
std::string indexDigest(SqliteConnection& connection, const QString& schema, const QString& table)
{
    const QString vocabulary = QStringLiteral("temp.vocabulary_") + table;
    if (auto made = connection.exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS ") + vocabulary
            + QStringLiteral(" USING fts5vocab(") + schema + QStringLiteral(", ") + table
            + QStringLiteral(", 'instance')"));
        !made) {
        ADD_FAILURE() << made.error().message.toStdString();
        return {};
    }
    return digest(connection,
        QStringLiteral("SELECT term || ',' || doc || ',' || \"offset\" FROM ") + vocabulary
            + QStringLiteral(" ORDER BY term, doc, \"offset\""));
}

// The index a rebuild from the verse rows as they are now would give.
std::string rebuiltIndexDigest(SqliteConnection& connection)
{
    for (const char* sql : { "DROP TABLE IF EXISTS temp.verse_copy", "DROP TABLE IF EXISTS temp.verse_check",
             "DROP TABLE IF EXISTS temp.vocabulary_verse_check",
             "CREATE TABLE temp.verse_copy AS SELECT rowid AS id, text FROM main.verse",
             "CREATE VIRTUAL TABLE temp.verse_check USING fts5(text, content='verse_copy', content_rowid='id', "
             "tokenize='unicode61 remove_diacritics 2')",
             "INSERT INTO temp.verse_check(verse_check) VALUES ('rebuild')" }) {
        if (auto done = connection.exec(QString::fromLatin1(sql)); !done) {
            ADD_FAILURE() << sql << ": " << done.error().message.toStdString();
            return {};
        }
    }
    return indexDigest(connection, QStringLiteral("temp"), QStringLiteral("verse_check"));
}

class KjvImport : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        m_paths = AppPaths(m_dir->filePath(QStringLiteral("lib")));
        auto database = AppDatabase::open(m_paths);
        ASSERT_TRUE(database.ok()) << database.error().message.toStdString();
        m_database = *database;
        // As the headless import saves: the rows go into the file under a rollback journal.
        m_database->writer().allowDirectBulkWrites(true);
    }

    EPUBImporter importer() const { return EPUBImporter(m_database, m_paths, canon(), TestSupport::resourcesDir()); }

    // A connection of its own, so that the temporary tables of the checks stay out of the library's pool.
    std::unique_ptr<SqliteConnection> inspect() const
    {
        auto connection = SqliteConnection::open(m_paths.databaseFile());
        EXPECT_TRUE(connection.ok());
        return connection ? std::move(connection).value() : nullptr;
    }

    // Turns `cancel` true from inside the save, once the verse with that rowid has been inserted.
    void cancelAtVerse(std::atomic_bool& cancel, qint64 rowid) const
    {
        const Status armed = m_database->writer().writeWithoutTransaction([&](SqliteConnection& c) -> Status {
            sqlite3_create_function_v2(
                c.handle(), "cancel_import", 0, SQLITE_UTF8, &cancel,
                [](sqlite3_context* context, int, sqlite3_value**) {
                    static_cast<std::atomic_bool*>(sqlite3_user_data(context))->store(true);
                },
                nullptr, nullptr, nullptr);
            return c.exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.cancel_midway; "
                                         "CREATE TEMP TRIGGER cancel_midway AFTER INSERT ON main.verse WHEN new.rowid "
                                         "= %1 BEGIN SELECT cancel_import(); END")
                              .arg(rowid));
        });
        ASSERT_TRUE(armed.ok()) << armed.error().message.toStdString();
    }

    qint64 count(const QString& sql) const
    {
        return m_database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); }).value();
    }

    qint64 searchCount(const QString& expression) const
    {
        return ScriptureRepository(m_database).searchCount(QStringLiteral("eng-kjv"), expression).value();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    AppPaths m_paths { QStringLiteral("/nonexistent") };
    std::shared_ptr<AppDatabase> m_database;
};

TEST_F(KjvImport, StoresTheSameRowsAndIndexAsEver)
{
    auto imported = importer().importEPUB(kjvFile(), {});
    ASSERT_TRUE(imported.ok()) << imported.error().message.toStdString();
    ASSERT_EQ(imported->version.id, QStringLiteral("eng-kjv"));

    auto connection = inspect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->scalar(QStringLiteral("SELECT count(*) FROM verse")).value(), 36822);
    EXPECT_EQ(verseDigest(*connection), "1eccd6b233af1183b394b457f51ca0b8b7e2d8a69b3fee8057e3c9b259b157bd");
    const std::string index = indexDigest(*connection, QStringLiteral("main"), QStringLiteral("verse_fts"));
    EXPECT_EQ(index, "bd05b6795ac05719c202d3b68fcedfa0334af319a5572652a75f35eedf83d683");
    EXPECT_EQ(index, rebuiltIndexDigest(*connection));

    const std::pair<const char*, qint64> searches[]
        = { { "lamb", 102 }, { "beginn*", 174 }, { "\"and the\"", 5510 }, { "jesus AND wept", 3 }, { "lord*", 7487 } };
    for (const auto& [expression, expected] : searches)
        EXPECT_EQ(searchCount(QString::fromUtf8(expression)), expected) << expression;
}

// A cancel that comes while the verses are being written stops the save there: a new version leaves no row, no
// index entry and no stored copy, and a re-import leaves the installed version as it was.
TEST_F(KjvImport, CancelWhileSavingLeavesNothing)
{
    std::atomic_bool cancel = false;
    cancelAtVerse(cancel, 1000);
    auto cancelled = importer().importEPUB(kjvFile(), {}, {}, &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message, QStringLiteral("The import was cancelled."));
    for (const char* table : { "version", "version_book", "chapter", "verse", "verse_fts" })
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)), 0) << table;
    EXPECT_EQ(searchCount(QStringLiteral("lamb")), 0);
    EXPECT_TRUE(QDir(m_paths.epubsDir()).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot));

    auto installed = importer().importEPUB(kjvFile(), {});
    ASSERT_TRUE(installed.ok()) << installed.error().message.toStdString();
    cancel = false;
    cancelAtVerse(cancel, 1000);
    auto reimport = importer().reimport(installed->version, {}, &cancel);
    ASSERT_FALSE(reimport.ok());
    EXPECT_TRUE(cancel.load());
    EXPECT_EQ(ScriptureRepository(m_database).version(QStringLiteral("eng-kjv"))->value(), installed->version);
    auto connection = inspect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(verseDigest(*connection), "1eccd6b233af1183b394b457f51ca0b8b7e2d8a69b3fee8057e3c9b259b157bd");
    EXPECT_EQ(
        indexDigest(*connection, QStringLiteral("main"), QStringLiteral("verse_fts")), rebuiltIndexDigest(*connection));
}

} // namespace
