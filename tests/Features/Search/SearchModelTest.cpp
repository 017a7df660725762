/*
 * Drives the search model over a real library, from typed query to published hits. Scheduling
 * turns the query, options and reader position into a request, waits out a pause and hands the
 * request to a searcher away from the test's thread; resultsChanged then tells that the outcome is
 * in the model. Several tests wrap or replace the searcher to count, delay, fail or hold back
 * searches while the event loop spins. Others check the steps that need no search, such as
 * building a request or the summary text, or pin the hits and counts the store returns.
 */
#include "Reader/ReaderFixture.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/DatabasePool.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Features/Search/SearchModel.h"
#include "Support/ScopedGermanLocale.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>

namespace {

using Kind = SearchModel::Kind;
using Scope = SearchModel::ScopeChoice;

// Counts the searches that reach the pool and can hold one back for a while, around the real store.
struct InstrumentedSearch
{
    // Raised as a search begins, while finished is raised as it ends. Both are shared with the
    // searcher, so a search still running after its model was deleted has valid counters to write
    // to.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);

    // Returns a searcher that owns copies of everything it needs, so it does not depend on this
    // object's lifetime. The slow query sleeps before its search starts, and the failing one gets
    // a made-up error without reaching the store.
    SearchModel::Searcher around(
        const std::shared_ptr<AppDatabase>& database, QString slowQuery = {}, int slowMs = 0, QString failingQuery = {})
    {
        return [repo = SearchRepository(database, Canon::shared()), runs = runs, finished = finished, slowQuery, slowMs,
                   failingQuery](const SearchModel::Request& request) -> Result<SearchModel::Outcome> {
            ++*runs;
            if (!slowQuery.isEmpty() && request.query == slowQuery)
                QThread::msleep(ulong(slowMs));
            // With no failing query given, just an empty request would match here, and the model
            // starts no search for an empty query.
            Result<SearchModel::Outcome> outcome = request.query == failingQuery
                ? Result<SearchModel::Outcome>(fail(QStringLiteral("disk I/O error")))
                : SearchModel::run(repo, request);
            // Raised before the outcome gets back to the model. Tests that wait for this number
            // therefore process events afterwards, to let a delivery arrive.
            ++*finished;
            return outcome;
        };
    }
};

// Waits for the signal and for the model to be idle, as a newer search may still be on its way
// when the first signal comes. The spy has to be attached before scheduling or a publish could be
// missed. The 60 seconds are a ceiling: the wait ends as soon as both conditions hold.
bool waitForPublish(SearchModel& model, QSignalSpy& published, int count = 1)
{
    return QTest::qWaitFor([&] { return published.size() >= count && !model.isSearching(); }, 60000);
}

// Gives each kind once and sorted, so neither the number of hits nor their order matters to the
// comparison.
QStringList hitKinds(const std::vector<NoteHit>& hits)
{
    QStringList kinds;
    for (const NoteHit& hit : hits) {
        if (!kinds.contains(hit.kind))
            kinds.append(hit.kind);
    }
    kinds.sort();
    return kinds;
}

} // namespace

class Search : public ReaderFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before its reader is used.
        ReaderFixture::SetUp();
        reader().start();
    }

    // Types the query, sets the options and waits for the search to publish.
    void search(SearchModel& model, const QString& query, const SearchModel::Options& options = {})
    {
        // Attached afresh for each call, so publishes of earlier searches do not count towards
        // this one.
        QSignalSpy published(&model, &SearchModel::resultsChanged);
        model.setQuery(query);
        // A caller that gives no options resets the model to the defaults; nothing carries over
        // from the search before.
        model.setOptions(options);
        model.schedule(reader());
        ASSERT_TRUE(waitForPublish(model, published)) << query.toStdString();
    }
};

// Each call to schedule starts the pause anew, so the five keystrokes lead to one search, for the
// last text typed.
TEST_F(Search, FiveEditsFiftyMillisecondsApartRunOneSearch)
{
    InstrumentedSearch counter;
    SearchModel model(counter.around(m_library->database()));
    // A pause no 50 ms wait overshoots, however busy the machine.
    constexpr int kPauseMs = 1000;
    model.setPauseMs(kPauseMs);
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    for (const char* typed : { "s", "sh", "she", "shep", "shepherd" }) {
        model.setQuery(QString::fromLatin1(typed));
        model.schedule(reader());
        QTest::qWait(50);
    }
    ASSERT_TRUE(waitForPublish(model, published));
    // Two more pauses give a search left over from an earlier keystroke time to start and be
    // counted.
    QTest::qWait(2 * kPauseMs);
    // Counted by the searcher and by the model itself: a search that started but was dropped would
    // raise these and not the number of publishes.
    EXPECT_EQ(counter.runs->load(), 1);
    EXPECT_EQ(model.searchesStarted(), 1);
    EXPECT_EQ(published.size(), 1);
    ASSERT_FALSE(model.scripture().empty());
    // The start marker directly before the word shows that it was matched and highlighted, not
    // merely present in the verse.
    for (const ScriptureHit& hit : model.scripture())
        EXPECT_TRUE(hit.snippet.contains(QStringLiteral("\u0001shepherd"), Qt::CaseInsensitive))
            << hit.id().toStdString();
}

TEST_F(Search, ASlowFirstSearchThenAFastSecondPublishesOnlyTheSecond)
{
    InstrumentedSearch counter;
    // The first query sleeps for 600 ms, which lets the second overtake it.
    SearchModel model(counter.around(m_library->database(), QStringLiteral("jerusalem"), 600));
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    model.setQuery(QStringLiteral("jerusalem"));
    model.schedule(reader());
    // The second query is typed once the first search is under way. Typed during the pause it
    // would simply take the first one's place, and just one search would run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isSearching(); }, 30000));
    model.setQuery(QStringLiteral("bethlehem"));
    model.schedule(reader());
    EXPECT_TRUE(model.isSearching()) << "stays on until the newer search publishes";
    ASSERT_TRUE(waitForPublish(model, published));
    // A copy, so that the check at the end compares against the hits as they were before the slow
    // search finished.
    const std::vector<ScriptureHit> fast = model.scripture();
    ASSERT_FALSE(fast.empty());
    EXPECT_TRUE(fast.front().snippet.contains(QStringLiteral("Bethlehem"), Qt::CaseInsensitive));
    // The slow one finishes later and is dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.finished->load() == 2; }, 30000));
    // Gives the late outcome its chance to reach the model before the test checks that nothing
    // changed.
    QCoreApplication::processEvents();
    EXPECT_EQ(published.size(), 1);
    EXPECT_EQ(model.scripture(), fast);
}

TEST_F(Search, KindsChooseWhatIsSearched)
{
    SearchModel model(m_library->database());
    struct Row
    {
        const char* name;
        Kind kind;
        bool verses;
        QStringList noteKinds;
        // A pattern because counts and times vary. What matters is which parts appear: a kind that
        // searches no verses or no notes leaves that part out of the summary.
        QString summaryPattern;
    };
    // The companion fixture's stories are in the notes index; the library has no notes or Studies.
    const Row rows[] = {
        { "all", Kind::all, true, { "story" }, "^\\d+ verses · \\d+ notes · \\d+ ms$" },
        { "scripture", Kind::scripture, true, {}, "^\\d+ verses · \\d+ ms$" },
        { "notes", Kind::notes, false, { "story" }, "^\\d+ notes · \\d+ ms$" },
        { "studies", Kind::studies, false, {}, "^0 notes · \\d+ ms$" },
    };
    // One model serves all rows, so results of the kind before must be cleared: scripture after
    // all must show no notes, and notes after scripture no verses.
    for (const Row& row : rows) {
        SearchModel::Options options;
        options.kind = row.kind;
        options.currentVersionOnly = false;
        search(model, QStringLiteral("jericho"), options);
        EXPECT_EQ(!model.scripture().empty(), row.verses) << row.name;
        EXPECT_EQ(model.total() > 0, row.verses) << row.name;
        EXPECT_EQ(hitKinds(model.notes()), row.noteKinds) << row.name;
        EXPECT_TRUE(QRegularExpression(row.summaryPattern).match(model.summary()).hasMatch())
            << row.name << ": " << model.summary().toStdString();
        EXPECT_FALSE(model.error()) << row.name;
    }
}

TEST_F(Search, VersionChoiceFollowsTheOptionsAndThePosition)
{
    // Makes the Vulgate the current version, while the rows select the KJV, so the result tells
    // which of the two was used.
    reader().open(vulgate("PSA", 22));
    const QString kjvId = ReaderLibrary::kKjv;
    const QString vulgateId = ReaderLibrary::kVulgate;
    QStringList allIds;
    for (const VersionRecord& version : reader().versions())
        allIds.append(version.id);
    // A second controller that knows the installed versions but has opened no passage, for the
    // rows without a position.
    FakeReaderPage* idlePage = nullptr;
    auto noPosition = makeController(&idlePage);
    noPosition->reloadVersions();

    struct Row
    {
        const char* name;
        bool currentOnly;
        QSet<QString> selected;
        bool withPosition;
        QStringList expected;
    };
    const Row rows[] = {
        { "current only", true, {}, true, { vulgateId } },
        { "current only ignores the selection", true, { kjvId }, true, { vulgateId } },
        { "no selection falls back to the current", false, {}, true, { vulgateId } },
        { "the selection", false, { kjvId }, true, { kjvId } },
        { "no position: every installed version", true, {}, false, allIds },
        { "no position, a selection", false, { kjvId }, false, { kjvId } },
    };
    for (const Row& row : rows) {
        SearchModel::Options options;
        options.currentVersionOnly = row.currentOnly;
        options.selectedVersions = row.selected;
        // Building a request searches nothing, so the query text is of no account here.
        const SearchModel::Request request
            = SearchModel::request(QStringLiteral("x"), options, row.withPosition ? reader() : *noPosition);
        // Lists compare in order, so with no position the ids must come in the order in which the
        // reader lists its versions.
        EXPECT_EQ(request.versionIds, row.expected) << row.name;
    }
}

TEST_F(Search, ScopeChoicesMapToTheCanonicalPlaceOfTheReader)
{
    // The Vulgate's Psalm 22 is the canon's Psalm 23.
    reader().open(vulgate("PSA", 22));
    // Nothing is opened in this controller. Book and chapter scopes then have no place to refer to
    // and widen to the whole Bible.
    FakeReaderPage* idlePage = nullptr;
    auto noPosition = makeController(&idlePage);
    struct Row
    {
        const char* name;
        Scope scope;
        bool withPosition;
        SearchScope expected;
    };
    const Row rows[] = {
        { "whole", Scope::whole, true, SearchScope::wholeBible() },
        { "old testament", Scope::ot, true, SearchScope::oldTestament() },
        { "new testament", Scope::nt, true, SearchScope::newTestament() },
        { "deuterocanon", Scope::dc, true, SearchScope::deuterocanon() },
        { "current book", Scope::book, true, SearchScope::book(QStringLiteral("PSA")) },
        { "current chapter is canonical", Scope::chapter, true, SearchScope::chapter(QStringLiteral("PSA"), 23) },
        { "current book without a position", Scope::book, false, SearchScope::wholeBible() },
        { "current chapter without a position", Scope::chapter, false, SearchScope::wholeBible() },
        { "range", Scope::range, true, SearchScope::bookRange(QStringLiteral("RUT"), QStringLiteral("JOB")) },
    };
    for (const Row& row : rows) {
        SearchModel::Options options;
        options.scope = row.scope;
        // The ends of the range are set for every row, so the other scopes also show that they
        // ignore them.
        options.rangeFrom = QStringLiteral("RUT");
        options.rangeTo = QStringLiteral("JOB");
        const auto request
            = SearchModel::request(QStringLiteral("x"), options, row.withPosition ? reader() : *noPosition);
        EXPECT_EQ(request.scope, row.expected) << row.name;
    }

    // The chapter scope searches the canonical chapter: the Gutenberg text is the KJV's, so its Psalm 22 (counted
    // as the canon's 23 under the Vulgate scheme) is "My God, my God, why hast thou forsaken me".
    SearchModel model(m_library->database());
    SearchModel::Options options;
    options.scope = Scope::chapter;
    options.kind = Kind::scripture;
    search(model, QStringLiteral("forsaken"), options);
    // Without this, an empty result would pass the loop below unchecked.
    ASSERT_FALSE(model.scripture().empty());
    for (const ScriptureHit& hit : model.scripture()) {
        EXPECT_EQ(hit.versionId, ReaderLibrary::kVulgate);
        // Each hit carries both numberings: 23 is the chapter in the canon, by which the scope
        // filters, and 22 is the number within the Vulgate itself.
        EXPECT_EQ(hit.chapter, 23);
        EXPECT_EQ(hit.nativeChapter, 22);
    }
}

TEST_F(Search, EmptyingTheQueryClearsAtOnceAndBlanksRunNothing)
{
    InstrumentedSearch counter;
    SearchModel model(counter.around(m_library->database()));
    search(model, QStringLiteral("jordan"));
    ASSERT_FALSE(model.scripture().empty());
    // Kept because clearing the results must leave the time of the last search as it was.
    const double elapsed = model.elapsedMs();

    model.setQuery(QStringLiteral(" \t "));
    model.schedule(reader());
    // Checked with no wait in between: the clearing happens inside schedule and not after the
    // pause.
    EXPECT_TRUE(model.scripture().empty());
    EXPECT_TRUE(model.notes().empty());
    EXPECT_EQ(model.total(), 0);
    EXPECT_FALSE(model.isSearching());
    EXPECT_EQ(model.elapsedMs(), elapsed);
    // The summary looks at the untrimmed query.
    EXPECT_EQ(model.summary(), SearchModel::summary(QStringLiteral(" "), Kind::all, 0, 0, elapsed));
    EXPECT_TRUE(model.summary().startsWith(QStringLiteral("0 verses \u00B7 0 notes \u00B7 ")));

    // A blank query still reports zero verses and notes, while an empty one has no summary at all.
    model.setQuery(QString());
    model.schedule(reader());
    EXPECT_EQ(model.summary(), QString());
    // Waits longer than the pause; the count of 1 is the search for jordan, so neither blank nor
    // empty text started another.
    QTest::qWait(2 * SearchModel::kPauseMs);
    EXPECT_EQ(counter.runs->load(), 1);
}

TEST_F(Search, AFailureKeepsTheEarlierHitsAndTheNextSuccessClearsIt)
{
    InstrumentedSearch counter;
    SearchModel model(counter.around(m_library->database(), {}, 0, QStringLiteral("broken")));
    search(model, QStringLiteral("jordan"));
    // Copied before the failure, so that the later comparison is not with the model's own list.
    const std::vector<ScriptureHit> hits = model.scripture();
    const qint64 total = model.total();
    ASSERT_GT(total, 0);

    // The helper waits for resultsChanged, so this line also requires a failed search to signal.
    search(model, QStringLiteral("broken"));
    ASSERT_TRUE(model.error());
    // The store's message is appended in brackets to the model's own hint.
    EXPECT_EQ(*model.error(),
        QStringLiteral("Couldn't understand that search. Check quotes and AND/OR/NOT. (disk I/O error)"));
    EXPECT_EQ(model.scripture(), hits);
    EXPECT_EQ(model.total(), total);
    EXPECT_TRUE(model.summary().startsWith(QString(QString::number(total) + QStringLiteral(" verses"))));

    // The error belongs to the last search alone and goes when one succeeds.
    search(model, QStringLiteral("jordan"));
    EXPECT_FALSE(model.error());
}

TEST_F(Search, OnlyOperatorsIsNoFailure)
{
    SearchModel model(m_library->database());
    // Operators, a bracket and a minus leave no term to look for. That must publish an empty
    // outcome and not an error about syntax.
    search(model, QStringLiteral("AND OR ( -"));
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.scripture().empty());
    EXPECT_TRUE(model.notes().empty());
}

TEST_F(Search, AModelFreedMidSearchDropsTheOutcome)
{
    InstrumentedSearch counter;
    // Allocated by hand because the test deletes it while its search sleeps for 300 ms.
    auto* model = new SearchModel(counter.around(m_library->database(), QStringLiteral("jordan"), 300));
    QPointer<SearchModel> watch(model);
    model->setQuery(QStringLiteral("jordan"));
    model->schedule(reader());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->isSearching(); }, 30000));
    delete model;
    // The search runs to its end although its model is gone. Processing events next makes a
    // delivery to the freed model happen here, inside this test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.finished->load() == 1; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch);

    // Freed during the pause: the search never starts.
    auto* waiting = new SearchModel(counter.around(m_library->database()));
    waiting->setQuery(QStringLiteral("jordan"));
    waiting->schedule(reader());
    delete waiting;
    QTest::qWait(2 * SearchModel::kPauseMs);
    // Both models share one counter, so a search started in spite of the second delete would have
    // raised it to 2.
    EXPECT_EQ(counter.runs->load(), 1);
}

// The store stops a search nobody waits for any more. The searcher holds each search back until it has been
// superseded or abandoned, so the query always starts with its cancel flag already set.
TEST_F(Search, SupersededAndAbandonedSearchesStopInTheStoreAndAreNeverShown)
{
    // What one search found at its end. Entries are added by the searcher while the test reads the
    // list, so every access takes the mutex. List and mutex are shared with the searcher, which
    // keeps them valid for as long as it runs.
    struct Seen
    {
        QString query;
        bool interrupted = false;
        bool gotResults = false;
    };
    auto seen = std::make_shared<std::vector<Seen>>();
    auto mutex = std::make_shared<std::mutex>();
    auto searcher = [repo = SearchRepository(m_library->database(), Canon::shared()), seen, mutex](
                        const SearchModel::Request& request) -> Result<SearchModel::Outcome> {
        if (request.query != QStringLiteral("bethlehem")) {
            EXPECT_TRUE(request.cancelled);
            QDeadlineTimer deadline(60000);
            // Waits until the model raises the cancel flag. The deadline keeps a flag that is not
            // raised from hanging the test; the checks at the end would then fail.
            while (request.cancelled && !*request.cancelled && !deadline.hasExpired())
                QThread::msleep(1);
        }
        // For a cancelled request this has to end with the interrupted error, however many verses
        // would match.
        Result<SearchModel::Outcome> outcome = SearchModel::run(repo, request);
        std::lock_guard lock(*mutex);
        seen->push_back({ request.query, !outcome && SqliteConnection::isInterrupted(outcome.error()),
            outcome && !outcome->scripture.empty() });
        return outcome;
    };
    // Counts ended searches by the searcher's own list, because the model gives no signal for an
    // outcome it drops.
    auto finished = [&](qsizetype count) {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard lock(*mutex);
                return qsizetype(seen->size()) >= count;
            },
            60000);
    };

    SearchModel model(searcher);
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    model.setQuery(QStringLiteral("jerusalem"));
    model.schedule(reader());
    // The search must have begun before the next query is typed, or the pause would swallow it and
    // no search would be superseded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isSearching(); }, 30000));
    model.setQuery(QStringLiteral("bethlehem"));
    model.schedule(reader());
    ASSERT_TRUE(waitForPublish(model, published));
    ASSERT_TRUE(finished(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(published.size(), 1);
    ASSERT_FALSE(model.scripture().empty());
    for (const ScriptureHit& hit : model.scripture())
        EXPECT_TRUE(hit.snippet.contains(QStringLiteral("Bethlehem"), Qt::CaseInsensitive));

    // Deleting the model must raise the cancel flag of its search, just as typing on does.
    auto* abandoned = new SearchModel(searcher);
    abandoned->setQuery(QStringLiteral("jordan"));
    abandoned->schedule(reader());
    ASSERT_TRUE(QTest::qWaitFor([&] { return abandoned->isSearching(); }, 30000));
    delete abandoned;
    ASSERT_TRUE(finished(3));

    std::lock_guard lock(*mutex);
    for (const Seen& search : *seen) {
        SCOPED_TRACE(search.query.toStdString());
        // Jerusalem was superseded and jordan abandoned, so both must end interrupted and without
        // hits. Bethlehem is the reverse on both counts.
        const bool superseded = search.query != QStringLiteral("bethlehem");
        EXPECT_EQ(search.interrupted, superseded);
        EXPECT_EQ(search.gotResults, !superseded);
    }
}

namespace {

// Holds the search back as its hits statement begins until the test has superseded it, then counts the statements
// SQLite begins afterwards on the search's connection, FTS5's nested ones included.
struct HeldSearch
{
    // Set by the first hits statement that arrives, and the sign the test waits for before it
    // types on.
    std::atomic<bool> inside { false };
    // All the pool's readers carry the hook, so statements on other connections have to be told
    // apart from those of the search.
    std::atomic<sqlite3*> searchConnection { nullptr };
    // Set by the test once the newer query is scheduled. It releases the held statement and starts
    // the count.
    std::atomic<bool> superseded { false };
    std::atomic<int> begunAfter { 0 };

    // SQLite calls this as a statement begins, on the thread that runs it, so sleeping in here
    // holds back the search itself.
    static int onStatement(unsigned, void* context, void* statement, void*)
    {
        auto* held = static_cast<HeldSearch*>(context);
        auto* prepared = static_cast<sqlite3_stmt*>(statement);
        const QString sql = QString::fromUtf8(sqlite3_sql(prepared));
        // The pool's transaction around each read is not the search's.
        if (sql == QLatin1String("BEGIN") || sql == QLatin1String("COMMIT"))
            return 0;
        if (held->superseded && sqlite3_db_handle(prepared) == held->searchConnection)
            ++held->begunAfter;
        bool outside = false;
        // The exchange succeeds for one caller. Later hits statements find the flag set and go on
        // without waiting.
        if (sql.contains(QStringLiteral("ORDER BY rank")) && held->inside.compare_exchange_strong(outside, true)) {
            held->searchConnection = sqlite3_db_handle(prepared);
            // A limit, so that a test that stops early does not leave this thread asleep for good.
            QDeadlineTimer deadline(60000);
            while (!held->superseded && !deadline.hasExpired())
                QThread::msleep(1);
        }
        return 0;
    }
};

} // namespace

// Typing on interrupts the store's connection: FTS5 would otherwise go on merging a prefix's words and ranking
// for a search nobody waits for. Nothing begins after the keystroke and the search ends interrupted.
TEST_F(Search, TypingOnInterruptsTheRunningSearchInsideFts5)
{
    // The hooks keep a pointer to this object until they are taken off, so it has to live until
    // then.
    HeldSearch held;
    // Every reader the pool may hand the search gets the hook: all of them are taken at once, so that a read in the
    // background cannot leave the search a connection without it.
    const auto trace = [&](bool on) {
        // Each read holds its connection until as many threads as the pool has readers have
        // arrived. No connection can then serve two of them, and each gets the hook.
        std::latch allTaken(DatabasePool::kMaxReaders);
        std::vector<std::thread> readers;
        for (int i = 0; i < DatabasePool::kMaxReaders; ++i) {
            readers.emplace_back([&] {
                Status status = m_library->database()->writer().read([&](SqliteConnection& c) -> Status {
                    // An event mask of zero with no callback switches the tracing off again.
                    sqlite3_trace_v2(c.handle(), on ? SQLITE_TRACE_STMT : 0, on ? HeldSearch::onStatement : nullptr,
                        on ? &held : nullptr);
                    allTaken.arrive_and_wait();
                    return {};
                });
                EXPECT_TRUE(status.ok());
            });
        }
        for (std::thread& reader : readers)
            reader.join();
    };
    trace(true);
    auto interrupted = std::make_shared<std::atomic<int>>(0);
    // Four short prefixes match a great many words, which gives FTS5 plenty of work to be
    // interrupted in.
    const QString heavy = QStringLiteral("th* OR a* OR s* OR w*");
    SearchModel model([repo = SearchRepository(m_library->database(), Canon::shared()), interrupted, heavy](
                          const SearchModel::Request& request) -> Result<SearchModel::Outcome> {
        // Only the superseded search reaches the store.
        if (request.query != heavy)
            return SearchModel::Outcome {};
        Result<SearchModel::Outcome> outcome = SearchModel::run(repo, request, true);
        if (!outcome && SqliteConnection::isInterrupted(outcome.error()))
            ++*interrupted;
        return outcome;
    });
    SearchModel::Options options;
    options.kind = Kind::scripture;
    options.currentVersionOnly = false;
    options.selectedVersions = { ReaderLibrary::kKjv, ReaderLibrary::kVulgate };
    model.setOptions(options);
    model.setQuery(heavy);
    model.schedule(reader());
    // From here the search stands still inside SQLite, so the next keystroke is sure to find it
    // running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.inside.load(); }, 30000));
    // Differs from the heavy query by the last star alone. The searcher answers it with an empty
    // outcome, so the newer search starts no statement that could be counted.
    model.setQuery(QStringLiteral("th* OR a* OR s* OR w"));
    model.schedule(reader());
    // Set after schedule, which is what interrupts the search. Set earlier, it would let the
    // search run on and begin statements before the interrupt reached it.
    held.superseded = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return interrupted->load() == 1; }, 30000));
    // Needs all readers at once again, so it comes after the interrupted search has given its
    // connection back, and before the hook's target goes out of scope.
    trace(false);
    EXPECT_EQ(held.begunAfter, 0);
}

// The hits (with their snippets) and the total of common searches over both Bibles, one of them, and a range of
// books, pinned as they were before the count came to follow the first page and before a search ranked only the
// verses it may show: the complete outcome must not change.
TEST_F(Search, CompleteResultsAndCountsStayAsPinned)
{
    enum class Versions { both, kjv, vulgate };
    struct Pinned
    {
        const char* query;
        Versions versions;
        bool psalmsToProverbs;
        qint64 total;
        // The first 16 hexadecimal digits of the hash computed below.
        const char* digest;
    };
    const Pinned pinned[] = {
        { "th*", Versions::both, false, 62282, "5e8cb2b82ecee1ea" },
        { "a*", Versions::both, false, 60991, "34c1ddca7480ca6b" },
        { "the", Versions::both, false, 58140, "c64688d0fa88fac9" },
        { "\"and the\"", Versions::both, false, 10089, "4bf78b25e3a3b800" },
        { "shepherd*", Versions::both, false, 152, "d544a3bd4bc9a9e4" },
        { "th*", Versions::kjv, false, 34751, "8144f8b296892f42" },
        { "the", Versions::vulgate, false, 25706, "33e9719a623ec2a7" },
        { "\"and the\"", Versions::kjv, false, 5510, "170b6952fef4b4f1" },
        { "th*", Versions::both, true, 5913, "316a4282a480b771" },
        { "a*", Versions::vulgate, true, 2481, "1cd1c7c45250ae17" },
    };
    // Each hit adds a line with its id, its chapter and verse in its own version, and its snippet.
    // The order of the lines counts too, so a change of rank or of a highlight alters the digest
    // just as a missing hit does.
    auto digest = [](const std::vector<ScriptureHit>& hits) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const ScriptureHit& hit : hits)
            hash.addData(QString(hit.id() + QLatin1Char('\t') + QString::number(hit.nativeChapter) + QLatin1Char(':')
                + QString::number(hit.nativeVerse) + QLatin1Char('\t') + hit.snippet + QLatin1Char('\n'))
                             .toUtf8());
        return QString::fromLatin1(hash.result().toHex().left(16));
    };
    const SearchRepository repo(m_library->database(), Canon::shared());
    for (const Pinned& p : pinned) {
        const QString query = QString::fromUtf8(p.query);
        const QStringList versions = p.versions == Versions::both
            ? QStringList { ReaderLibrary::kKjv, ReaderLibrary::kVulgate }
            : QStringList { p.versions == Versions::kjv ? ReaderLibrary::kKjv : ReaderLibrary::kVulgate };
        SCOPED_TRACE(p.query + (" in " + versions.join(QLatin1Char(',')).toStdString())
            + (p.psalmsToProverbs ? " PSA-PRO" : ""));
        SearchModel::Options options;
        options.kind = Kind::scripture;
        options.currentVersionOnly = false;
        options.selectedVersions = QSet<QString>(versions.begin(), versions.end());
        if (p.psalmsToProverbs) {
            options.scope = Scope::range;
            options.rangeFrom = QStringLiteral("PSA");
            options.rangeTo = QStringLiteral("PRO");
        }
        // Asks the store directly before going through the model, so a difference can be placed in
        // one or the other.
        auto complete = repo.searchScripture(query, versions,
            p.psalmsToProverbs ? SearchScope::bookRange(QStringLiteral("PSA"), QStringLiteral("PRO"))
                               : SearchScope::wholeBible(),
            false, SearchModel::kScriptureLimit);
        ASSERT_TRUE(complete.ok());
        // The total covers every match, while the hits stop at the limit and are what the digest
        // is taken from.
        EXPECT_EQ(complete->total, p.total);
        EXPECT_EQ(digest(complete->hits), QLatin1String(p.digest));

        // Through the model: the hits are published first, with the count to follow when FTS5 finds many.
        SearchModel model(m_library->database());
        std::optional<std::pair<bool, QString>> firstPage;
        // Connected before the search is scheduled, and keeps what the first signal showed. A
        // later signal brings the full count and would otherwise overwrite it.
        QObject::connect(&model, &SearchModel::resultsChanged, [&] {
            if (!firstPage)
                firstPage.emplace(model.isCounting(), model.summary());
        });
        search(model, query, options);
        ASSERT_TRUE(firstPage);
        // Answered by FTS5, the count of many matches follows the hits; answered from the in-memory verse index
        // (ready once the first model has been up a moment), the exact count comes with them.
        if (firstPage->first) {
            // The plus sign claims there are more than 2000 matches, so this form is allowed just
            // where the pinned total is above that.
            EXPECT_GT(p.total, 2000);
            EXPECT_TRUE(firstPage->second.startsWith(QStringLiteral("2000+ verses")))
                << firstPage->second.toStdString();
        } else {
            EXPECT_TRUE(firstPage->second.startsWith(QString::number(p.total) + QStringLiteral(" verses")))
                << firstPage->second.toStdString();
        }
        // The helper returns once the hits are published, which may be before the count is in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isCounting(); }, 30000));
        EXPECT_EQ(model.total(), p.total);
        // Taken again after the count has arrived, to show that the count changed the total and
        // left the hits alone.
        EXPECT_EQ(digest(model.scripture()), QLatin1String(p.digest));
        EXPECT_FALSE(model.error().has_value());
        EXPECT_TRUE(model.summary().startsWith(QString::number(p.total) + QStringLiteral(" verses")));
    }
}

// A query repeating its terms is searched with each once; over the KJV, FTS5 ranks every verse matching the
// repeated expression exactly as the single one, so the hits, their order and the count are the same.
TEST_F(Search, RepeatedTermsRankAndCountAsOnce)
{
    // The typed text must be turned into the single form. The repeated form is what it would be
    // with every term kept, and goes straight to FTS5 for comparison.
    const struct
    {
        const char* typed;
        const char* single;
        const char* repeated;
    } cases[] = {
        { "the the THE", R"("the"*)", R"("the"* "the"* "the"*)" },
        { "a OR a OR a", R"("a"*)", R"("a"* OR "a"* OR "a"*)" },
        { "(light OR lord) (light OR lord)", R"(("light"* OR "lord"*))",
            R"(("light"* OR "lord"*) AND ("light"* OR "lord"*))" },
    };
    // Runs an FTS5 expression against the KJV past the repository and returns the row ids of all
    // matches in rank order, with no limit.
    auto ranked = [this](const char* expression) {
        QList<qint64> rows;
        const Status read = m_library->database()->writer().read([&](SqliteConnection& c) -> Status {
            // CROSS JOIN makes SQLite keep the tables in the order written, so the full-text match
            // comes first and the verse table just filters by version.
            auto statement = c.prepare(QStringLiteral("SELECT verse_fts.rowid FROM verse_fts CROSS JOIN verse v "
                                                      "ON v.rowid = verse_fts.rowid WHERE verse_fts MATCH ? "
                                                      "AND v.versionId = ? ORDER BY rank"));
            if (!statement)
                return fail(statement.error());
            // Parameters are counted from 1, while the column read below is counted from 0.
            statement->bind(1, QString::fromUtf8(expression));
            statement->bind(2, ReaderLibrary::kKjv);
            return statement->forEachRow([&] { rows << statement->int64(0); });
        });
        EXPECT_TRUE(read.ok());
        return rows;
    };
    const SearchRepository repo(m_library->database(), Canon::shared());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Case does not make a term different: the, the and THE become one prefix term. Repeated
        // groups fall together in the same way.
        EXPECT_EQ(SearchRepository::ftsQuery(QString::fromUtf8(c.typed), false), QString::fromUtf8(c.single));
        const QList<qint64> once = ranked(c.single);
        // With more than 2000 rows, equal lists say something about the ranking; a handful could
        // agree by chance.
        EXPECT_GT(once.size(), 2000);
        EXPECT_EQ(ranked(c.repeated), once);

        auto typed = repo.searchScripture(QString::fromUtf8(c.typed), { ReaderLibrary::kKjv },
            SearchScope::wholeBible(), false, SearchModel::kScriptureLimit);
        ASSERT_TRUE(typed.ok());
        EXPECT_EQ(typed->total, once.size());
        // More verses match than a page may show, so the hits stop exactly at the limit while the
        // total goes on counting.
        ASSERT_EQ(typed->hits.size(), size_t(SearchModel::kScriptureLimit));
    }
}

// The versions are fixed when the search is scheduled. Opening the KJV straight afterwards must
// not move the search there, although the default options say to search the current version.
TEST_F(Search, TheSearchKeepsTheVersionsChosenWhenScheduled)
{
    SearchModel model(m_library->database());
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    reader().open(vulgate("PSA", 22));
    model.setQuery(QStringLiteral("shepherd"));
    model.schedule(reader());
    reader().open(kjv("GEN", 1));
    ASSERT_TRUE(waitForPublish(model, published));
    ASSERT_FALSE(model.scripture().empty());
    for (const ScriptureHit& hit : model.scripture())
        EXPECT_EQ(hit.versionId, ReaderLibrary::kVulgate);
}

TEST(SearchSummary, CountsPluralsAndTimeInTheCLocale)
{
    struct Row
    {
        const char* name;
        QString query;
        Kind kind;
        qint64 total;
        qsizetype notes;
        // Shown in whole milliseconds, rounded: 35.2 gives 35, 0.4 gives 0 and 1234.6 gives 1235.
        double ms;
        QString expected;
        // Marks the total as a lower bound, which adds a plus sign and keeps the plural: one
        // pending verse reads 1+ verses.
        bool pending = false;
    };
    // Several rows pass a count that their kind does not show, such as 9 notes for scripture or 40
    // verses for studies, to check that it stays out of the text.
    const Row rows[] = {
        { "all", "x", Kind::all, 12, 1, 35.2, "12 verses \u00B7 1 note \u00B7 35 ms" },
        { "one verse", "x", Kind::scripture, 1, 9, 8, "1 verse \u00B7 8 ms" },
        { "no studies", "x", Kind::studies, 40, 0, 4, "0 notes \u00B7 4 ms" },
        { "no verses takes the s", "x", Kind::scripture, 0, 0, 12.4, "0 verses \u00B7 12 ms" },
        { "notes kind", "x", Kind::notes, 3, 2, 0.4, "2 notes \u00B7 0 ms" },
        { "large numbers have no separators", "x", Kind::all, 31102, 200, 1234.6,
            "31102 verses \u00B7 200 notes \u00B7 1235 ms" },
        { "a blank query still counts", " ", Kind::all, 0, 0, 7, "0 verses \u00B7 0 notes \u00B7 7 ms" },
        { "an empty query is empty", "", Kind::all, 5, 5, 7, "" },
        { "a pending count is a lower bound", "x", Kind::all, 2000, 3, 41, "2000+ verses \u00B7 3 notes \u00B7 41 ms",
            true },
        { "a pending count of one still takes the s", "x", Kind::scripture, 1, 0, 2, "1+ verses \u00B7 2 ms", true },
    };
    // German writes 31.102 where the C locale writes 31102, so formatting by the user's locale
    // would fail the row with large numbers. The next line makes sure that the locale really took
    // effect, as the test proves nothing without it.
    ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    for (const Row& row : rows)
        EXPECT_EQ(SearchModel::summary(row.query, row.kind, row.total, row.notes, row.ms, row.pending), row.expected)
            << row.name;
}

TEST(SearchOptions, RawValuesAndOrder)
{
    QStringList kinds;
    for (Kind kind : SearchModel::kinds())
        kinds.append(SearchModel::rawValue(kind));
    // The comparison is by position, so it pins the order of the choices along with their names.
    EXPECT_EQ(kinds, (QStringList { "All", "Scripture", "Notes", "Studies" }));
    QStringList scopes;
    for (Scope scope : SearchModel::scopeChoices())
        scopes.append(SearchModel::rawValue(scope));
    EXPECT_EQ(scopes,
        (QStringList { "Whole Bible", "Old Testament", "New Testament", "Deuterocanon", "Current Book",
            "Current Chapter", QStringLiteral("Book Range\u2026") }));
    // For all kinds there is no set at all, which differs from an empty set: no filter is named.
    EXPECT_EQ(SearchModel::noteKinds(Kind::all), std::nullopt);
    EXPECT_EQ(SearchModel::noteKinds(Kind::notes), (QSet<QString> { "note", "favorite", "story" }));
    EXPECT_EQ(SearchModel::noteKinds(Kind::studies), (QSet<QString> { "study" }));
    // By default just the version being read is searched, which is why tests over other versions
    // switch currentVersionOnly off.
    const SearchModel::Options defaults;
    EXPECT_EQ(defaults.rangeFrom, QStringLiteral("GEN"));
    EXPECT_EQ(defaults.rangeTo, QStringLiteral("DEU"));
    EXPECT_TRUE(defaults.currentVersionOnly);
}

TEST(SearchOptions, EveryOptionsChangeIsSeen)
{
    // A searcher that finds nothing is enough, since setting options schedules no search here and
    // needs no library.
    SearchModel model(SearchModel::Searcher(
        [](const SearchModel::Request&) -> Result<SearchModel::Outcome> { return SearchModel::Outcome {}; }));
    QSignalSpy changed(&model, &SearchModel::optionsChanged);
    SearchModel::Options options = model.options();
    options.rangeFrom = QStringLiteral("EXO");
    model.setOptions(options);
    model.setOptions(options);
    EXPECT_EQ(changed.size(), 1) << "a change of the range alone counts, an unchanged value does not";
}
