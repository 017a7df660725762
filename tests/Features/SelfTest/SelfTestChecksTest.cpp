/*
 * Checks the self-test's database, resource, canon, version and search checks by running them on
 * libraries prepared for each case. library() imports a set of EPUBs once per process, keeps the
 * result as a template and hands out private copies of its database, which tests then damage with
 * plain SQL through exec(). The checks are built from the damaged library and run, and their
 * status and detail text are compared. Lists of checks are addressed by index, so the order
 * confirmed by the first and last tests matters to the others.
 */
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Support/AppPaths.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Verdict = SelfTestResult::Status;

struct Library
{
    // Declared before the database so that it is destroyed after it: the handle is dropped before
    // the folder with the file is removed.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    std::shared_ptr<AppDatabase> database;

    // Runs SQL directly on the writer connection, past the repositories, so tests can leave rows
    // in states an import would not produce.
    Status exec(const QString& sql) const
    {
        return database->writer().write([&](SqliteConnection& c) { return c.exec(sql); });
    }
};

// A fresh library holding copies of the given shared test EPUBs, imported once per process and set.
Library library(const QStringList& epubs)
{
    // Shared pointers are used because QTemporaryDir cannot be copied. The folders live until the
    // process ends.
    static QHash<QString, std::shared_ptr<QTemporaryDir>> templates;
    // The order of the list is part of the key: the same books in another order make a second
    // template.
    const QString key = epubs.join(u'|');
    if (!templates.contains(key)) {
        // The database and importer are local to this block, so the template's connections can
        // close before its file is copied below. SQLite folds a write-ahead log into the main file
        // when the last connection closes, which is why copying that one file can suffice.
        auto dir = std::shared_ptr<QTemporaryDir>(TestSupport::makeTempDir());
        const AppPaths paths(dir->filePath(QStringLiteral("data")));
        auto database = AppDatabase::open(paths);
        // Without a template no test using this set can mean anything, and a fatal assertion is
        // not possible in a function that returns a value, so the process is ended with a message.
        if (!database) {
            std::fprintf(stderr, "self-test library: %s\n", qPrintable(database.error().message));
            std::abort();
        }
        const EPUBImporter importer(*database, paths, Canon::shared(), TestSupport::resourcesDir());
        for (const QString& epub : epubs) {
            // Absolute paths, as the fixtures have, are taken as they are; others are looked up in
            // the shared test data.
            auto imported
                = importer.importEPUB(QDir::isAbsolutePath(epub) ? epub : TestSupport::sharedTestData(epub), {});
            if (!imported) {
                std::fprintf(stderr, "self-test library: %s\n", qPrintable(imported.error().message));
                std::abort();
            }
        }
        templates.insert(key, dir);
    }
    Library made;
    const AppPaths paths(made.dir->filePath(QStringLiteral("data")));
    // QFile::copy() neither creates parent folders nor overwrites a file, so the folder is made
    // first and the copy is placed before the database is opened, which would create the file.
    QDir().mkpath(paths.root());
    // With no EPUBs there is nothing to copy, and opening the path below creates an empty library.
    if (!epubs.isEmpty()) {
        const AppPaths source(templates.value(key)->filePath(QStringLiteral("data")));
        EXPECT_TRUE(QFile::copy(source.databaseFile(), paths.databaseFile()));
    }
    auto database = AppDatabase::open(paths);
    EXPECT_TRUE(database.ok());
    if (database)
        made.database = *database;
    return made;
}

// A bar for the timed search that no load on the machine reaches.
constexpr double kNoBarMs = 600000.0;
const QString kKjv = QStringLiteral("epub/ebible/eng-kjv.epub");

// Runs one check alone; a check yields one result, so the first entry is its outcome.
std::pair<Verdict, QString> outcome(const SelfTestCheck& check)
{
    const SelfTestReport report = SelfTestRunner::run({ check });
    return { report.results.at(0).status, report.results.at(0).detail };
}

QStringList names(const QList<SelfTestCheck>& checks)
{
    QStringList list;
    for (const SelfTestCheck& check : checks)
        list << check.group + u'/' + check.name;
    return list;
}

// Missing parent folders are created. The file is closed when the function returns, so a check run
// afterwards reads all the bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

Book book(const QString& id, Testament testament, QList<qint64> verses)
{
    Book b;
    b.id = id;
    b.testament = testament;
    // The chapter count comes from the list, so it has to be taken before the list is moved away
    // on the next line.
    b.chapters = verses.size();
    b.versesPerChapter = std::move(verses);
    return b;
}

} // namespace

TEST(SelfTestChecks, SoundLibraryAndRealResourcesPass)
{
    const Library lib = library({});
    // The nine checks are joined in the order the index-based expectations below rely on: 0 to 2
    // database, 3 and 4 resources, 5 to 8 canon.
    const QList<SelfTestCheck> checks = SelfTestRunner::coreChecks(lib.database, TestSupport::resourcesDir())
        + SelfTestRunner::canonChecks(Canon::shared(), TestSupport::resourcesDir());
    EXPECT_EQ(names(checks),
        QStringList({ "Database/Opens and migrations are current", "Database/PRAGMA integrity_check",
            "Database/FTS consistency", "Resources/Bundled resource folders present",
            "Resources/License document bundled", "Canon/Book catalog loads",
            QStringLiteral("Canon/Reference parser passes its test vectors"), "Canon/Versification maps load",
            "Canon/Aliases resolve uniquely or are flagged ambiguous" }));
    const SelfTestReport report = SelfTestRunner::run(checks);
    for (const SelfTestResult& result : report.results)
        EXPECT_EQ(result.status, Verdict::pass) << result.name.toStdString() << ": " << result.detail.toStdString();
    auto health = lib.database->checkHealth();
    ASSERT_TRUE(health.ok());
    // The migration names are read from the database's own health report, so a new migration does
    // not require a change here.
    EXPECT_EQ(report.results[0].detail, QStringLiteral("applied: ") + health->appliedMigrations.join(u", "));
    EXPECT_EQ(report.results[1].detail, QStringLiteral("ok"));
    EXPECT_EQ(report.results[2].detail, QStringLiteral("verse_fts, notes_fts ok"));
    EXPECT_EQ(report.results[3].detail, QStringLiteral("web, canon, catalog, claude"));
    // Just the ending is compared, because the number in front follows the length of the bundled
    // document; the book and alias details are treated likewise.
    EXPECT_TRUE(report.results[4].detail.endsWith(QLatin1String(" characters")));
    EXPECT_TRUE(report.results[5].detail.endsWith(QLatin1String(" books, 66-book canon has 31102 verses")));
    EXPECT_EQ(report.results[6].detail, QStringLiteral("18 vectors"));
    EXPECT_EQ(report.results[7].detail, QStringLiteral("kjv (identity), vulgate"));
    EXPECT_TRUE(report.results[8].detail.contains(QLatin1String(" aliases, ")));
}

TEST(SelfTestChecks, BrokenDatabaseFailsItsChecks)
{
    const Library lib = library({});
    // Forgetting the newest migration makes the library look one step behind, although its tables
    // are unchanged.
    ASSERT_TRUE(lib.exec(QStringLiteral("DELETE FROM schema_migrations WHERE rowid = (SELECT max(rowid) FROM "
                                        "schema_migrations)"))
                    .ok());
    // The empty resource path plays no part, since only the migration check is run.
    const auto [status, detail] = outcome(SelfTestRunner::coreChecks(lib.database, QString())[0]);
    EXPECT_EQ(status, Verdict::fail);
    EXPECT_TRUE(detail.startsWith(QLatin1String("pending migrations: "))) << detail.toStdString();
}

TEST(SelfTestChecks, ResourceFolderAndLicenceDocument)
{
    const Library lib = library({});
    struct Case
    {
        QStringList folders;
        std::optional<QByteArray> licence;
        std::pair<Verdict, QString> folderCheck;
        std::pair<Verdict, QString> licenceCheck;
    };
    // The first document lacks the third-party heading and is called incomplete. The third has
    // both headings but ends in a byte that is not valid UTF-8, and is reported as missing, just
    // like no file at all. In the last, the headings take 23 and 14 characters and the line breaks
    // 2, so the accented letter brings the count to 40, not 41.
    const QList<Case> cases = {
        { { "web", "canon" }, "## MIT License\n", { Verdict::fail, "missing: catalog, claude" },
            { Verdict::fail, "web/licenses.md is incomplete" } },
        { { "web", "canon", "catalog", "claude" }, std::nullopt, { Verdict::pass, "web, canon, catalog, claude" },
            { Verdict::fail, "web/licenses.md is missing" } },
        { { "web" }, QByteArray("## Third-party software\n## MIT License\n\xff"),
            { Verdict::fail, "missing: canon, catalog, claude" }, { Verdict::fail, "web/licenses.md is missing" } },
        // "é" as e and a combining accent counts once.
        { { "web", "canon", "catalog", "claude" }, "## Third-party software\n## MIT License\ne\xcc\x81",
            { Verdict::pass, "web, canon, catalog, claude" }, { Verdict::pass, "40 characters" } },
    };
    for (const Case& c : cases) {
        auto dir = TestSupport::makeTempDir();
        for (const QString& folder : c.folders)
            QDir().mkpath(dir->filePath(folder));
        // Without a value no file is written, which differs from writing an empty one; the web
        // folder itself still exists.
        if (c.licence)
            writeFile(dir->filePath(QStringLiteral("web/licenses.md")), *c.licence);
        const auto checks = SelfTestRunner::coreChecks(lib.database, dir->path());
        EXPECT_EQ(outcome(checks[3]), c.folderCheck) << c.folders.join(u',').toStdString();
        EXPECT_EQ(outcome(checks[4]), c.licenceCheck) << c.folders.join(u',').toStdString();
    }
    // An empty path gets its own message, not a list with all four folders missing.
    EXPECT_EQ(outcome(SelfTestRunner::coreChecks(lib.database, QString())[3]),
        std::make_pair(Verdict::fail, QStringLiteral("no resource URL")));
}

TEST(SelfTestChecks, CanonExpectations)
{
    auto empty = TestSupport::makeTempDir();
    // A default-constructed canon holds no books and no aliases. The catalog check fails on it,
    // while the alias check passes, because no alias is left ambiguous.
    const Canon none;
    auto checks = SelfTestRunner::canonChecks(none, empty->path());
    EXPECT_EQ(outcome(checks[0]), std::make_pair(Verdict::fail, QStringLiteral("0 books, 0 protestant, 0 verses")));
    EXPECT_EQ(outcome(checks[2]), std::make_pair(Verdict::fail, QStringLiteral("vulgate map missing or wrong")));
    EXPECT_EQ(
        outcome(checks[3]), std::make_pair(Verdict::pass, QStringLiteral("0 aliases, 0 intentionally ambiguous")));

    // 66 Old and New Testament books with the right total, but only 84 in all.
    QList<Book> books;
    // The first 39 books are Old Testament, the next 27 New Testament and the last 18 neither.
    for (int i = 0; i < 84; ++i) {
        const Testament testament = i < 39 ? Testament::ot : i < 66 ? Testament::nt : Testament::dc;
        // Book 0 gets 31037 verses and the other 65 of the first 66 get one each, together 31102.
        // The verse total is therefore right, and the failure comes from the number of books.
        books << book(QStringLiteral("B%1").arg(i), testament, { i == 0 ? 31102 - 65 : 1 });
    }
    // Four aliases are each shared by two books: Jo, Ju, Am and Ma. The canon below declares just
    // "ma" as ambiguous, so the other three must be reported.
    const QHash<QString, QStringList> aliases = { { "B1", { "Jo", "Ju" } }, { "B2", { "Jo", "Ju" } },
        { "B3", { "Am" } }, { "B4", { "Am" } }, { "B5", { "Ma" } }, { "B6", { "Ma" } } };
    const Canon short84(books, aliases, { { "ma", { "B5", "B6" } } }, {});
    checks = SelfTestRunner::canonChecks(short84, empty->path());
    EXPECT_EQ(
        outcome(checks[0]), std::make_pair(Verdict::fail, QStringLiteral("84 books, 66 protestant, 31102 verses")));
    const auto [status, detail] = outcome(checks[3]);
    EXPECT_EQ(status, Verdict::fail);
    const QStringList entries = detail.split(QStringLiteral(", "));
    ASSERT_EQ(entries.size(), 3) << detail.toStdString();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end())) << detail.toStdString();
    // Either order of the two books is accepted, because QHash does not iterate in a fixed order.
    // The entries themselves are sorted, and aliases appear in lower case, so "am" leads.
    for (const QString& entry : entries)
        EXPECT_TRUE(entry.endsWith(QStringLiteral(" → B1/B2")) || entry.endsWith(QStringLiteral(" → B2/B1"))
            || entry.endsWith(QStringLiteral(" → B3/B4")) || entry.endsWith(QStringLiteral(" → B4/B3")))
            << entry.toStdString();
    EXPECT_EQ(entries[0].section(u' ', 0, 0), QStringLiteral("am"));

    // A vulgate file that maps Psalm 22 to itself.
    writeFile(empty->filePath(QStringLiteral("canon/versification/vulgate.json")),
        R"({"scheme": "vulgate", "rules": [{"book": "PSA", "chapter": 22, "from": 1, "to": 31, "canonBook": "PSA",
           "canonChapter": 22, "offset": 0}]})");
    EXPECT_EQ(outcome(SelfTestRunner::canonChecks(none, empty->path())[2]),
        std::make_pair(Verdict::fail, QStringLiteral("vulgate map missing or wrong")));
}

TEST(SelfTestChecks, EmptyLibrarySkipsVersionsAndSearch)
{
    const Library lib = library({});
    const auto checks = SelfTestRunner::versionChecks(lib.database);
    // With no versions the list still holds one placeholder check, so the report shows that the
    // group was skipped.
    ASSERT_EQ(names(checks), QStringList { "Versions/Installed versions" });
    EXPECT_EQ(outcome(checks[0]), std::make_pair(Verdict::skip, QStringLiteral("no versions installed")));
    EXPECT_EQ(outcome(SelfTestRunner::searchCheck(lib.database)),
        std::make_pair(Verdict::skip, QStringLiteral("no verse-level version installed")));
}

TEST(SelfTestChecks, VersionsOfRealEditions)
{
    // Two editions of the same Bible and a companion book: the count of hits differs between the
    // editions, so each search must stay within its own version.
    const Library lib = library({ kKjv, QStringLiteral("epub/gutenberg/pg10-images-3.epub"),
        TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")) });
    const auto checks = SelfTestRunner::versionChecks(lib.database);
    const SelfTestReport report = SelfTestRunner::run(checks);
    // Fatal, since a different count would make the comparison of lines pointless.
    ASSERT_EQ(report.results.size(), 3);
    // In the order of their titles.
    QStringList lines;
    for (const SelfTestResult& result : report.results)
        lines << result.name + u' ' + SelfTestResult::rawValue(result.status) + u' ' + result.detail;
    EXPECT_EQ(lines,
        QStringList({ "KJV (eng-kjv) PASS 80 books, search \"God\": 4313 verses",
            "SR (retold-stories, companion) PASS 15 stories, all linked to passages",
            "KJV (pg10-images-3) PASS 66 books, search \"God\": 3886 verses" }));
    // What the search finds, whatever the machine's load; the bar itself is shown with one nothing can meet.
    const auto [status, detail] = outcome(SelfTestRunner::searchCheck(lib.database, kNoBarMs));
    EXPECT_EQ(status, Verdict::pass) << detail.toStdString();
    // A passed search shows the time with one decimal and a number of hits that does not begin
    // with zero, so an empty result would not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9] ms, [1-9][0-9]* hits$")).match(detail).hasMatch())
        << detail.toStdString();
    // A bar of 0 ms cannot be met. The failing detail gives whole milliseconds and leaves out the
    // hits.
    const auto [slow, time] = outcome(SelfTestRunner::searchCheck(lib.database, 0.0));
    EXPECT_EQ(slow, Verdict::fail);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+ ms$")).match(time).hasMatch()) << time.toStdString();
}

// A companion edition imported from a real story book, beside the KJV.
TEST(SelfTestChecks, CompanionEditionFaultsAndAVersionGoneBeforeItsCheck)
{
    const QString stories = TestSupport::fixture(QStringLiteral("companion/retold-stories.epub"));
    struct Case
    {
        const char* what;
        QStringList sql;
        QStringList versions;
        std::pair<Verdict, QString> search;
    };
    const QString passed = QStringLiteral("KJV (eng-kjv) PASS 80 books, search \"God\": 4313 verses");
    // An empty search detail means that the status alone is compared, because a passing detail
    // contains a measured time. In the last case the Bible is reduced to chapter level and the
    // companion does not count as verse-level either, so the search has nothing to run on and is
    // skipped.
    const QList<Case> cases = {
        { "two stories cite nothing",
            { "DELETE FROM companion_ref WHERE versionId = 'retold-stories' AND sectionIdx IN (3, 7)" },
            { passed, "SR (retold-stories, companion) FAIL 2 stories without passages" }, { Verdict::pass, "" } },
        { "no stories left", { "DELETE FROM companion_section WHERE versionId = 'retold-stories'" },
            { passed, "SR (retold-stories, companion) FAIL no stories" }, { Verdict::pass, "" } },
        { "only a companion and a chapter-level version", { "UPDATE version SET verseLevel = 0 WHERE id = 'eng-kjv'" },
            { "KJV (eng-kjv) PASS 80 books, chapter-level (no verse search)",
                "SR (retold-stories, companion) PASS 15 stories, all linked to passages" },
            { Verdict::skip, "no verse-level version installed" } },
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps the damage done by one from showing up in the next.
        const Library lib = library({ kKjv, stories });
        for (const QString& sql : c.sql) {
            const Status status = lib.exec(sql);
            ASSERT_TRUE(status.ok()) << c.what << ": " << status.error().message.toStdString();
        }
        QStringList lines;
        for (const SelfTestResult& result : SelfTestRunner::run(SelfTestRunner::versionChecks(lib.database)).results)
            lines << result.name + u' ' + SelfTestResult::rawValue(result.status) + u' ' + result.detail;
        // Joined into one string so that a mismatch prints as readable lines.
        EXPECT_EQ(lines.join(u'\n').toStdString(), c.versions.join(u'\n').toStdString()) << c.what;
        const auto [status, detail] = outcome(SelfTestRunner::searchCheck(lib.database, kNoBarMs));
        EXPECT_EQ(status, c.search.first) << c.what << ": " << detail.toStdString();
        if (!c.search.second.isEmpty()) {
            EXPECT_EQ(detail, c.search.second) << c.what;
        }
    }

    // The checks keep the versions read when the list was built; one removed since fails through its empty reads.
    const Library lib = library({ kKjv, stories });
    // The list must be built before the rows are deleted; built afterwards, it would hold the
    // placeholder for an empty library instead.
    const QList<SelfTestCheck> checks = SelfTestRunner::versionChecks(lib.database);
    ASSERT_TRUE(lib.exec(QStringLiteral("DELETE FROM version")).ok());
    QStringList lines;
    for (const SelfTestResult& result : SelfTestRunner::run(checks).results)
        lines << result.name + u' ' + SelfTestResult::rawValue(result.status) + u' ' + result.detail;
    EXPECT_EQ(lines, QStringList({ "KJV (eng-kjv) FAIL no books", "SR (retold-stories, companion) FAIL no stories" }));
}

TEST(SelfTestChecks, BibleCheckFaults)
{
    struct Case
    {
        const char* what;
        QStringList sql;
        std::pair<Verdict, QString> expected;
    };
    // The cases follow how the check decides. Chapter counts read as found/expected, so removing
    // Genesis 50 gives 49/50, and differences are listed in canon order although Revelation is
    // damaged first. Markup and content are judged by a book's lowest chapter, which an inserted
    // chapter 0 becomes. Chapter-level versions are not held to verse counts at all. An empty
    // detail marks the case whose long text is examined piecemeal below.
    const QList<Case> cases = {
        { "a chapter missing", { "DELETE FROM verse WHERE bookId = 'GEN' AND chapter = 50" },
            { Verdict::fail, "chapter counts differ: GEN 49/50" } },
        { "notes in canon order",
            { "DELETE FROM verse WHERE bookId = 'REV' AND chapter = 22",
                "DELETE FROM verse WHERE bookId = 'EXO' AND chapter = 40" },
            { Verdict::fail, "chapter counts differ: EXO 39/40, REV 21/22" } },
        { "chapter-level versions skip the count",
            { "DELETE FROM verse WHERE bookId = 'GEN' AND chapter = 50", "UPDATE version SET verseLevel = 0" },
            { Verdict::pass, "80 books, chapter-level (no verse search)" } },
        { "no verse markup", { "UPDATE chapter SET html = '<p>x</p>' WHERE bookId = 'LEV'" },
            { Verdict::fail, "LEV 1 has no verse markup" } },
        { "lowest chapter 0 is the one read",
            { "INSERT INTO chapter (versionId, bookId, chapter, html) SELECT versionId, bookId, 0, '<p>intro</p>' "
              "FROM chapter WHERE bookId = 'GEN' AND chapter = 1" },
            { Verdict::fail, "GEN 0 has no verse markup" } },
        { "empty chapter", { "UPDATE chapter SET html = '' WHERE bookId = 'EXO'" },
            { Verdict::fail, "EXO 1 has no content" } },
        { "books whose verses are all gone, in the version's order",
            { "DELETE FROM verse WHERE bookId IN ('JUD', 'RUT')" },
            { Verdict::fail, "books without verses: RUT, JUD" } },
        { "every book but one emptied", { "DELETE FROM verse WHERE bookId <> 'GEN'" }, { Verdict::fail, QString() } },
        { "chapter-level versions store no verses", { "DELETE FROM verse", "UPDATE version SET verseLevel = 0" },
            { Verdict::pass, "80 books, chapter-level (no verse search)" } },
    };
    for (const Case& c : cases) {
        // Statements of one case build on each other, but the next case starts again from an
        // undamaged copy.
        const Library lib = library({ kKjv });
        for (const QString& sql : c.sql) {
            const Status status = lib.exec(sql);
            ASSERT_TRUE(status.ok()) << c.what << ": " << status.error().message.toStdString();
        }
        // One version is installed, so the first check is the Bible's.
        const auto got = outcome(SelfTestRunner::versionChecks(lib.database).at(0));
        if (!c.expected.second.isEmpty()) {
            EXPECT_EQ(got, c.expected) << c.what;
            continue;
        }
        // Names all 79, from the second book to the last.
        EXPECT_EQ(got.first, c.expected.first) << c.what;
        EXPECT_TRUE(got.second.startsWith(QStringLiteral("books without verses: EXO, LEV, ")))
            << qPrintable(got.second);
        // With 80 books and one left whole, 79 names are listed, which takes 78 separators. The
        // text before the first name contains none, so counting them counts the names.
        EXPECT_EQ(got.second.count(QStringLiteral(", ")), 78) << qPrintable(got.second);
    }
}

TEST(SelfTestChecks, BibleWithoutTheWordGodSearchesItsOwnFirstWord)
{
    const Library lib = library({ kKjv });
    // The verses are picked through the full-text index, so exactly those that a search for the
    // word would find are removed.
    ASSERT_TRUE(lib.exec(QStringLiteral("DELETE FROM verse WHERE rowid IN (SELECT rowid FROM verse_fts WHERE "
                                        "verse_fts MATCH 'God')"))
                    .ok());
    const auto [status, detail] = outcome(SelfTestRunner::versionChecks(lib.database).at(0));
    EXPECT_EQ(status, Verdict::pass) << detail.toStdString();
    // The check falls back to a word from the text that is left, here "And", and names it in the
    // detail so that the number of hits can be understood.
    EXPECT_TRUE(detail.startsWith(QLatin1String("80 books, search \"And\": "))) << detail.toStdString();

    // Nothing left that the fallback could find either.
    ASSERT_TRUE(lib.exec(QStringLiteral("UPDATE verse SET text = '1 2 3'")).ok());
    EXPECT_EQ(outcome(SelfTestRunner::versionChecks(lib.database).at(0)),
        std::make_pair(Verdict::fail, QStringLiteral("search for \"God\" returned nothing")));
}

// Every group in its place, the network checks among them, for a library without versions.
TEST(SelfTestChecks, CheckListFollowsTheRunOrder)
{
    const Library lib = library({});
    // The same name appears under two groups, Claude and OpenRouter, so group and name are needed
    // together to tell the checks apart.
    const QString live = QStringLiteral("Live round-trip (\"Reply with OK\")");
    // The list is built but not run, so the test needs no network, no tool and no web view.
    // Adding, renaming or moving a check changes this list, and moving one can also shift the
    // indexes other tests use.
    EXPECT_EQ(names(SelfTestRunner::checks(lib.database)),
        QStringList({ "Database/Opens and migrations are current", "Database/PRAGMA integrity_check",
            "Database/FTS consistency", "Resources/Bundled resource folders present",
            "Resources/License document bundled", "Canon/Book catalog loads",
            QStringLiteral("Canon/Reference parser passes its test vectors"), "Canon/Versification maps load",
            "Canon/Aliases resolve uniquely or are flagged ambiguous", "Versions/Installed versions",
            "Reader/Reader web view loads and renders a chapter",
            "Reader/Markdown viewer renders Mermaid, an image and a map",
            "Performance/Chapter switch (fetch + render) < 100 ms",
            "Performance/Scripture search (one version) < 200 ms", "Claude/Worldview presets bundled",
            "Claude/CLI binary found", "Claude/claude --version", "Claude/" + live, "OpenRouter/API key and model set",
            "OpenRouter/" + live, "Network/eBible.org reachable", "Network/Project Gutenberg reachable",
            "Network/OpenStreetMap tiles reachable", "Updater/Feed URL parses", "Updater/Version comparison vectors",
            "Updater/Install location writable", "Updater/latest.json fetches and parses" }));
}
