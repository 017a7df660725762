// The in-memory verse index as the library grows: a library of 2 Bibles (eng-kjv.epub, pg10-images-3.epub) beside
// one of 12 (those two and ten copies of eng-kjv.epub, each under its own id and title). For each library:
// - the index build, as the application's window starts it on a library just opened (build_ms), with the memory
//   the index holds (memory_mb, and per Bible) and the process's resident growth once it is built (rss_mb): what
//   the window holds, build buffers it keeps included;
// - the first search typed a second after launch, with the index built after launch and without, over every Bible
//   and of the open version alone;
// - the first screen of `the`, `th*`, `a*` and `"and the"` over every Bible of the library: from the model
//   turning isSearching on to the real result list painted (counter search_ms: the model's own time);
// - the same searches through the store alone, back to back and after a typing pause each.
// At the end every figure is printed beside its 2-Bible one, per Bible too, with the load average before and
// after, since other work on the machine moves these figures. Widgets run on the offscreen platform.
#include "BenchLibrary.h"
#include "BenchMain.h"
#include "BenchStatistics.h"
#include "BenchWait.h"
#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndex.h"
#include "Core/Store/VerseSearchIndexHolder.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/LaunchTrace.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchResultsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kTestData = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/");
constexpr int kCopies = 10;

// The library of 2 or of 12 Bibles, made on first use.
BenchLibrary& library(int bibles)
{
    auto make = [](int count) {
        return BenchLibrary::make([count](const EPUBImporter& importer) {
            if (!BenchLibrary::import(importer, kTestData + QStringLiteral("ebible/eng-kjv.epub"))
                || !BenchLibrary::import(importer, kTestData + QStringLiteral("gutenberg/pg10-images-3.epub")))
                return false;
            for (int copy = 1; copy <= count - 2; ++copy) {
                EPUBImporter::Options options;
                options.versionId = QStringLiteral("eng-kjv-copy%1").arg(copy, 2, 10, QLatin1Char('0'));
                options.title = QStringLiteral("King James Version, copy %1").arg(copy);
                options.allowDuplicate = true;
                if (!BenchLibrary::import(importer, kTestData + QStringLiteral("ebible/eng-kjv.epub"), options))
                    return false;
            }
            return true;
        });
    };
    static BenchLibrary* small = nullptr;
    static BenchLibrary* large = nullptr;
    BenchLibrary*& lib = bibles == 2 ? small : large;
    if (!lib)
        lib = make(bibles == 2 ? 2 : 2 + kCopies);
    return *lib;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return BenchWait::until(done, timeoutMs);
}

// The library's own index, as the search screen starts it, answering for the database as it is.
bool indexReady(AppDatabase& database)
{
    database.verseIndex().prepare();
    return BenchWait::verseIndexReady(database, 300000);
}

// The library opened again, as a window just launched opens it: without a verse index of its own yet. None, and
// the benchmark skipped, when it does not open.
std::shared_ptr<AppDatabase> openAnew(const BenchLibrary& lib, benchmark::State& state)
{
    auto opened = AppDatabase::open(AppPaths(lib.dir.filePath(QStringLiteral("lib"))));
    if (opened)
        return *opened;
    state.SkipWithError("the library did not open");
    return nullptr;
}

// A size in /proc/self/status, such as VmRSS (all resident pages) or RssAnon (those of the heap and stacks).
double statusMb(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

double residentMb()
{
    return statusMb("VmRSS");
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// Every repetition's figure by name and library size, for the table at the end.
std::map<std::string, std::map<int, std::vector<double>>>& figures()
{
    static std::map<std::string, std::map<int, std::vector<double>>> all;
    return all;
}

void record(const std::string& name, int bibles, double value)
{
    figures()[name][bibles].push_back(value);
}

void BM_IndexBuild(benchmark::State& state)
{
    const int bibles = int(state.range(0));
    BenchLibrary& lib = library(bibles);
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    size_t memoryBytes = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        const std::shared_ptr<AppDatabase> database = openAnew(lib, state);
        if (!database)
            return;
        // Only the pages the previous round freed go back before the first reading, so that they cannot hide
        // this round's growth; after the build, the process holds what the application's window would.
        malloc_trim(0);
        const double before = residentMb();
        const double anonymousBefore = statusMb("RssAnon");
        VerseSearchIndexHolder& holder = database->verseIndex();
        holder.prepare();
        if (!waitFor([&] { return !holder.isBuilding(); }, 300000) || !holder.current()) {
            state.SkipWithError("the verse index was not built");
            return;
        }
        const double rss = residentMb() - before;
        const double anonymous = statusMb("RssAnon") - anonymousBefore;
        const double ms = holder.lastBuildMs();
        memoryBytes = holder.current()->memoryBytes();
        rows = holder.current()->rowCount();
        state.SetIterationTime(ms / 1000.0);
        record("index build (ms)", bibles, ms);
        record("index memory (MB)", bibles, double(memoryBytes) / (1024.0 * 1024.0));
        record("resident growth (MB)", bibles, rss);
        record("resident growth, heap (MB)", bibles, anonymous);
        state.counters["rss_mb"] = rss;
    }
    state.counters["memory_mb"] = double(memoryBytes) / (1024.0 * 1024.0);
    state.counters["mb_per_bible"] = double(memoryBytes) / (1024.0 * 1024.0) / bibles;
    state.counters["rows"] = double(rows);
}

const QString kTyped[]
    = { QStringLiteral("the"), QStringLiteral("th*"), QStringLiteral("a*"), QStringLiteral("\"and the\"") };

// A search screen over every Bible of the library (or the open one alone, as Search starts), its model and real
// result list, that times each search from the model turning isSearching on to the first screen of hits painted.
struct TimedScreen
{
    TimedScreen(const std::shared_ptr<AppDatabase>& database, ReaderController& reader, bool openVersionOnly = false)
        : model(database)
        , view(&model, &reader)
    {
        SearchModel::Options options;
        options.kind = SearchModel::Kind::scripture;
        options.currentVersionOnly = openVersionOnly;
        for (const VersionRecord& version : reader.versions())
            options.selectedVersions.insert(version.id);
        model.setOptions(options);
        view.resize(760, 640);
        view.show();
        QObject::connect(&model, &SearchModel::isSearchingChanged, [this] {
            if (!model.isSearching())
                return;
            if (onStart)
                onStart();
            clock.start();
        });
        // Connected after the view, so the list has taken the new hits when this runs.
        QObject::connect(&model, &SearchModel::resultsChanged, [this] {
            view.viewport()->repaint();
            firstMs = double(clock.nsecsElapsed()) / 1e6;
        });
    }

    // Runs a search for the query and waits for its first screen; false when none came.
    bool search(const QString& query, const ReaderController& reader)
    {
        firstMs = -1;
        model.setQuery(query);
        model.schedule(reader);
        return waitFor([&] { return firstMs >= 0; }, 120000);
    }

    SearchModel model;
    SearchResultsView view;
    QElapsedTimer clock;
    double firstMs = -1;
    std::function<void()> onStart;
};

// From the model turning isSearching on to the first screen of hits painted in the real result list, over every
// Bible of the library, with the library's own index ready as it is once the search screen has been up a while.
void BM_FirstScreen(benchmark::State& state)
{
    const int bibles = int(state.range(0));
    BenchLibrary& lib = library(bibles);
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    auto page = std::make_unique<NullPage>();
    NullPage* raw = page.get();
    ReaderController reader(lib.database, lib.settings.get(), std::move(page));
    reader.start();
    raw->ready();
    TimedScreen screen(lib.database, reader);
    if (!indexReady(*lib.database)) {
        state.SkipWithError("the verse index was not built");
        return;
    }
    SearchModel& model = screen.model;
    const QString query = kTyped[state.range(1)];
    const std::string name = "first screen " + query.toStdString() + " (ms)";
    static int round = 0;
    for (auto _ : state) {
        // Alternating the query's tail makes every round a new search with the same hits.
        if (!screen.search(round++ % 2 ? query : query + QLatin1Char(' '), reader)) {
            state.SkipWithError("the search did not publish");
            return;
        }
        if (!model.error() && model.scripture().empty()) {
            state.SkipWithError("no hits");
            return;
        }
        const double firstMs = screen.firstMs;
        state.SetIterationTime(firstMs / 1000.0);
        state.counters["search_ms"] = model.elapsedMs();
        record(name, bibles, firstMs);
    }
    state.counters["versions"] = double(model.options().selectedVersions.size());
    state.counters["verses"] = double(model.total());
    state.SetLabel(query.toStdString());
}

// The first search a user types after opening Search, in a window just launched: each round opens the library
// anew, so no verse index is held yet, starts the reader as the window does and settles the launch as the first
// chapter on screen does; the user opens Search a second later and types `the`. From the model turning
// isSearching on to the first screen painted. Range 1 is 1 when the window builds the index after launch, as the
// application's does, and 0 when only opening Search starts it; range 2 is 1 when the search is of the open
// version, as Search starts, and 0 when it is of every Bible.
void BM_FirstSearchAfterLaunch(benchmark::State& state)
{
    constexpr int kOpenSearchAfterMs = 1000;
    const int bibles = int(state.range(0));
    const bool builtAfterLaunch = state.range(1) != 0;
    const bool openVersionOnly = state.range(2) != 0;
    BenchLibrary& lib = library(bibles);
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    const std::string name = std::string("first search ") + (openVersionOnly ? "of the open version" : "of all")
        + (builtAfterLaunch ? ", index built after launch" : ", index built on opening Search") + " (ms)";
    int fromMemory = 0;
    for (auto _ : state) {
        const std::shared_ptr<AppDatabase> database = openAnew(lib, state);
        if (!database)
            return;
        auto page = std::make_unique<NullPage>();
        NullPage* raw = page.get();
        ReaderController reader(database, lib.settings.get(), std::move(page));
        if (builtAfterLaunch)
            SearchModel::prepareAfterLaunch(&reader, database);
        reader.start();
        raw->ready();
        Main::settleLaunch();
        QElapsedTimer sinceLaunch;
        sinceLaunch.start();
        waitFor([&] { return sinceLaunch.elapsed() >= kOpenSearchAfterMs; }, kOpenSearchAfterMs + 60000);

        TimedScreen screen(database, reader, openVersionOnly);
        bool indexHeld = false;
        screen.onStart = [&] { indexHeld = database->verseIndex().current() != nullptr; };
        if (!screen.search(QStringLiteral("the"), reader) || screen.model.scripture().empty()) {
            state.SkipWithError("the search did not publish hits");
            return;
        }
        const double firstMs = screen.firstMs;
        fromMemory += indexHeld ? 1 : 0;
        state.SetIterationTime(firstMs / 1000.0);
        record(name, bibles, firstMs);
    }
    state.counters["from_memory"] = double(fromMemory);
}

// The same searches through the store alone, on this thread: the part of the first screen the index answers.
// After a pause as long as the search screen's typing pause, the figure shows what an idle machine's cold caches
// add to the search; back to back, the search alone.
void searchAlone(benchmark::State& state, bool afterPause)
{
    const int bibles = int(state.range(0));
    BenchLibrary& lib = library(bibles);
    if (!lib.ready || !indexReady(*lib.database)) {
        state.SkipWithError("library not imported or index not built");
        return;
    }
    const SearchRepository search(lib.database, Canon::shared());
    QStringList ids;
    if (auto versions = ScriptureRepository(lib.database).versions()) {
        for (const VersionRecord& version : *versions)
            ids << version.id;
    }
    const QString query = kTyped[state.range(1)];
    const std::string name
        = std::string(afterPause ? "search after pause " : "search alone ") + query.toStdString() + " (ms)";
    qint64 total = 0;
    for (auto _ : state) {
        if (afterPause)
            QThread::msleep(SearchModel::kPauseMs);
        QElapsedTimer clock;
        clock.start();
        auto result = search.searchScripture(query, ids, SearchScope::wholeBible(), false, 500, nullptr, true);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!result || !result->fromMemory) {
            state.SkipWithError("the search failed or did not use the index");
            return;
        }
        total = result->total;
        state.SetIterationTime(ms / 1000.0);
        record(name, bibles, ms);
    }
    state.counters["versions"] = double(ids.size());
    state.counters["verses"] = double(total);
    state.SetLabel(query.toStdString());
}

void BM_SearchAlone(benchmark::State& state)
{
    searchAlone(state, false);
}

void BM_SearchAfterPause(benchmark::State& state)
{
    searchAlone(state, true);
}

void printTable(const QString& loadBefore)
{
    std::printf(
        "\nload average before: %s\nload average after:  %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%-34s %22s %22s %16s %16s\n", "figure (median / p95)", "2 Bibles", "12 Bibles", "per Bible at 2",
        "per Bible at 12");
    for (const auto& [name, bySize] : figures()) {
        auto cell = [&](int bibles, double scale) {
            const auto found = bySize.find(bibles);
            if (found == bySize.end() || found->second.empty())
                return std::string("-");
            char text[64];
            std::snprintf(text, sizeof text, "%.2f / %.2f", BenchStatistics::median(found->second) / scale,
                BenchStatistics::percentile95(found->second) / scale);
            return std::string(text);
        };
        std::printf("%-34s %22s %22s %16s %16s\n", name.c_str(), cell(2, 1).c_str(), cell(2 + kCopies, 1).c_str(),
            cell(2, 2).c_str(), cell(2 + kCopies, 2 + kCopies).c_str());
    }
}

void buildArgs(benchmark::internal::Benchmark* b)
{
    b->Arg(2)
        ->Arg(2 + kCopies)
        ->ArgName("bibles")
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("p50", BenchStatistics::median)
        ->ReportAggregatesOnly(true);
}

void firstScreenArgs(benchmark::internal::Benchmark* b)
{
    for (int bibles : { 2, 2 + kCopies })
        for (int query = 0; query < int(std::size(kTyped)); ++query)
            b->Args({ bibles, query });
    b->ArgNames({ "bibles", "query" });
    BenchStatistics::timedRuns(b, 40);
}

BENCHMARK(BM_IndexBuild)->Apply(buildArgs);
BENCHMARK(BM_FirstScreen)->Apply(firstScreenArgs);
BENCHMARK(BM_FirstSearchAfterLaunch)
    ->ArgsProduct({ { 2, 2 + kCopies }, { 0, 1 }, { 0, 1 } })
    ->ArgNames({ "bibles", "after_launch", "open_version" })
    ->Apply([](benchmark::internal::Benchmark* b) { BenchStatistics::timedRuns(b, 5); });
BENCHMARK(BM_SearchAlone)->Apply(firstScreenArgs);
BENCHMARK(BM_SearchAfterPause)->Apply(firstScreenArgs);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString before = loadAverage();
    const int code = runBenchmarks<QApplication>(argc, argv);
    printTable(before);
    return code;
}
