/*
 * Runs scripture and note searches on small libraries and checks the hits, their order, totals,
 * snippets, query plans and cancellation. The two fixtures fill a database in SetUp, and their
 * search helpers build a repository for each call, record an error as a test failure and hand back
 * plain results. Scripture tests compare lists of hit ids, so a wrong order fails as well as a
 * wrong set. The cancellation tests use a larger library and hook into SQLite's statement trace,
 * which works only while every search runs on the same pooled connection.
 */
#include "Core/Store/SearchRepository.h"
#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"

#include "ScriptureFixtures.h"
#include "Support/TestSupport.h"

#include <QDir>

#include <atomic>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace ScriptureFixtures;

namespace {

// A flag that stays clear. Passing it takes a search down the path that has a flag to watch, which
// passing nullptr does not.
const std::atomic<bool> kNotCancelled { false };

// Loaded on the first call and shared from then on, so the repositories built in the tests refer
// to a canon that outlives them.
const Canon& realCanon()
{
    static const Canon canon = Canon::load(QDir(TestSupport::resourcesDir()).filePath(QStringLiteral("canon"))).value();
    return canon;
}

// A book with just enough in it to build a small canon: the id serves for every name, and there is
// one chapter of ten verses. Only the testament and the order differ between callers.
Book makeBook(const QString& id, Testament testament, qint64 order)
{
    Book b;
    b.id = id;
    b.osis = id;
    b.name = id;
    b.shortName = id;
    b.testament = testament;
    b.defaultOrder = order;
    b.chapters = 1;
    b.versesPerChapter = { 10 };
    return b;
}

// Reduces hits to ids such as a.GEN.1.22, made of version, book, chapter and verse, and keeps
// their order, so one comparison covers both which verses came and in what sequence.
QStringList ids(const std::vector<ScriptureHit>& hits)
{
    QStringList out;
    for (const ScriptureHit& hit : hits)
        out << hit.id();
    return out;
}

// The detail column of every step of the plan, in order.
std::string plan(AppDatabase& database, const QString& sql)
{
    return database.writer()
        .read([&](SqliteConnection& c) -> Result<QStringList> {
            // Placeholders in the statement can stay unbound, because EXPLAIN QUERY PLAN describes
            // how the query would run without running it.
            auto statement = c.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
            if (!statement)
                return fail(statement.error());
            QStringList steps;
            // Column 3 is the readable description; the columns before it only number the steps
            // and link them to their parents.
            while (statement->step().value())
                steps << statement->text(3);
            return steps;
        })
        .value()
        .join(QStringLiteral(" | "))
        .toStdString();
}

// Two small versions whose verses sit in the Old and New Testament, out of canonical order, plus a book the
// canon lacks.
class ScriptureSearch : public testing::Test
{
protected:
    void SetUp() override
    {
        m_library = openLibrary();
        // The rows go in as Matthew, the unknown book, then Genesis, so neither the order of
        // saving nor the alphabet gives the expected order of hits. Five of these verses contain
        // "blessed"; Genesis 1:1 does not.
        save(m_library, record(QStringLiteral("b")),
            parsed({
                book(QStringLiteral("MAT"),
                    { chapter(5,
                        { verse(QStringLiteral("MAT"), 5, 3, QStringLiteral("Blessed are the poor in spirit")),
                            verse(QStringLiteral("MAT"), 5, 9, QStringLiteral("Blessed are the peacemakers")) }) }),
                book(QStringLiteral("XYZ"),
                    { chapter(1, { verse(QStringLiteral("XYZ"), 1, 1, QStringLiteral("A blessed unknown book")) }) }),
                book(QStringLiteral("GEN"),
                    { chapter(1,
                          { verse(
                                QStringLiteral("GEN"), 1, 1, QStringLiteral("In the beginning God created the heaven")),
                              verse(QStringLiteral("GEN"), 1, 22, QStringLiteral("And God blessed them")) }),
                        chapter(2,
                            { verse(
                                QStringLiteral("GEN"), 2, 3, QStringLiteral("And God blessed the seventh day")) }) }),
            }));
        // Saved after "b" although it comes first in the expected results. It shares Genesis 1:22
        // with "b", to show one verse from two versions, and its three verses of Romans serve the
        // tests of negation, phrases and split words.
        save(m_library, record(QStringLiteral("a")),
            parsed({
                book(QStringLiteral("GEN"),
                    { chapter(
                        1, { verse(QStringLiteral("GEN"), 1, 22, QStringLiteral("God blessed them, saying")) }) }),
                book(QStringLiteral("ROM"),
                    { chapter(6,
                        { verse(QStringLiteral("ROM"), 6, 14,
                              QStringLiteral("ye are not under the law, but under grace")),
                            verse(QStringLiteral("ROM"), 6, 15,
                                QStringLiteral("shall we sin, because we are under grace")),
                            verse(QStringLiteral("ROM"), 6, 16, QStringLiteral("don't you know")) }) }),
            }));
    }

    SearchRepository repository() const { return SearchRepository(m_library.database, realCanon()); }

    // Searches with whole words off, so a bare word also matches as a prefix. A failed search is
    // recorded and gives an empty result, so tests that expect an error must call the repository
    // directly.
    SearchRepository::ScriptureResult search(const QString& text, const SearchScope& scope = SearchScope::wholeBible(),
        QStringList versions = { QStringLiteral("a"), QStringLiteral("b") }, int limit = 500) const
    {
        auto result = repository().searchScripture(text, versions, scope, false, limit);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message.toStdString());
        return result.ok() ? *result : SearchRepository::ScriptureResult {};
    }

    Library m_library;
};

TEST_F(ScriptureSearch, HitsComeInCanonicalOrderWithVersionsSideBySide)
{
    const auto result = search(QStringLiteral("bless"));
    // One verse of "a" and five of "b" match. Genesis 1:22 appears twice, "a" before "b", and the
    // book that the canon lacks comes after Matthew.
    EXPECT_EQ(result.total, 6);
    EXPECT_EQ(ids(result.hits),
        QStringList({ "a.GEN.1.22", "b.GEN.1.22", "b.GEN.2.3", "b.MAT.5.3", "b.MAT.5.9", "b.XYZ.1.1" }));
}

// A search bounds FTS5 by the rows of the versions and books it covers; whatever those bounds take in, the
// versions, books and counts are those asked for. "c" is saved last, "b" again after it, so the rows of "b" lie
// on both sides of those of "c".
TEST_F(ScriptureSearch, VersionsAndBooksBetweenOthersAreFoundWhole)
{
    save(m_library, record(QStringLiteral("c")),
        parsed({ book(QStringLiteral("GEN"),
            { chapter(1, { verse(QStringLiteral("GEN"), 1, 28, QStringLiteral("And God blessed them again")) }) }) }));
    // The versions are now saved in the order b, a, c, b2. A span of rows from "a" to "b2"
    // therefore takes in the row of "c", whose verse also matches bless*, yet the first case must
    // not return it.
    save(m_library, record(QStringLiteral("b2")),
        parsed({ book(QStringLiteral("MAT"),
            { chapter(5, { verse(QStringLiteral("MAT"), 5, 4, QStringLiteral("Blessed are they that mourn")) }) }) }));
    // Each case gives the total apart from the hits, since the count comes from a figure of its
    // own. In the case with four versions, c.GEN.1.28 stands between two verses of "b": hits sort
    // by verse first and by version only within the same verse.
    const struct
    {
        const char* name;
        QStringList versions;
        SearchScope scope;
        qint64 total;
        QStringList hits;
    } cases[] = {
        { "first and last saved", { "a", "b2" }, SearchScope::wholeBible(), 2, { "a.GEN.1.22", "b2.MAT.5.4" } },
        { "one between others", { "c" }, SearchScope::wholeBible(), 1, { "c.GEN.1.28" } },
        { "a book of one version", { "b" }, SearchScope::book(QStringLiteral("MAT")), 2, { "b.MAT.5.3", "b.MAT.5.9" } },
        { "a book in every version", { "a", "b", "c", "b2" }, SearchScope::book(QStringLiteral("GEN")), 4,
            { "a.GEN.1.22", "b.GEN.1.22", "c.GEN.1.28", "b.GEN.2.3" } },
        { "a chapter", { "b", "c" }, SearchScope::chapter(QStringLiteral("GEN"), 1), 2,
            { "b.GEN.1.22", "c.GEN.1.28" } },
        { "no verse of the version", { "a" }, SearchScope::book(QStringLiteral("MAT")), 0, {} },
        { "an unknown version", { "zz" }, SearchScope::wholeBible(), 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = search(QStringLiteral("bless*"), c.scope, c.versions);
        EXPECT_EQ(result.total, c.total);
        EXPECT_EQ(ids(result.hits), c.hits);
        // The separate count has to agree with the total that the search itself reports for the
        // same text, versions and scope.
        auto counted = repository().countScripture(QStringLiteral("bless*"), c.versions, c.scope, false);
        ASSERT_TRUE(counted.ok());
        EXPECT_EQ(*counted, c.total);
    }
    // The expression is still checked where no verse is searched.
    EXPECT_FALSE(repository()
                     .searchScripture(
                         QStringLiteral("sheep AND )"), { QStringLiteral("zz") }, SearchScope::wholeBible(), false, 10)
                     .ok());
}

TEST_F(ScriptureSearch, BookTheCanonLacksSortsLastAndLimitCutsAfterSorting)
{
    auto all = search(QStringLiteral("bless*"));
    // Must stop the test if it fails, because calling back() on an empty vector is undefined.
    ASSERT_EQ(all.hits.size(), 6u);
    EXPECT_EQ(all.hits.back().id(), QStringLiteral("b.XYZ.1.1"));
    const auto limited
        = search(QStringLiteral("bless*"), SearchScope::wholeBible(), { QStringLiteral("a"), QStringLiteral("b") }, 2);
    // The limit of 2 shortens the hits but not the total. The two kept are the first in canonical
    // order, although Matthew was saved before both of them, so a cut made before sorting would
    // show up here.
    EXPECT_EQ(limited.total, 6);
    EXPECT_EQ(ids(limited.hits), QStringList({ "a.GEN.1.22", "b.GEN.1.22" }));
}

TEST_F(ScriptureSearch, SnippetMarksEveryMatchedWord)
{
    const auto word = search(QStringLiteral("peacemakers"));
    ASSERT_EQ(word.hits.size(), 1u);
    // The characters U+0001 and U+0002 stand before and after the matched text.
    EXPECT_EQ(word.hits[0].snippet, QStringLiteral("Blessed are the \u0001peacemakers\u0002"));
    EXPECT_EQ(word.hits[0].nativeChapter, 5);
    EXPECT_EQ(word.hits[0].nativeVerse, 9);

    // The inner quotes make this a phrase. The verse also has "under" in "under the law", which
    // must stay unmarked, and the two words of the phrase share one pair of marks.
    const auto phrase = search(QStringLiteral("\"under grace\""), SearchScope::wholeBible(), { QStringLiteral("a") });
    ASSERT_EQ(phrase.hits.size(), 2u);
    EXPECT_EQ(phrase.hits[0].snippet, QStringLiteral("ye are not under the law, but \u0001under grace\u0002"));
}

TEST_F(ScriptureSearch, ScopesRestrictBooksAndChapters)
{
    struct Row
    {
        const char* name;
        SearchScope scope;
        QStringList expected;
    };
    // A range given backwards is put in order: John to Exodus covers Exodus to John, which
    // includes Matthew but not Genesis. A range with an unknown end does not restrict at all, so
    // even XYZ is found. That book belongs to neither testament and is reached only by its own id
    // or without a restriction.
    const Row rows[] = {
        { "book", SearchScope::book(QStringLiteral("GEN")), { "a.GEN.1.22", "b.GEN.1.22", "b.GEN.2.3" } },
        { "chapter", SearchScope::chapter(QStringLiteral("GEN"), 2), { "b.GEN.2.3" } },
        { "oldTestament", SearchScope::oldTestament(), { "a.GEN.1.22", "b.GEN.1.22", "b.GEN.2.3" } },
        { "newTestament", SearchScope::newTestament(), { "b.MAT.5.3", "b.MAT.5.9" } },
        { "rangeBackwards", SearchScope::bookRange(QStringLiteral("JHN"), QStringLiteral("EXO")),
            { "b.MAT.5.3", "b.MAT.5.9" } },
        { "rangeWithUnknownBook", SearchScope::bookRange(QStringLiteral("GEN"), QStringLiteral("NOPE")),
            { "a.GEN.1.22", "b.GEN.1.22", "b.GEN.2.3", "b.MAT.5.3", "b.MAT.5.9", "b.XYZ.1.1" } },
        { "unknownBook", SearchScope::book(QStringLiteral("XYZ")), { "b.XYZ.1.1" } },
    };
    for (const Row& row : rows) {
        const auto result = search(QStringLiteral("bless*"), row.scope);
        EXPECT_EQ(ids(result.hits), row.expected) << row.name;
        // The total can be compared with the length of the list because the helper's limit of 500
        // is far above the number of matches.
        EXPECT_EQ(result.total, row.expected.size()) << row.name;
    }
}

TEST_F(ScriptureSearch, NegationsAndSplitWordsSearchWhatWasMeant)
{
    // Romans 6:14 has both "law" and "grace", 6:15 has "grace" and "sin". Excluding "law"
    // therefore leaves 6:15, and excluding "sin" leaves 6:14, wherever the negation stands in the
    // text.
    EXPECT_EQ(ids(search(QStringLiteral("-law grace")).hits), QStringList({ "a.ROM.6.15" }));
    EXPECT_EQ(ids(search(QStringLiteral("grace -sin")).hits), QStringList({ "a.ROM.6.14" }));
    // The tokenizer splits the word at the apostrophe, so it is searched as the phrase "don t",
    // with the last part as a prefix.
    EXPECT_EQ(ids(search(QStringLiteral("don't")).hits), QStringList({ "a.ROM.6.16" }));
    // The word and the group must both match. Genesis 1:1 qualifies through "created" and 1:22
    // through "blessed"; 2:3 has "God" and "blessed" too, but "seventh" rules it out.
    EXPECT_EQ(ids(search(QStringLiteral("God (blessed OR created) -seventh")).hits),
        QStringList({ "b.GEN.1.1", "a.GEN.1.22", "b.GEN.1.22" }));
    // Negations alone leave nothing to search for, which is an empty result and not an error; the
    // helper would have recorded an error.
    const auto onlyNegations = search(QStringLiteral("-law -sin"));
    EXPECT_TRUE(onlyNegations.hits.empty());
    EXPECT_EQ(onlyNegations.total, 0);
}

TEST_F(ScriptureSearch, NothingSearchableOrNoVersionsGivesNothing)
{
    // The first pair has a version but no searchable text, the second has a good text but no
    // version. Either one alone is enough to give an empty result without an error.
    for (const auto& [text, versions] : std::vector<std::pair<QString, QStringList>> {
             { QStringLiteral("-"), { QStringLiteral("a") } }, { QStringLiteral("bless*"), {} } }) {
        const auto result = search(text, SearchScope::wholeBible(), versions);
        EXPECT_TRUE(result.hits.empty());
        EXPECT_EQ(result.total, 0);
    }
    // A version id that is not in the library behaves like one without matches.
    EXPECT_EQ(search(QStringLiteral("bless*"), SearchScope::wholeBible(), { QStringLiteral("missing") }).total, 0);
}

TEST_F(ScriptureSearch, DeuterocanonScopeInCanonWithoutItMatchesNothing)
{
    // This canon has one book in each testament and nothing else, so the deuterocanon scope has no
    // book to name.
    const Canon small(
        { makeBook(QStringLiteral("GEN"), Testament::ot, 1), makeBook(QStringLiteral("MAT"), Testament::nt, 2) }, {},
        {}, {});
    // The list must be present and empty. Were it absent, the scope would say nothing about which
    // books to leave out, and the matching verses of "b" could come back.
    EXPECT_EQ(SearchScope::deuterocanon().bookIds(small), std::optional<QStringList>(QStringList()));
    auto result = SearchRepository(m_library.database, small)
                      .searchScripture(
                          QStringLiteral("bless*"), { QStringLiteral("b") }, SearchScope::deuterocanon(), false, 10);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->total, 0);
    EXPECT_TRUE(result->hits.empty());
}

TEST_F(ScriptureSearch, SyntaxErrorReachesTheCaller)
{
    // This text becomes "sheep"* AND), which is passed on as it is; the error comes from FTS5 and
    // must reach the caller with its message intact.
    auto result = repository().searchScripture(
        QStringLiteral("sheep AND )"), { QStringLiteral("a") }, SearchScope::wholeBible(), false, 10);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.contains(QStringLiteral("syntax error")))
        << result.error().message.toStdString();
}

TEST_F(ScriptureSearch, StatementsScanTheFullTextIndexFirst)
{
    const auto withScope = SearchRepository::scriptureStatements(2, 3, true, 500);
    const auto plain = SearchRepository::scriptureStatements(1, std::nullopt, false, 500);
    const auto ranged = SearchRepository::scriptureStatements(1, 2, false, 500, true);
    for (const QString& sql : { withScope.count, withScope.hits, plain.count, plain.hits, ranged.count, ranged.hits,
             QString::fromUtf8(ScriptureRepository::searchCountStatement()) }) {
        const std::string text = plan(*m_library.database, sql);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the plan begins with the full-text scan. Started from another table, the query
        // would have to probe the index for one row after another.
        EXPECT_EQ(text.rfind("SCAN verse_fts VIRTUAL TABLE", 0), 0u) << sql.toStdString() << "\n" << text;
    }
    // The bounds of the rows searched come from an index, never from a pass over the verse table: a few books'
    // from the verse key, a version's from two seeks.
    const std::string books = plan(*m_library.database, withScope.bounds);
    // SQLite gives this name to the index it creates for a table's own key. Covering means that
    // the bounds are answered from the index without reading the verse rows.
    EXPECT_NE(books.find("USING COVERING INDEX sqlite_autoindex_verse_1"), std::string::npos) << books;
    const std::string version = plan(*m_library.database, SearchRepository::versionBoundsStatement());
    EXPECT_NE(version.find("USING COVERING INDEX verse_by_version"), std::string::npos) << version;
    // SQLite also writes SCAN for a pass over a whole index, and such a plan would satisfy the
    // check above. This line rules it out, so that the index is only sought into.
    EXPECT_EQ(version.find("SCAN verse"), std::string::npos) << version;
}

namespace {

// 3,000 verses that all say "praise".
Library psalmLibrary()
{
    Library library = openLibrary();
    QList<ParsedChapter> chapters;
    // Thirty chapters of 100 verses, six times the limit of 500 that the tests use, so the hits
    // are cut while the total is not.
    for (int c = 1; c <= 30; ++c) {
        QList<ParsedVerse> verses;
        for (int v = 1; v <= 100; ++v)
            verses << verse(QStringLiteral("PSA"), c, v, QStringLiteral("praise the lord number %1").arg(v));
        chapters << chapter(c, verses);
    }
    save(library, record(QStringLiteral("p")), parsed({ book(QStringLiteral("PSA"), chapters) }));
    return library;
}

} // namespace

TEST(ScriptureSearchLimits, TotalCountsEveryMatchWhileHitsAreCutInCanonicalOrder)
{
    Library library = psalmLibrary();
    auto result = SearchRepository(library.database, realCanon())
                      .searchScripture(
                          QStringLiteral("praise"), { QStringLiteral("p") }, SearchScope::wholeBible(), false, 500);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->total, 3000);
    ASSERT_EQ(result->hits.size(), 500u);
    // All hits come from one book of one version, so chapter and verse are enough to compare their
    // order.
    EXPECT_TRUE(
        std::is_sorted(result->hits.begin(), result->hits.end(), [](const ScriptureHit& a, const ScriptureHit& b) {
            return std::pair(a.chapter, a.verse) < std::pair(b.chapter, b.verse);
        }));
}

// A search whose flag is set stops inside SQLite; the pooled connection serves the next search as before.
TEST(ScriptureSearchLimits, ACancelledSearchStopsAndLeavesTheConnectionAsItWas)
{
    Library library = psalmLibrary();
    const SearchRepository repo(library.database, realCanon());
    // Set before the search starts, so there is no race between the search and whoever cancels it.
    const std::atomic<bool> cancelled { true };
    // The second round cancels on a connection that has already been through a stop and a full
    // search. The search after the stop runs once without a flag and once with a clear one, since
    // a leftover from the cancelled search might disturb only one of the two.
    for (int round = 0; round < 2; ++round) {
        auto stopped = repo.searchScripture(
            QStringLiteral("praise"), { QStringLiteral("p") }, SearchScope::wholeBible(), false, 500, &cancelled);
        ASSERT_FALSE(stopped.ok());
        EXPECT_TRUE(SqliteConnection::isInterrupted(stopped.error())) << stopped.error().message.toStdString();
        auto whole = repo.searchScripture(QStringLiteral("praise"), { QStringLiteral("p") }, SearchScope::wholeBible(),
            false, 500, round == 0 ? nullptr : &kNotCancelled);
        ASSERT_TRUE(whole.ok()) << whole.error().message.toStdString();
        EXPECT_EQ(whole->total, 3000);
    }
}

namespace {

// Records the statements SQLite begins on a connection, FTS5's nested ones included (the pool's BEGIN and
// COMMIT aside), and cancels the search
// when the statement numbered cancelAt begins.
struct StatementLog
{
    // Null when the log is only to record.
    std::atomic<bool>* cancel = nullptr;
    // An index into begun, counted without the pool's own statements. The default of -1 matches no
    // statement.
    int cancelAt = -1;
    QStringList begun;
    int begunAfterCancel = 0;

    // Has the signature that sqlite3_trace_v2 requires. For a statement event the third argument
    // is the prepared statement.
    static int onStatement(unsigned, void* context, void* statement, void*)
    {
        auto* log = static_cast<StatementLog*>(context);
        // This is the SQL as it was prepared, with its placeholders and not the bound values, so
        // the same statement run for different rows gives equal text. The cancellation test relies
        // on that to pick out repeats.
        const QString sql = QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        // The pool's transaction around each read is not the search's.
        if (sql == QLatin1String("BEGIN") || sql == QLatin1String("COMMIT"))
            return 0;
        // Checked before the cancelling below, so the statement that triggers the cancel is not
        // counted as one begun after it.
        if (log->cancel && log->cancel->load())
            ++log->begunAfterCancel;
        log->begun << sql;
        // The statement was appended just above, so its index is the size less one.
        if (log->cancel && log->begun.size() - 1 == log->cancelAt)
            SqliteConnection::cancel(*log->cancel);
        return 0;
    }
};

// Sequential reads on one thread reuse the pool's one idle reader, so the log sees the search's connection.
void traceReader(AppDatabase& database, StatementLog* log)
{
    // Installs the trace from within a read, to get at the handle of the connection that the next
    // search will use. SQLite keeps one trace per connection, so a new log replaces the earlier
    // one and a null log switches tracing off. SQLite stores only the pointer, so a log has to be
    // replaced or removed before it is destroyed.
    const Status traced = database.writer().read([log](SqliteConnection& c) -> Status {
        sqlite3_trace_v2(c.handle(), log ? SQLITE_TRACE_STMT : 0, log ? StatementLog::onStatement : nullptr, log);
        return {};
    });
    ASSERT_TRUE(traced.ok());
}

} // namespace

// Cancelled as any of its statements begins, a search begins no further statement (FTS5 would first merge
// every word of a prefix, which nothing stops), fails as interrupted and leaves the connection to serve the next
// search whole.
TEST(ScriptureSearchLimits, ACancelledSearchBeginsNoFurtherStatement)
{
    Library library = psalmLibrary();
    const SearchRepository repo(library.database, realCanon());
    const SearchScope psalms = SearchScope::book(QStringLiteral("PSA"));
    // The uncancelled run comes first, to learn which statements a search begins and in what
    // order; its list then supplies the points at which to cancel.
    StatementLog whole;
    traceReader(*library.database, &whole);
    ASSERT_TRUE(repo.searchScripture(QStringLiteral("pr* OR th*"), { QStringLiteral("p") }, psalms, false, 500,
                        &kNotCancelled, false)
                    .ok());
    // The bounds, the ranked hits, FTS5's ranking inside them and the count at least.
    ASSERT_GE(whole.begun.size(), 4) << whole.begun.join(QLatin1Char('\n')).toStdString();

    // FTS5 reads each ranked row's length with a statement of its own: each kind of statement is cancelled once.
    for (int at = 0; at < whole.begun.size(); ++at) {
        // Skips a statement whose text came earlier: if entries 4 and 5 are equal, indexOf gives 4
        // for both, and 5 is passed over.
        if (whole.begun.indexOf(whole.begun[at]) != at)
            continue;
        SCOPED_TRACE("cancelled as this begins: " + whole.begun[at].toStdString());
        // A new flag for each round, since one that is already set would stop the search before it
        // reached the chosen statement.
        std::atomic<bool> cancel { false };
        StatementLog log { &cancel, at, {}, 0 };
        // From here on the trace writes to this round's log, so the list that the loop runs over
        // no longer grows.
        traceReader(*library.database, &log);
        auto stopped = repo.searchScripture(
            QStringLiteral("pr* OR th*"), { QStringLiteral("p") }, psalms, false, 500, &cancel, false);
        // Comes before the assertions, because a failed one leaves the test at once, and the
        // connection would still point to a log that no longer exists.
        traceReader(*library.database, nullptr);
        ASSERT_FALSE(stopped.ok());
        EXPECT_TRUE(SqliteConnection::isInterrupted(stopped.error())) << stopped.error().message.toStdString();
        EXPECT_EQ(log.begunAfterCancel, 0) << log.begun.join(QLatin1Char('\n')).toStdString();

        // The same connection must then find every verse, with no trace attached and a flag that
        // is clear.
        auto next = repo.searchScripture(
            QStringLiteral("praise"), { QStringLiteral("p") }, psalms, false, 500, &kNotCancelled, false);
        ASSERT_TRUE(next.ok()) << next.error().message.toStdString();
        EXPECT_EQ(next->total, 3000);
    }
}

// Seven rows mention the shepherd: five notes that repeat the word in their body, a study that has
// it only in the title, and a favorite that has it in the label. The tests on limits, kinds and
// snippets rest on these differences.
class NoteSearch : public testing::Test
{
protected:
    void SetUp() override
    {
        m_library = openLibrary();
        const Status written = m_library.database->writer().write([](SqliteConnection& c) -> Status {
            // Carries its own quotes, because it is pasted into the SQL text as a literal and not
            // bound.
            const char* now = "'2024-01-01 00:00:00.000'";
            QString sql;
            for (int i = 0; i < 5; ++i) {
                // The first arg fills both places marked %1, the id and the end of the body; the
                // second then fills both timestamps. The values go in by column position, so the
                // order here must follow the table's.
                sql += QStringLiteral("INSERT INTO verse_note VALUES ('n%1', 'GEN', 1, 1, 1, 1, "
                                      "'shepherd shepherd shepherd %1', %2, %2);")
                           .arg(i)
                           .arg(QLatin1String(now));
            }
            sql += QStringLiteral("INSERT INTO study(id, title, question, answerMarkdown, createdAt, updatedAt) VALUES "
                                  "('s1', 'The good shepherd', 'Who leads?', 'A long answer about many other things "
                                  "and then some more words', %1, %1);"
                                  "INSERT INTO favorite(id, bookId, chapter, label, createdAt) VALUES "
                                  "('f1', 'PSA', 23, 'Shepherd psalm', %1);")
                       .arg(QLatin1String(now));
            return c.exec(sql);
        });
        ASSERT_TRUE(written.ok()) << written.error().message.toStdString();
    }

    // No set means every kind, whereas an empty set means no kind and finds nothing.
    std::vector<NoteHit> search(const QString& text, std::optional<QSet<QString>> kinds, int limit) const
    {
        auto result = SearchRepository(m_library.database, realCanon()).searchNotes(text, kinds, false, limit);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message.toStdString());
        return result.ok() ? *result : std::vector<NoteHit> {};
    }

    Library m_library;
};

TEST_F(NoteSearch, KindFilterAppliesBeforeTheLimit)
{
    EXPECT_EQ(search(QStringLiteral("shepherd"), std::nullopt, 3).size(), 3u);
    // Five notes match as well, so a limit of 2 applied before the filter could be used up by
    // notes and leave the study out.
    const auto studies = search(QStringLiteral("shepherd"), QSet<QString> { QStringLiteral("study") }, 2);
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(studies[0].id(), QStringLiteral("study.s1"));
    EXPECT_TRUE(search(QStringLiteral("shepherd"), QSet<QString> {}, 10).empty());
}

TEST_F(NoteSearch, SnippetsComeFromTheBodyOnly)
{
    const auto hits = search(QStringLiteral("shepherd"),
        QSet<QString> { QStringLiteral("study"), QStringLiteral("favorite"), QStringLiteral("note") }, 20);
    // The five notes, the study and the favorite.
    ASSERT_EQ(hits.size(), 7u);
    for (const NoteHit& hit : hits) {
        if (hit.kind == QStringLiteral("study")) {
            EXPECT_EQ(hit.title, QStringLiteral("The good shepherd"));
            // The word is only in the study's title, so its snippet has no mark and starts with
            // the question.
            EXPECT_FALSE(hit.snippet.contains(QChar(1))) << hit.snippet.toStdString();
            EXPECT_TRUE(hit.snippet.startsWith(QStringLiteral("Who leads?"))) << hit.snippet.toStdString();
        } else if (hit.kind == QStringLiteral("favorite")) {
            EXPECT_EQ(hit.title, QStringLiteral("Shepherd psalm"));
            // The label is shown as the title, and a favorite has no body to quote.
            EXPECT_EQ(hit.snippet, QString());
        } else {
            EXPECT_TRUE(hit.snippet.startsWith(QStringLiteral("\u0001shepherd\u0002"))) << hit.snippet.toStdString();
        }
    }
}

TEST_F(NoteSearch, NoteHitsAreOneLineAndNameTheirPassage)
{
    // The body mixes several breaks: two line feeds, a carriage return with line feed followed by
    // spaces, a tab, and character 8232, the Unicode line separator.
    const Status written = m_library.database->writer().write([](SqliteConnection& c) -> Status {
        return c.exec(QStringLiteral("INSERT INTO verse_note VALUES ('multi', 'JHN', 3, 16, 4, 2, '# Love' || "
                                     "char(10, 10) || '**God** so ' || char(13, 10) || '  loved' || char(9) || "
                                     "'the world' || char(8232) || 'again', '2024-01-01', '2024-01-01');"));
    });
    ASSERT_TRUE(written.ok()) << written.error().message.toStdString();
    const auto hits = search(QStringLiteral("loved"), std::nullopt, 10);
    ASSERT_EQ(hits.size(), 1u);
    // Each run of line breaks, with the spaces around it, becomes one space, so "so ", the break
    // and "  loved" give "so loved". The tab is kept, since it does not break the line, and the
    // Markdown signs stay as typed.
    EXPECT_EQ(hits[0].snippet, QStringLiteral("# Love **God** so \u0001loved\u0002\tthe world again"));
    // The passage runs from John 3:16 to 4:2, in the order in which the row was inserted.
    EXPECT_EQ(hits[0].passage, (VerseRange { QStringLiteral("JHN"), 3, 16, 4, 2 }));

    for (const NoteHit& hit : search(QStringLiteral("shepherd"), std::nullopt, 20)) {
        // Only notes carry a passage; a study or a favorite must leave it unset, even though the
        // favorite has a book and a chapter.
        EXPECT_EQ(hit.passage.has_value(), hit.kind == QStringLiteral("note")) << hit.id().toStdString();
        if (hit.kind == QStringLiteral("study")) {
            // The question and the answer are stored in separate columns and appear in the snippet
            // joined by a single space.
            EXPECT_TRUE(hit.snippet.startsWith(QStringLiteral("Who leads? A long"))) << hit.snippet.toStdString();
        }
    }
}

} // namespace
