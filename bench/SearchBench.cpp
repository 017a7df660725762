// Full-text search latency over one and two installed Bibles (eng-kjv.epub, then pg10-images-3.epub): a prefix
// word, a rare word, a phrase, and the count of a very common prefix. Each repetition is one search; the
// aggregates give the median and the 95th percentile. For the common queries of typing, the first screen's
// search (hits without the count) is timed beside FTS5's ranking alone over the same rows, its floor. These
// FTS5 figures are what a search costs before the in-memory verse index is ready.
// The in-memory verse index: its build (counters memory_mb and rows), then the first screen of every query
// above answered from it, with the exact count, over one and two Bibles.
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndex.h"
#include "Core/Store/VerseSearchIndexHolder.h"

#include "BenchMain.h"
#include "BenchStatistics.h"
#include "TimedIndexBuild.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kResources = QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources");
const QString kTestData = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/");

struct Library
{
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    Canon canon = Canon::loadOrEmpty(kResources);
    bool ready = false;
};

Library& library()
{
    static Library* shared = [] {
        auto* lib = new Library;
        BenchRun::removeAtEnd(lib->dir.path());
        const AppPaths paths(lib->dir.filePath(QStringLiteral("lib")));
        auto database = AppDatabase::open(paths);
        if (!database)
            return lib;
        lib->database = *database;
        const EPUBImporter importer(lib->database, paths, lib->canon, kResources);
        for (const char* file : { "ebible/eng-kjv.epub", "gutenberg/pg10-images-3.epub" }) {
            auto imported = importer.importEPUB(kTestData + QLatin1String(file), {});
            if (!imported) {
                std::fprintf(stderr, "import failed: %s\n", imported.error().message.toUtf8().constData());
                return lib;
            }
        }
        lib->ready = true;
        return lib;
    }();
    return *shared;
}

// A search that always asks FTS5, as every search does before the in-memory index is ready.
SearchRepository fts5Search(const Library& lib)
{
    SearchRepository search(lib.database, lib.canon);
    search.setMemoryIndexAllowed(false);
    return search;
}

QStringList versions(int count)
{
    return QStringList { QStringLiteral("eng-kjv"), QStringLiteral("pg10-images-3") }.mid(0, count);
}

void searchScripture(benchmark::State& state, const QString& text)
{
    Library& lib = library();
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    const SearchRepository search = fts5Search(lib);
    const QStringList ids = versions(int(state.range(0)));
    qint64 total = 0;
    for (auto _ : state) {
        auto result = search.searchScripture(text, ids, SearchScope::wholeBible(), false, 500);
        if (!result) {
            state.SkipWithError(result.error().message.toUtf8().constData());
            return;
        }
        total = result->total;
        benchmark::DoNotOptimize(result);
    }
    state.counters["matches"] = double(total);
}

void countMatches(benchmark::State& state, const QString& expression)
{
    Library& lib = library();
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    const ScriptureRepository scripture(lib.database);
    const QStringList ids = versions(int(state.range(0)));
    qint64 total = 0;
    for (auto _ : state) {
        total = 0;
        for (const QString& id : ids) {
            auto count = scripture.searchCount(id, expression);
            if (!count) {
                state.SkipWithError(count.error().message.toUtf8().constData());
                return;
            }
            total += *count;
        }
    }
    state.counters["matches"] = double(total);
}

// FTS5 ranking the versions' rows and keeping the best candidates, as the hits statement does, without the
// verse rows, snippets or canonical order around it.
Result<double> rankingAloneMs(AppDatabase& database, const QString& expression, const QStringList& ids)
{
    return database.writer().read([&](SqliteConnection& c) -> Result<double> {
        auto bounds = c.prepare(SearchRepository::versionBoundsStatement());
        if (!bounds)
            return fail(bounds.error());
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = 0;
        for (const QString& id : ids) {
            bounds->reset();
            bounds->bind(1, id);
            if (auto row = bounds->step(); row && *row && !bounds->isNull(0)) {
                first = std::min(first, bounds->int64(0));
                last = std::max(last, bounds->int64(1));
            }
        }
        QElapsedTimer clock;
        clock.start();
        auto ranked = c.prepare(QStringLiteral("SELECT rowid FROM verse_fts WHERE verse_fts MATCH ? "
                                               "AND rowid BETWEEN ? AND ? ORDER BY rank LIMIT 2000"));
        if (!ranked)
            return fail(ranked.error());
        ranked->bind(1, expression);
        ranked->bind(2, first);
        ranked->bind(3, last);
        if (Status read = ranked->forEachRow([] {}); !read)
            return fail(read.error());
        return double(clock.nsecsElapsed()) / 1e6;
    });
}

const QString kTyped[]
    = { QStringLiteral("th*"), QStringLiteral("a*"), QStringLiteral("the"), QStringLiteral("\"and the\"") };

// The iteration time is the first screen's search (hits ranked, read and sorted, the count left for later);
// counter ranking_ms is FTS5's ranking alone in the same repetition, so both see the same load.
void BM_FirstScreenAgainstRanking(benchmark::State& state)
{
    Library& lib = library();
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    const SearchRepository search = fts5Search(lib);
    const QStringList ids = versions(int(state.range(0)));
    const QString text = kTyped[state.range(1)];
    const QString expression = SearchRepository::ftsQuery(text, false).value_or(QString());
    for (auto _ : state) {
        auto ranking = rankingAloneMs(*lib.database, expression, ids);
        QElapsedTimer clock;
        clock.start();
        auto result = search.searchScripture(text, ids, SearchScope::wholeBible(), false, 500, nullptr, true);
        const double searchMs = double(clock.nsecsElapsed()) / 1e6;
        if (!ranking || !result) {
            state.SkipWithError("the search failed");
            return;
        }
        state.SetIterationTime(searchMs / 1000.0);
        state.counters["ranking_ms"] = *ranking;
    }
    state.SetLabel(text.toStdString());
}

void BM_SearchShepherdPrefix(benchmark::State& state)
{
    searchScripture(state, QStringLiteral("shepherd*"));
}
void BM_SearchRareWord(benchmark::State& state)
{
    searchScripture(state, QStringLiteral("Methuselah"));
}
void BM_SearchPhrase(benchmark::State& state)
{
    searchScripture(state, QStringLiteral("\"the lord is my shepherd\""));
}
void BM_CountCommonPrefix(benchmark::State& state)
{
    countMatches(state, QStringLiteral("\"the\"*"));
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Arg(1)
        ->Arg(2)
        ->ArgName("versions")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(60);
    b->ComputeStatistics("p95", BenchStatistics::percentile95)->ReportAggregatesOnly(true);
}

// Every query of a table over one and two Bibles, each repeated for its median and 95th percentile.
void versionsAndQueries(benchmark::internal::Benchmark* b, int queries, int repetitions)
{
    for (int count : { 1, 2 })
        for (int query = 0; query < queries; ++query)
            b->Args({ count, query });
    b->ArgNames({ "versions", "query" });
    BenchStatistics::timedRuns(b, repetitions);
}

void firstScreenArgs(benchmark::internal::Benchmark* b)
{
    versionsAndQueries(b, int(std::size(kTyped)), 20);
}

// Building the index from the library's full-text index, on a read connection as the application does.
void BM_IndexBuild(benchmark::State& state)
{
    Library& lib = library();
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    std::shared_ptr<const VerseSearchIndex> index;
    for (auto _ : state) {
        double ms = 0;
        auto built = timedIndexBuild(*lib.database, ms);
        if (!built) {
            state.SkipWithError(built.error().message.toUtf8().constData());
            return;
        }
        index = *built;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["memory_mb"] = double(index->memoryBytes()) / (1024.0 * 1024.0);
    state.counters["rows"] = double(index->rowCount());
}

// Waits until the library's own index answers for the database as it is.
bool indexReady(AppDatabase& database)
{
    VerseSearchIndexHolder& holder = database.verseIndex();
    holder.prepare();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000) {
        auto ready = database.writer().read(
            [&](SqliteConnection& c) -> Result<bool> { return holder.forSnapshot(c) != nullptr; });
        if (ready && *ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

const QString kIndexed[]
    = { QStringLiteral("shepherd*"), QStringLiteral("Methuselah"), QStringLiteral("\"the lord is my shepherd\""),
          QStringLiteral("th*"), QStringLiteral("a*"), QStringLiteral("the"), QStringLiteral("\"and the\"") };

// The first screen's search as the search view runs it (500 hits, snippets), answered from the ready index.
void BM_FirstScreenFromIndex(benchmark::State& state)
{
    Library& lib = library();
    if (!lib.ready || !indexReady(*lib.database)) {
        state.SkipWithError("library not imported or index not built");
        return;
    }
    SearchRepository search(lib.database, lib.canon);
    search.setMemoryIndexAllowed(true);
    const QStringList ids = versions(int(state.range(0)));
    const QString text = kIndexed[state.range(1)];
    qint64 total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto result = search.searchScripture(text, ids, SearchScope::wholeBible(), false, 500, nullptr, true);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!result || !result->fromMemory) {
            state.SkipWithError("the search failed or did not use the index");
            return;
        }
        total = result->total;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["matches"] = double(total);
    state.counters["build_ms"] = lib.database->verseIndex().lastBuildMs();
    state.SetLabel(text.toStdString());
}

void indexedArgs(benchmark::internal::Benchmark* b)
{
    versionsAndQueries(b, int(std::size(kIndexed)), 40);
}

BENCHMARK(BM_SearchShepherdPrefix)->Apply(configure);
BENCHMARK(BM_SearchRareWord)->Apply(configure);
BENCHMARK(BM_SearchPhrase)->Apply(configure);
BENCHMARK(BM_CountCommonPrefix)->Apply(configure);
BENCHMARK(BM_FirstScreenAgainstRanking)->Apply(firstScreenArgs);
BENCHMARK(BM_IndexBuild)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("p50", BenchStatistics::median)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstScreenFromIndex)->Apply(indexedArgs);

} // namespace

BENCHMARK_MAIN();
