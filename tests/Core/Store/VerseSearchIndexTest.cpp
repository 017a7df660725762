#include "Core/Store/VerseSearchIndex.h"

#include "Core/Backup/BackupService.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/FtsTokenizer.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndexHolder.h"

#include "ScriptureFixtures.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>

#include <cstring>
#include <map>

#include <gtest/gtest.h>

using namespace ScriptureFixtures;

namespace {

const Canon& realCanon()
{
    static const Canon canon = Canon::load(QDir(TestSupport::resourcesDir()).filePath(QStringLiteral("canon"))).value();
    return canon;
}

const QString kKjv = QStringLiteral("eng-kjv");
const QString kGutenberg = QStringLiteral("pg10-images-3");
const QString kKjvCopy = QStringLiteral("eng-kjv-copy");

// Both real Bibles and the KJV again under an id of its own, imported once per process: three versions, so that a
// search can leave some of them out.
const Library& realBibles()
{
    static const Library library = [] {
        Library made = openLibrary();
        const AppPaths paths(made.dir->filePath(QStringLiteral("lib")));
        const EPUBImporter importer(made.database, paths, realCanon(), TestSupport::resourcesDir());
        EPUBImporter::Options copy;
        copy.versionId = kKjvCopy;
        copy.title = QStringLiteral("King James Version (copy)");
        copy.allowDuplicate = true;
        for (const auto& [file, options] :
            std::vector<std::pair<const char*, EPUBImporter::Options>> { { "epub/ebible/eng-kjv.epub", {} },
                { "epub/gutenberg/pg10-images-3.epub", {} }, { "epub/ebible/eng-kjv.epub", copy } }) {
            auto imported = importer.importEPUB(TestSupport::sharedTestData(QString::fromLatin1(file)), options);
            EXPECT_TRUE(imported) << (imported ? "" : imported.error().message.toStdString());
        }
        return made;
    }();
    return library;
}

SearchRepository fts5Only(const Library& library)
{
    SearchRepository repo(library.database, realCanon());
    repo.setMemoryIndexAllowed(false);
    return repo;
}

SearchRepository withIndex(const Library& library)
{
    SearchRepository repo(library.database, realCanon());
    repo.setMemoryIndexAllowed(true);
    return repo;
}

// Waits until the library's index answers for what the database holds now.
void waitForIndex(const Library& library)
{
    VerseSearchIndexHolder& holder = library.database->verseIndex();
    holder.prepare();
    auto ready = [&] {
        auto answered = library.database->writer().read(
            [&](SqliteConnection& c) -> Result<bool> { return holder.forSnapshot(c) != nullptr; });
        return answered && *answered;
    };
    ASSERT_EVENTUALLY(ready(), 60000);
}

struct Search
{
    QString text;
    bool wholeWord = false;
};

std::string describe(const Search& search, const QStringList& versions, const SearchScope& scope, int limit)
{
    return QString(search.text + (search.wholeWord ? QStringLiteral(" (whole word)") : QString())
        + QStringLiteral(" in ") + versions.join(QLatin1Char('+')) + QStringLiteral(" scope ")
        + QString::number(int(scope.kind())) + QLatin1Char(' ') + scope.bookId() + QLatin1Char(' ')
        + QString::number(scope.chapterNumber()) + QStringLiteral(" limit ") + QString::number(limit))
        .toStdString();
}

// The in-memory answer equals FTS5's: every hit with every field, in order, and the total.
void expectSameAsFts5(const Library& library, const Search& search, const QStringList& versions,
    const SearchScope& scope, int limit, std::optional<bool> expectFromMemory)
{
    SCOPED_TRACE(describe(search, versions, scope, limit));
    auto reference = fts5Only(library).searchScripture(search.text, versions, scope, search.wholeWord, limit);
    auto answer = withIndex(library).searchScripture(search.text, versions, scope, search.wholeWord, limit);
    ASSERT_TRUE(reference) << reference.error().message.toStdString();
    ASSERT_TRUE(answer) << answer.error().message.toStdString();
    if (expectFromMemory) {
        EXPECT_EQ(answer->fromMemory, *expectFromMemory);
    }
    EXPECT_FALSE(answer->totalPending);
    EXPECT_EQ(answer->total, reference->total);
    ASSERT_EQ(answer->hits.size(), reference->hits.size());
    for (size_t i = 0; i < answer->hits.size(); ++i) {
        ASSERT_EQ(answer->hits[i], reference->hits[i]) << "hit " << i << ": " << answer->hits[i].id().toStdString()
                                                       << " instead of " << reference->hits[i].id().toStdString();
    }
}

std::vector<FtsPhrase> phrasesOf(const QString& text, bool wholeWord);

// FTS5's own bm25 of every row matching the expression, by rowid.
std::map<qint64, double> fts5Ranks(const Library& library, const QString& expression)
{
    std::map<qint64, double> ranks;
    Status read = library.database->writer().read([&](SqliteConnection& c) -> Status {
        auto statement
            = c.prepare(QStringLiteral("SELECT rowid, bm25(verse_fts) FROM verse_fts WHERE verse_fts MATCH ?"));
        if (!statement)
            return fail(statement.error());
        statement->bind(1, expression);
        return statement->forEachRow([&] { ranks[statement->int64(0)] = statement->real(1); });
    });
    EXPECT_TRUE(read);
    return ranks;
}

// The index's ranks equal FTS5's, row for row and bit for bit: FTS5 keeps the best by these values and ties are
// common.
void expectFts5Ranks(const Library& library, const VerseSearchIndex& index, const QString& text, bool wholeWord)
{
    SCOPED_TRACE(text.toStdString());
    const std::map<qint64, double> expected = fts5Ranks(library, SearchRepository::ftsQuery(text, wholeWord).value());
    const std::vector<VerseSearchIndex::Match> ranks = index.ranks(phrasesOf(text, wholeWord));
    ASSERT_EQ(ranks.size(), expected.size());
    for (const VerseSearchIndex::Match& match : ranks) {
        const auto found = expected.find(match.rowid);
        ASSERT_NE(found, expected.end()) << match.rowid;
        ASSERT_EQ(std::memcmp(&match.rank, &found->second, sizeof(double)), 0)
            << "row " << match.rowid << ": " << match.rank << " instead of " << found->second;
    }
}

Result<std::shared_ptr<const VerseSearchIndex>> buildIndex(const Library& library, uint32_t runRows)
{
    return library.database->writer().read([&](SqliteConnection& c) -> Result<std::shared_ptr<const VerseSearchIndex>> {
        return VerseSearchIndex::build(c, nullptr, runRows);
    });
}

// The first and last rowid of the version's verses.
Result<std::pair<qint64, qint64>> versionRows(SqliteConnection& c, const QString& version)
{
    auto bounds = c.prepare(SearchRepository::versionBoundsStatement());
    if (!bounds)
        return fail(bounds.error());
    bounds->bind(1, version);
    auto row = bounds->step();
    if (!row)
        return fail(row.error());
    return std::pair(bounds->int64(0), bounds->int64(1));
}

// Writes FTS5's size record of the version's first verse as the SQL value given.
void setFirstSizeRecord(const Library& library, const char* version, const char* record)
{
    Status written = library.database->writer().write([&](SqliteConnection& c) -> Status {
        return c.exec(QStringLiteral("UPDATE verse_fts_docsize SET sz = %1 WHERE id = (SELECT min(rowid) FROM verse "
                                     "WHERE versionId = '%2')")
                          .arg(QLatin1String(record), QLatin1String(version)));
    });
    ASSERT_TRUE(written) << written.error().message.toStdString();
}

// Two rankings of one search agree: the total, and the best rows in order, with ranks to the bit and their verses.
void expectSameRanking(const VerseSearchIndex::Ranked& answer, const VerseSearchIndex& answering,
    const VerseSearchIndex::Ranked& expected, const VerseSearchIndex& reference)
{
    EXPECT_EQ(answer.total, expected.total);
    ASSERT_EQ(answer.best.size(), expected.best.size());
    for (size_t i = 0; i < answer.best.size(); ++i) {
        ASSERT_EQ(answer.best[i].rowid, expected.best[i].rowid) << i;
        ASSERT_EQ(std::memcmp(&answer.best[i].rank, &expected.best[i].rank, sizeof(double)), 0) << i;
        ASSERT_EQ(answering.hit(answer.best[i].row), reference.hit(expected.best[i].row)) << i;
    }
}

std::vector<FtsPhrase> phrasesOf(const QString& text, bool wholeWord)
{
    auto tokenizer = FtsTokenizer::verses();
    EXPECT_TRUE(tokenizer);
    auto phrases = VerseSearchIndex::conjunction(SearchRepository::ftsQuery(text, wholeWord).value(), **tokenizer);
    EXPECT_TRUE(phrases) << text.toStdString();
    return phrases.value_or(std::vector<FtsPhrase> {});
}

} // namespace

TEST(VerseSearchIndexRealBibles, AnswersEqualFts5AcrossQueriesScopesAndLimits)
{
    const Library& library = realBibles();
    waitForIndex(library);
    const QStringList all { kKjv, kGutenberg, kKjvCopy };
    const QStringList both { kKjv, kGutenberg };
    const std::vector<Search> searches {
        { QStringLiteral("th*") }, // more than 2000 matches
        { QStringLiteral("a*") },
        { QStringLiteral("the") },
        { QStringLiteral("\"and the\"") },
        { QStringLiteral("shepherd*") }, // fewer than 2000
        { QStringLiteral("Methuselah") },
        { QStringLiteral("\"the lord is my shepherd\"") },
        { QStringLiteral("love god") },
        { QStringLiteral("the"), true },
        { QStringLiteral("Jésus") }, // diacritics fold away
        { QStringLiteral("xylophonist") }, // no match
        { QStringLiteral("\"in the beginning\" AND God") },
        { QStringLiteral("love love god god") },
    };
    const std::vector<std::pair<QStringList, SearchScope>> scopes {
        { all, SearchScope::wholeBible() },
        { both, SearchScope::wholeBible() },
        { { kKjv, kKjvCopy }, SearchScope::newTestament() },
        { { kKjvCopy }, SearchScope::wholeBible() },
        { both, SearchScope::bookRange(QStringLiteral("GEN"), QStringLiteral("DEU")) },
        { { kGutenberg }, SearchScope::newTestament() },
        { both, SearchScope::oldTestament() },
        { both, SearchScope::chapter(QStringLiteral("PSA"), 23) },
    };
    for (const Search& search : searches) {
        for (const auto& [versions, scope] : scopes)
            expectSameAsFts5(library, search, versions, scope, 500, true);
    }
    // Limits around the candidate count: one hit, and more than 2000 / 4 so that more candidates are kept.
    for (const QString& text : { QStringLiteral("th*"), QStringLiteral("\"and the\""), QStringLiteral("lord") }) {
        for (int limit : { 1, 37, 600, 1200 })
            expectSameAsFts5(library, { text }, all, SearchScope::wholeBible(), limit, true);
    }
    // Anything but a conjunction of phrases is FTS5's to answer.
    for (const QString& text :
        { QStringLiteral("love OR hate"), QStringLiteral("love -god"), QStringLiteral("(love OR hate) god") })
        expectSameAsFts5(library, { text }, both, SearchScope::wholeBible(), 500, false);
}

TEST(VerseSearchIndexRealBibles, ScoresAreFts5Bm25ToTheBit)
{
    const Library& library = realBibles();
    auto index = buildIndex(library, VerseSearchIndex::kRunRows);
    ASSERT_TRUE(index) << index.error().message.toStdString();
    for (const auto& [text, wholeWord] : std::vector<std::pair<QString, bool>> { { QStringLiteral("th*"), false },
             { QStringLiteral("\"and the\""), false }, { QStringLiteral("love god"), false },
             { QStringLiteral("Methuselah"), true }, { QStringLiteral("\"the lord is my\""), false },
             { QStringLiteral("\"and the lord\" \"shall\"*"), false } })
        expectFts5Ranks(library, **index, text, wholeWord);
}

// However the rows are cut into runs (here many runs a version, and versions sharing one), a search ranks the same
// rows the same way and counts the same total.
TEST(VerseSearchIndexRealBibles, RunsOfAnySizeRankAlike)
{
    const Library& library = realBibles();
    auto whole = buildIndex(library, VerseSearchIndex::kRunRows);
    auto cut = buildIndex(library, 1000);
    ASSERT_TRUE(whole && cut);
    EXPECT_EQ((*whole)->runCount(), 3);
    EXPECT_GT((*cut)->runCount(), 90);
    const std::vector<VerseSearchIndex::Scope> scopes { { { kKjv, kGutenberg, kKjvCopy }, std::nullopt, std::nullopt },
        { { kGutenberg, kKjvCopy }, QStringList { QStringLiteral("PSA"), QStringLiteral("JHN") }, std::nullopt },
        { { kKjv }, QStringList { QStringLiteral("PSA") }, 23 } };
    for (const QString& text : { QStringLiteral("th*"), QStringLiteral("\"and the\""), QStringLiteral("love god"),
             QStringLiteral("\"the lord\"*") }) {
        const std::vector<FtsPhrase> phrases = phrasesOf(text, false);
        for (size_t s = 0; s < scopes.size(); ++s) {
            SCOPED_TRACE(text.toStdString() + " in scope " + std::to_string(s));
            auto expected = (*whole)->rank(phrases, scopes[s], 2000);
            auto answer = (*cut)->rank(phrases, scopes[s], 2000);
            ASSERT_TRUE(expected && answer);
            expectSameRanking(*answer, **cut, *expected, **whole);
        }
    }
}

// A version's part, read from its texts, ranks each search of that version as the whole index does, with the
// whole table's counts of rows with a hit from FTS5: words, prefixes common and not, phrases and none.
TEST(VerseSearchIndexRealBibles, AVersionsPartRanksItsSearchesAsTheWholeIndex)
{
    const Library& library = realBibles();
    auto whole = buildIndex(library, VerseSearchIndex::kRunRows);
    ASSERT_TRUE(whole) << whole.error().message.toStdString();
    const std::vector<std::pair<QString, bool>> searches { { QStringLiteral("the"), false },
        { QStringLiteral("a*"), false }, { QStringLiteral("lo*"), false }, { QStringLiteral("love"), true },
        { QStringLiteral("\"and the\""), false }, { QStringLiteral("love god"), false },
        { QStringLiteral("\"the lord\"*"), false }, { QStringLiteral("Methuselah"), true },
        { QStringLiteral("zzzz"), false } };
    Status checked = library.database->writer().read([&](SqliteConnection& c) -> Status {
        for (const QString& version : { kKjv, kGutenberg, kKjvCopy }) {
            auto rows = versionRows(c, version);
            if (!rows)
                return fail(rows.error());
            auto part = VerseSearchIndex::buildPart(c, rows->first, rows->second);
            if (!part)
                return fail(part.error());
            EXPECT_TRUE((*part)->isPart());
            const std::vector<VerseSearchIndex::Scope> scopes { { { version }, std::nullopt, std::nullopt },
                { { version }, QStringList { QStringLiteral("MAT"), QStringLiteral("JHN") }, std::nullopt },
                { { version }, QStringList { QStringLiteral("PSA") }, 23 } };
            for (const auto& [text, wholeWord] : searches) {
                const std::vector<FtsPhrase> phrases = phrasesOf(text, wholeWord);
                auto hits = SearchRepository::tableHits(c, **part, phrases);
                if (!hits)
                    return fail(hits.error());
                for (size_t s = 0; s < scopes.size(); ++s) {
                    SCOPED_TRACE(version.toStdString() + ": " + text.toStdString() + " in scope " + std::to_string(s));
                    auto expected = (*whole)->rank(phrases, scopes[s], 2000);
                    auto answer = (*part)->rank(phrases, scopes[s], 2000, nullptr, &*hits);
                    EXPECT_TRUE(expected && answer);
                    if (expected && answer)
                        expectSameRanking(*answer, **part, *expected, **whole);
                }
            }
            // Its own counts of rows with a hit are not the table's: without those it does not rank.
            EXPECT_FALSE((*part)->rank(phrasesOf(QStringLiteral("the"), false), scopes.front(), 10));
        }
        return {};
    });
    EXPECT_TRUE(checked) << checked.error().message.toStdString();
}

// A superseded search stops inside the ranking, as one inside FTS5 does.
TEST(VerseSearchIndexRealBibles, ACancelledRankingStops)
{
    const Library& library = realBibles();
    auto index
        = library.database->writer().read([](SqliteConnection& c) -> Result<std::shared_ptr<const VerseSearchIndex>> {
              return VerseSearchIndex::build(c);
          });
    ASSERT_TRUE(index);
    const VerseSearchIndex::Scope scope { { kKjv, kGutenberg }, std::nullopt, std::nullopt };
    const std::atomic<bool> cancelled { true };
    auto stopped = (*index)->rank(phrasesOf(QStringLiteral("th*"), false), scope, 2000, &cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(SqliteConnection::isInterrupted(stopped.error()));
    const std::atomic<bool> running { false };
    auto ranked = (*index)->rank(phrasesOf(QStringLiteral("th*"), false), scope, 2000, &running);
    ASSERT_TRUE(ranked);
    EXPECT_EQ(ranked->best.size(), 2000u);
}

TEST(VerseSearchIndexPhrases, OnlyConjunctionsOfQuotedPhrasesAreTaken)
{
    auto tokenizer = FtsTokenizer::verses();
    ASSERT_TRUE(tokenizer);
    auto phrases = [&](const char* expression) {
        return VerseSearchIndex::conjunction(QString::fromUtf8(expression), **tokenizer);
    };
    using Phrases = std::vector<FtsPhrase>;
    EXPECT_EQ(phrases("\"Th\"*"), (Phrases { { { "th" }, true } }));
    EXPECT_EQ(phrases("\"and The\" AND \"Jésus\"*"), (Phrases { { { "and", "the" }, false }, { { "jesus" }, true } }));
    EXPECT_EQ(phrases("\"love\"* \"god\"* \"love\"*"),
        (Phrases { { { "love" }, true }, { { "god" }, true }, { { "love" }, true } }));
    for (const char* other : { "\"a\" OR \"b\"", "\"a\" NOT \"b\"", "(\"a\")", "\"a\" AND (\"b\" OR \"c\")", "\"\"",
             "\"a\"\"b\"", "\"a", "a", "\"a\"  \"b\"", "\"a\" AND", "\"-\"", "\"a\"**" })
        EXPECT_FALSE(phrases(other)) << other;
}

namespace {

// A small library with two versions; its verses reach the index through the triggers.
Library smallLibrary()
{
    Library library = openLibrary();
    save(library, record(QStringLiteral("a")),
        parsed({ book(QStringLiteral("GEN"),
            { chapter(1,
                { verse(QStringLiteral("GEN"), 1, 1, QStringLiteral("In the beginning God created the heaven")),
                    verse(QStringLiteral("GEN"), 1, 2, QStringLiteral("And the earth was without form")) }) }) }));
    save(library, record(QStringLiteral("b")),
        parsed({ book(QStringLiteral("JHN"),
            { chapter(
                1, { verse(QStringLiteral("JHN"), 1, 1, QStringLiteral("In the beginning was the Word")) }) }) }));
    return library;
}

// The first search may be told where its answer comes from; the later ones may find a new index ready.
// With the index built, every search is answered from it. Right after a write the index is behind: the hits must
// still be the written library's, whether FTS5 answers or the index rebuilt on the new snapshot wins the race.
void expectSmallSearchesEqualFts5(const Library& library, const QStringList& versions, bool indexBuilt)
{
    for (const QString& text : { QStringLiteral("the"), QStringLiteral("beginning"), QStringLiteral("\"in the\""),
             QStringLiteral("lord"), QStringLiteral("w*") }) {
        expectSameAsFts5(library, { text }, versions, SearchScope::wholeBible(), 500,
            indexBuilt ? std::optional<bool>(true) : std::nullopt);
    }
}

} // namespace

// A change of the verses makes the index stale at once: the search that follows is FTS5's, never the old index's.
TEST(VerseSearchIndexFreshness, ImportsAndRemovalsAreSeenAtOnce)
{
    Library library = smallLibrary();
    const QStringList all { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    waitForIndex(library);
    expectSmallSearchesEqualFts5(library, all, true);

    save(library, record(QStringLiteral("c")),
        parsed({ book(QStringLiteral("PSA"),
            { chapter(23, { verse(QStringLiteral("PSA"), 23, 1, QStringLiteral("The LORD is my shepherd")) }) }) }));
    expectSmallSearchesEqualFts5(library, all, false);
    waitForIndex(library);
    expectSmallSearchesEqualFts5(library, all, true);

    ASSERT_TRUE(ScriptureRepository(library.database).remove(QStringLiteral("a")).value());
    expectSmallSearchesEqualFts5(library, all, false);
    waitForIndex(library);
    expectSmallSearchesEqualFts5(library, all, true);
}

// The build reads FTS5's instances on helper connections of its own beside the one it was given; a write that
// lands after the build's snapshot was taken is read by none of them.
TEST(VerseSearchIndexFreshness, AWriteDuringTheBuildIsNotReadIntoIt)
{
    Library library = openLibrary();
    const AppPaths paths(library.dir->filePath(QStringLiteral("lib")));
    const EPUBImporter importer(library.database, paths, realCanon(), TestSupport::resourcesDir());
    ASSERT_TRUE(importer.importEPUB(TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")), {}));
    Status checked = library.database->writer().read([&](SqliteConnection& c) -> Status {
        auto stamp = VerseSearchIndex::currentStamp(c);
        if (!stamp)
            return fail(stamp.error());
        // Words the whole alphabet through, so that every part of the instances changes.
        save(library, record(QStringLiteral("late")),
            parsed({ book(QStringLiteral("PSA"),
                { chapter(23,
                    { verse(QStringLiteral("PSA"), 23, 1,
                        QStringLiteral("And behold the LORD is my shepherd I shall not want yea zion")) }) }) }));
        auto index = VerseSearchIndex::build(c);
        if (!index)
            return fail(index.error());
        EXPECT_EQ((*index)->stamp(), *stamp);
        for (const QString& text : { QStringLiteral("the"), QStringLiteral("\"the lord\""), QStringLiteral("z*") }) {
            SCOPED_TRACE(text.toStdString());
            std::map<qint64, double> expected;
            auto statement
                = c.prepare(QStringLiteral("SELECT rowid, bm25(verse_fts) FROM verse_fts WHERE verse_fts MATCH ?"));
            EXPECT_TRUE(statement);
            statement->bind(1, SearchRepository::ftsQuery(text, false).value());
            EXPECT_TRUE(statement->forEachRow([&] { expected[statement->int64(0)] = statement->real(1); }));
            const std::vector<VerseSearchIndex::Match> ranks = (*index)->ranks(phrasesOf(text, false));
            EXPECT_EQ(ranks.size(), expected.size());
            for (const VerseSearchIndex::Match& match : ranks) {
                const auto found = expected.find(match.rowid);
                EXPECT_TRUE(found != expected.end() && found->second == match.rank) << match.rowid;
            }
        }
        return {};
    });
    EXPECT_TRUE(checked) << checked.error().message.toStdString();
}

// A search that comes while the index is being built asks FTS5, and the build ending first stops it there: the
// index answers, with FTS5's own hits, order and total. The library is opened anew for each search, so no index is
// held yet; the hook lets the build end before FTS5 starts.
TEST(VerseSearchIndexFreshness, ASearchDuringTheBuildTakesTheIndexOnceItIsBuilt)
{
    const Library& library = realBibles();
    const AppPaths paths(library.dir->filePath(QStringLiteral("lib")));
    struct Case
    {
        Search search;
        QStringList versions;
        SearchScope scope;
    };
    const std::vector<Case> cases {
        { { QStringLiteral("the") }, { kKjv }, SearchScope::wholeBible() },
        { { QStringLiteral("th*") }, { kKjv, kGutenberg, kKjvCopy }, SearchScope::wholeBible() },
        { { QStringLiteral("\"and the\"") }, { kKjvCopy }, SearchScope::book(QStringLiteral("JHN")) },
        { { QStringLiteral("love"), true }, { kGutenberg }, SearchScope::newTestament() },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(describe(one.search, one.versions, one.scope, 500));
        bool askedFts5 = false;
        // The build may end before the search looks: then it is not during the build, and is tried again.
        for (int attempt = 0; attempt < 20 && !askedFts5; ++attempt) {
            auto reopened = AppDatabase::open(paths);
            ASSERT_TRUE(reopened);
            const Library fresh { nullptr, *reopened };
            VerseSearchIndexHolder& holder = fresh.database->verseIndex();
            SearchRepository search = withIndex(fresh);
            search.setBeforeFts5DuringBuild([&] {
                askedFts5 = true;
                EXPECT_EVENTUALLY(!holder.isBuilding(), 60000);
            });
            holder.prepare();
            auto answer = search.searchScripture(
                one.search.text, one.versions, one.scope, one.search.wholeWord, 500, nullptr, true);
            ASSERT_TRUE(answer) << answer.error().message.toStdString();
            if (!askedFts5)
                continue;
            EXPECT_TRUE(answer->fromMemory);
            auto reference
                = fts5Only(fresh).searchScripture(one.search.text, one.versions, one.scope, one.search.wholeWord, 500);
            ASSERT_TRUE(reference);
            EXPECT_FALSE(answer->totalPending);
            EXPECT_EQ(answer->total, reference->total);
            EXPECT_EQ(answer->hits, reference->hits);
        }
        EXPECT_TRUE(askedFts5);
    }
}

// While the open version's part and then the whole index are built, every search, of that version or another,
// answers as FTS5 does, whether the part, the index or FTS5 answers it.
TEST(VerseSearchIndexFreshness, SearchesWhileThePartAndTheWholeAreBuiltAnswerAsFts5)
{
    const Library& library = realBibles();
    auto reopened = AppDatabase::open(AppPaths(library.dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(reopened);
    const Library fresh { nullptr, *reopened };
    VerseSearchIndexHolder& holder = fresh.database->verseIndex();
    holder.prepare(kKjvCopy);
    for (int round = 0; round < 100; ++round) {
        const bool built = holder.current() != nullptr;
        expectSameAsFts5(fresh, { QStringLiteral("th*") }, { kKjvCopy }, SearchScope::wholeBible(), 500, std::nullopt);
        expectSameAsFts5(fresh, { QStringLiteral("\"and the\"") }, { kKjvCopy },
            SearchScope::book(QStringLiteral("JHN")), 500, std::nullopt);
        expectSameAsFts5(
            fresh, { QStringLiteral("lo*") }, { kKjv, kKjvCopy }, SearchScope::wholeBible(), 500, std::nullopt);
        if (built)
            break;
    }
    EXPECT_TRUE(holder.current());
}

// A restore swaps another database in while the library is closed; the library opened afterwards never answers
// from the index of the one before.
TEST(VerseSearchIndexFreshness, ARestoredLibraryIsNotAnsweredFromTheOldIndex)
{
    Library library = smallLibrary();
    const AppPaths paths(library.dir->filePath(QStringLiteral("lib")));
    const QString archive = library.dir->filePath(QStringLiteral("backup.zip"));
    ASSERT_TRUE(BackupService(library.database, paths).backup(archive));
    save(library, record(QStringLiteral("c")),
        parsed({ book(QStringLiteral("PSA"),
            { chapter(23, { verse(QStringLiteral("PSA"), 23, 1, QStringLiteral("The LORD is my shepherd")) }) }) }));
    const QStringList all { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    waitForIndex(library);
    expectSmallSearchesEqualFts5(library, all, true);

    Status staged = BackupService(library.database, paths).restore(archive);
    ASSERT_TRUE(staged) << staged.error().message.toStdString();
    library.database.reset();
    auto swapped = BackupService::completePendingRestore(paths);
    ASSERT_TRUE(swapped) << swapped.error().message.toStdString();
    auto reopened = AppDatabase::open(paths);
    ASSERT_TRUE(reopened);
    library.database = *reopened;
    expectSmallSearchesEqualFts5(library, all, false);
    auto shepherd
        = withIndex(library).searchScripture(QStringLiteral("shepherd"), all, SearchScope::wholeBible(), false, 500);
    ASSERT_TRUE(shepherd);
    EXPECT_EQ(shepherd->total, 0);
}

// A backup can hold any rows: the index builds or steps aside, and the answers stay FTS5's.
TEST(VerseSearchIndexHostileRows, OddRowsBuildAndAnswerAsFts5)
{
    Library library = smallLibrary();
    const QString longText = QStringLiteral("the word ").repeated(3000) + QStringLiteral("lord");
    Status written = library.database->writer().write([&](SqliteConnection& c) -> Status {
        auto insert = c.prepare(QStringLiteral("INSERT INTO verse(versionId, bookId, chapter, verse, nativeChapter, "
                                               "nativeVerse, text) VALUES ('a', 'GEN', 2, ?, 2, ?, ?)"));
        if (!insert)
            return fail(insert.error());
        int number = 0;
        for (const QByteArray& text : { QByteArray(), QByteArray("the \xff\xfe lord \xc3"), longText.toUtf8() }) {
            insert->reset();
            ++number;
            insert->bind(1, number).bind(2, number).bind(3, QString::fromUtf8(text));
            if (Status ran = insert->run(); !ran)
                return ran;
        }
        // Invalid UTF-8 as it may sit in a file, past Qt's conversion.
        if (Status raw = c.exec(QStringLiteral("INSERT INTO verse(versionId, bookId, chapter, verse, nativeChapter, "
                                               "nativeVerse, text) VALUES ('a', 'GEN', 3, 1, 3, 1, "
                                               "CAST(x'746865ff20c36c6f7264' AS TEXT))"));
            !raw)
            return raw;
        // An indexed row without its verse, and a book id stored as bytes, which no list of ids matches.
        if (Status ghost
            = c.exec(QStringLiteral("INSERT INTO verse_fts(rowid, text) VALUES (999999, 'the ghost lord')"));
            !ghost)
            return ghost;
        return c.exec(QStringLiteral("INSERT INTO verse(versionId, bookId, chapter, verse, nativeChapter, "
                                     "nativeVerse, text) VALUES ('b', x'47454e', 9, 9, 9, 9, 'lord of the bytes')"));
    });
    ASSERT_TRUE(written) << written.error().message.toStdString();
    waitForIndex(library);
    const QStringList versions { QStringLiteral("a"), QStringLiteral("b") };
    expectSmallSearchesEqualFts5(library, versions, true);
    for (const SearchScope& scope : { SearchScope::wholeBible(), SearchScope::book(QStringLiteral("GEN")),
             SearchScope::chapter(QStringLiteral("GEN"), 2) })
        expectSameAsFts5(library, { QStringLiteral("lord") }, versions, scope, 500, true);
    // Runs of two rows: the ghost row, the long row and the rows of each version fall in runs of their own.
    auto tiny = buildIndex(library, 2);
    ASSERT_TRUE(tiny) << tiny.error().message.toStdString();
    for (const QString& text : { QStringLiteral("lord"), QStringLiteral("\"the word\""), QStringLiteral("th*"),
             QStringLiteral("\"the word\"*") })
        expectFts5Ranks(library, **tiny, text, false);
}

// Averages that do not count the table's rows would make every rank a division gone wrong: no index is built and
// every search is FTS5's.
TEST(VerseSearchIndexHostileRows, AveragesThatMissRowsLeaveSearchesToFts5)
{
    Library library = smallLibrary();
    Status written = library.database->writer().write([](SqliteConnection& c) -> Status {
        // One row of one token, where the table holds three.
        return c.exec(QStringLiteral("UPDATE verse_fts_data SET block = x'0101' WHERE id = 1"));
    });
    ASSERT_TRUE(written) << written.error().message.toStdString();
    VerseSearchIndexHolder& holder = library.database->verseIndex();
    holder.prepare();
    ASSERT_EVENTUALLY(!holder.isBuilding(), 30000);
    EXPECT_EQ(holder.current(), nullptr);
    for (const QString& text : { QStringLiteral("the"), QStringLiteral("\"in the\"") })
        expectSameAsFts5(
            library, { text }, { QStringLiteral("a"), QStringLiteral("b") }, SearchScope::wholeBible(), 500, false);
}

// A row whose text gives another count of tokens than FTS5 stored for it is not what the index holds: no part is
// made of its version, and its searches stay FTS5's.
TEST(VerseSearchIndexHostileRows, APartWhoseTextIsNotTheIndexedOneIsNotMade)
{
    Library library = smallLibrary();
    ASSERT_NO_FATAL_FAILURE(setFirstSizeRecord(library, "a", "x'09'"));
    Status checked = library.database->writer().read([](SqliteConnection& c) -> Status {
        auto rows = versionRows(c, QStringLiteral("a"));
        if (!rows)
            return fail(rows.error());
        EXPECT_FALSE(VerseSearchIndex::buildPart(c, rows->first, rows->second));
        return {};
    });
    EXPECT_TRUE(checked) << checked.error().message.toStdString();
    library.database->verseIndex().prepare(QStringLiteral("a"));
    for (const QString& text : { QStringLiteral("the"), QStringLiteral("\"the heaven\"") }) {
        expectSameAsFts5(library, { text }, { QStringLiteral("a") }, SearchScope::wholeBible(), 500, std::nullopt);
    }
}

// A size record the build cannot read: the build fails once, is not tried again for the same index, and every
// search is FTS5's, which does not need that row for these words.
TEST(VerseSearchIndexHostileRows, AFailedBuildLeavesSearchesToFts5)
{
    Library library = smallLibrary();
    ASSERT_NO_FATAL_FAILURE(setFirstSizeRecord(library, "b", "x''"));
    VerseSearchIndexHolder& holder = library.database->verseIndex();
    holder.prepare();
    ASSERT_EVENTUALLY(!holder.isBuilding(), 30000);
    EXPECT_EQ(holder.current(), nullptr);
    const QStringList versions { QStringLiteral("a") };
    for (const QString& text : { QStringLiteral("earth"), QStringLiteral("\"the heaven\"") }) {
        expectSameAsFts5(library, { text }, versions, SearchScope::wholeBible(), 500, false);
    }
    EXPECT_EQ(holder.buildsStarted(), 1);
}
