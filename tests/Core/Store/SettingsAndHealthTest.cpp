/*
 * Exercises two sides of AppDatabase: settings kept as JSON text in the setting table, and the
 * health report on migrations, integrity and full-text indexes. Most tests open a database of
 * their own through Opened, use the public calls, and go to the writer connection with plain SQL
 * where they must see or damage what is stored. The pending-migration test works on a bare
 * DatabasePool instead, because a database opened through AppDatabase already has its migrations
 * applied.
 */
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabasePool.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The member order matters: db is opened inside dir, so dir must be initialised first, and on
// destruction this reference to the database goes before the directory is removed.
struct Opened
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    std::shared_ptr<AppDatabase> db = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib")))).value();

    // Reads the stored text without decoding it. Every row with the key comes back, so comparing
    // with a one-item list also proves there is no second row. The key is pasted into the SQL, so
    // it must hold no single quote.
    QStringList rawValue(const QString& key)
    {
        return db->writer()
            .read([&](SqliteConnection& c) {
                return c.textColumn(QStringLiteral("SELECT value FROM setting WHERE key = '%1'").arg(key));
            })
            .value();
    }
};

} // namespace

TEST(Settings, MissingRowIsAbsent)
{
    Opened o;
    auto value = o.db->setting<QString>(QStringLiteral("library.defaultVersion"));
    ASSERT_TRUE(value.ok());
    // Absence is a successful result holding an empty optional, which lets a caller tell it from a
    // failed read.
    EXPECT_FALSE(value->has_value());
}

TEST(Settings, BooleanRowIsBareAndTypeChecked)
{
    Opened o;
    ASSERT_TRUE(o.db->setSetting(QStringLiteral("onboarding.done"), true).ok());
    EXPECT_EQ(o.rawValue(QStringLiteral("onboarding.done")), QStringList { "true" });
    EXPECT_EQ(o.db->setting<bool>(QStringLiteral("onboarding.done")).value(), std::optional<bool>(true));
    // A stored true is not turned into the string "true": asking for the wrong type is an error,
    // not an absent value.
    EXPECT_FALSE(o.db->setting<QString>(QStringLiteral("onboarding.done")).ok());
}

TEST(Settings, SecondWriteReplacesAndSlashesAreEscaped)
{
    Opened o;
    ASSERT_TRUE(o.db->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("kjv")).ok());
    ASSERT_TRUE(o.db->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("web/x")).ok());
    // The single item shows that "kjv" was replaced rather than kept beside the new row. JSON
    // allows \/ for a slash, so web\/x decodes to web/x below.
    EXPECT_EQ(o.rawValue(QStringLiteral("library.defaultVersion")), QStringList { R"("web\/x")" });
    EXPECT_EQ(o.db->setting<QString>(QStringLiteral("library.defaultVersion")).value(),
        std::optional<QString>(QStringLiteral("web/x")));
}

TEST(Settings, ObjectRoundTripAndUndecodableRowIsAnError)
{
    Opened o;
    const QJsonObject position { { "versionId", "kjv" }, { "bookId", "JHN" }, { "chapter", 3 } };
    ASSERT_TRUE(o.db->setSetting(QStringLiteral("reader.position"), position).ok());
    EXPECT_EQ(o.db->setting<QJsonObject>(QStringLiteral("reader.position")).value(), std::optional(position));
    // Raw SQL is needed here, since setSetting encodes what it is given and so would not leave
    // broken JSON in the row.
    ASSERT_TRUE(o.db->writer()
                    .write([](SqliteConnection& c) {
                        return c.exec(
                            QStringLiteral("UPDATE setting SET value = '{broken' WHERE key = 'reader.position'"));
                    })
                    .ok());
    EXPECT_FALSE(o.db->setting<QJsonObject>(QStringLiteral("reader.position")).ok());
}

TEST(Health, FreshDatabaseIsHealthy)
{
    Opened o;
    const auto health = o.db->checkHealth().value();
    // The comparison covers order as well as names, so a new migration must be added here and to
    // the pending list in the next test.
    EXPECT_EQ(health.appliedMigrations,
        (QStringList { "v1", "v2-companions", "v3-ask-cost", "v4-notes-fts-owner", "v4-verse-by-version" }));
    EXPECT_TRUE(health.pendingMigrations.isEmpty());
    EXPECT_EQ(health.integrity, QStringLiteral("ok"));
    EXPECT_TRUE(health.ftsProblems.isEmpty());
}

TEST(Health, PendingMigrationsInRegistrationOrder)
{
    auto dir = TestSupport::makeTempDir();
    const AppPaths paths(dir->filePath(QStringLiteral("lib")));
    // SQLite creates a missing database file but not its parent directory, so this must come
    // before the pool is opened.
    ASSERT_TRUE(paths.ensureDirectories().ok());
    auto pool = DatabasePool::open(paths.databaseFile()).value();
    ASSERT_TRUE(AppDatabase::migrator().migrate(*pool, QStringLiteral("v1")).ok());
    // Checked before the rest is migrated, as a backup copy from an older version would be.
    const auto health = AppDatabase::checkHealth(*pool).value();
    EXPECT_EQ(health.appliedMigrations, QStringList { "v1" });
    EXPECT_EQ(health.pendingMigrations,
        (QStringList { "v2-companions", "v3-ask-cost", "v4-notes-fts-owner", "v4-verse-by-version" }));
    EXPECT_EQ(health.integrity, QStringLiteral("ok"));
    EXPECT_TRUE(health.ftsProblems.isEmpty()) << health.ftsProblems.join(QStringLiteral(" | ")).toStdString();
}

TEST(Health, DriftedVerseIndexIsReportedAndNotesStillChecked)
{
    Opened o;
    // Change verse text behind the triggers' back: drop them, edit, and the external-content index drifts.
    ASSERT_TRUE(o.db->writer()
                    .write([](SqliteConnection& c) {
                        // The verse goes in while the triggers still stand, so the index holds the
                        // words of "In the beginning". With the update trigger gone, the new text
                        // reaches only the verse table and the two disagree.
                        return c.exec(QStringLiteral(
                            "INSERT INTO version(id, title, abbrev, source) VALUES ('kjv', 'K', 'K', 'file');"
                            "INSERT INTO verse VALUES ('kjv', 'GEN', 1, 1, 1, 1, 'In the beginning');"
                            "DROP TRIGGER verse_fts_after_update;"
                            "UPDATE verse SET text = 'Something else entirely';"
                            "INSERT INTO verse_note VALUES ('n1', 'JHN', 3, 16, 3, 16, 'a note', 'x', 'x');"));
                    })
                    .ok());
    auto health = o.db->checkHealth().value();
    // Exactly one problem: the notes index, which is intact, must not be blamed for the verse
    // drift.
    ASSERT_EQ(health.ftsProblems.size(), 1);
    EXPECT_TRUE(health.ftsProblems[0].startsWith(QStringLiteral("verse_fts: "))) << health.ftsProblems[0].toStdString();
    // The drift shows in ftsProblems alone, so a caller has to look at both fields.
    EXPECT_EQ(health.integrity, QStringLiteral("ok"));

    // With the notes index damaged as well, the check after the failed one reports it too, in table order.
    ASSERT_TRUE(o.db->writer()
                    .write([](SqliteConnection& c) {
                        // FTS5 keeps its own copy of the column values in this table. Changing the
                        // copy directly leaves the indexed terms as they were, so the two no
                        // longer match.
                        return c.exec(QStringLiteral("UPDATE notes_fts_content SET c3 = 'tampered'"));
                    })
                    .ok());
    health = o.db->checkHealth().value();
    ASSERT_EQ(health.ftsProblems.size(), 2) << health.ftsProblems.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(health.ftsProblems[0].startsWith(QStringLiteral("verse_fts: ")));
    EXPECT_TRUE(health.ftsProblems[1].startsWith(QStringLiteral("notes_fts: "))) << health.ftsProblems[1].toStdString();
}
