// The navigation and search views at typing pace, over a real library (eng-kjv.epub, pg10-images-3.epub in the
// Vulgate numbering, and for three versions pg10-images-3.epub again under another id):
// - search as you type: from the end of the typing pause to results published, for shepherd*, a phrase and th*,
//   over one and two Bibles (the median and the 95th percentile of the repetitions);
// - the main thread's time to show 500 hits: from the search publishing to the result list's first paint;
// - one go-to keystroke: the suggestions for the new text and targetVersion for every row, as the list draws
//   them, with three versions installed and the open version lacking the book typed;
// - rebuilding the sidebar after a chapter change, with 100 favorites, 2,000 highlights and the Psalms' grid open.
// Figures are in milliseconds. Widgets run on the offscreen platform.
#include "BenchLibrary.h"
#include "BenchMain.h"
#include "BenchStatistics.h"
#include "BenchWait.h"
#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Annotations/HighlightColor.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndexHolder.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Navigator/SidebarView.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchResultsView.h"
#include "Features/Window/WindowState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kTestData = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/");
const QString kKjv = QStringLiteral("eng-kjv");
const QString kVulgate = QStringLiteral("pg10-images-3");
const QString kThird = QStringLiteral("pg10-again");

using Library = BenchLibrary;

Library& library()
{
    static Library* shared = Library::make([](const EPUBImporter& importer) {
        const auto import = [&](const char* file, std::optional<QString> id, std::optional<QString> scheme) {
            EPUBImporter::Options options;
            options.versionId = id;
            options.versificationScheme = scheme;
            options.allowDuplicate = true;
            return Library::import(importer, kTestData + QLatin1String(file), options);
        };
        return import("ebible/eng-kjv.epub", std::nullopt, std::nullopt)
            && import("gutenberg/pg10-images-3.epub", std::nullopt, QStringLiteral("vulgate"))
            && import("gutenberg/pg10-images-3.epub", kThird, std::nullopt);
    });
    return *shared;
}

// A started reader on the shared library, its page ready; none (and the benchmark skipped) without the library.
std::unique_ptr<ReaderController> readerOrSkip(benchmark::State& state, NullPage** pageOut = nullptr)
{
    Library& lib = library();
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return nullptr;
    }
    auto page = std::make_unique<NullPage>();
    NullPage* raw = page.get();
    if (pageOut)
        *pageOut = raw;
    auto reader = std::make_unique<ReaderController>(lib.database, lib.settings.get(), std::move(page));
    reader->start();
    raw->ready();
    return reader;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return BenchWait::until(done, timeoutMs);
}

bool verseIndexReady(AppDatabase& database)
{
    return BenchWait::verseIndexReady(database, 120000);
}

// The search's options as the benches use them: scripture in the given versions.
void searchScripture(SearchModel& model, const QSet<QString>& versions)
{
    SearchModel::Options options;
    options.kind = SearchModel::Kind::scripture;
    options.currentVersionOnly = false;
    options.selectedVersions = versions;
    model.setOptions(options);
}

const QString kQueries[]
    = { QStringLiteral("shepherd*"), QStringLiteral("\"the lord is my shepherd\""), QStringLiteral("th*") };

// From the end of the pause (the model turns isSearching on) to the outcome published, as the model times it,
// with the in-memory verse index ready.
void BM_SearchAsYouType(benchmark::State& state)
{
    auto reader = readerOrSkip(state);
    if (!reader)
        return;
    Library& lib = library();
    SearchModel model(lib.database);
    if (!verseIndexReady(*lib.database)) {
        state.SkipWithError("the verse index was not built");
        return;
    }
    searchScripture(model, state.range(0) == 1 ? QSet<QString> { kKjv } : QSet<QString> { kKjv, kVulgate });
    const QString query = kQueries[state.range(1)];
    int published = 0;
    QObject::connect(&model, &SearchModel::resultsChanged, [&] { ++published; });
    static int round = 0;
    for (auto _ : state) {
        // Alternating the query's tail keeps SQLite's page cache honest between rounds without changing the hits.
        model.setQuery(round++ % 2 ? query : query + QLatin1Char(' '));
        const int before = published;
        model.schedule(*reader);
        if (!waitFor([&] { return published > before; })) {
            state.SkipWithError("the search did not publish");
            return;
        }
        state.SetIterationTime(model.elapsedMs() / 1000.0);
    }
    state.counters["verses"] = double(model.total());
    state.SetLabel(query.toStdString());
}

// From the search publishing 500 hits to the result list's first paint, all on the main thread.
void BM_ShowFiveHundredHits(benchmark::State& state)
{
    auto reader = readerOrSkip(state);
    if (!reader)
        return;
    Library& lib = library();
    auto hits = SearchRepository(lib.database, Canon::shared())
                    .searchScripture(QStringLiteral("th*"), { kKjv }, SearchScope::wholeBible(), false, 500);
    if (!hits || hits->hits.size() != 500) {
        state.SkipWithError("no 500 hits for th*");
        return;
    }
    const SearchModel::Outcome outcome { hits->hits, hits->total, {} };
    SearchModel model(SearchModel::Searcher(
        [outcome](const SearchModel::Request&) -> Result<SearchModel::Outcome> { return outcome; }));
    QElapsedTimer clock;
    bool published = false;
    // Connected before the view, so it runs first.
    QObject::connect(&model, &SearchModel::resultsChanged, [&] {
        clock.start();
        published = true;
    });
    SearchResultsView view(&model, reader.get());
    view.resize(760, 640);
    view.show();
    static int round = 0;
    for (auto _ : state) {
        model.setQuery(QStringLiteral("th* %1").arg(round++));
        published = false;
        model.schedule(*reader);
        if (!waitFor([&] { return published; })) {
            state.SkipWithError("the search did not publish");
            return;
        }
        view.verticalScrollBar()->setValue(0);
        view.viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["rows"] = double(view.model()->rowCount());
}

// Psalms 21 to 120 as favorites, whichever bench comes first.
// 100 favorites and 2,000 highlights in the Psalms, once per run.
void addAnnotations(AnnotationsController& annotations)
{
    static bool added = false;
    if (added)
        return;
    added = true;
    for (int chapter = 21; chapter <= 120; ++chapter) {
        const ChapterRef ref { QStringLiteral("PSA"), chapter };
        if (auto found = annotations.repo().favorite(ref); found && !found->has_value())
            (void)annotations.repo().toggleFavorite(ref);
    }
    for (int i = 0; i < 2000; ++i) {
        const int chapter = 1 + i % 150;
        const int verse = 1 + i / 150;
        (void)annotations.repo().setHighlight(VerseRange { QStringLiteral("PSA"), chapter, verse, chapter, verse },
            HighlightColors::all()[(i / 150) % 5]);
    }
}

const QString kTyped[] = { QStringLiteral("shepherd*"), QStringLiteral("\"the lord is my shepherd\""),
    QStringLiteral("th*"), QStringLiteral("a*"), QStringLiteral("the"), QStringLiteral("\"and the\""),
    QStringLiteral("the ").repeated(50), QStringLiteral("a OR ").repeated(100) };

// What the user waits for after the pause: from the model turning isSearching on to the first screen of hits
// painted in the real result list (the iteration time), and to the count of every match shown in the summary
// (counter count_ms; the same moment when no count follows). The in-memory verse index is ready, as it is once
// the search screen has been up for half a second.
void BM_SearchFirstScreen(benchmark::State& state)
{
    auto reader = readerOrSkip(state);
    if (!reader)
        return;
    Library& lib = library();
    SearchModel model(lib.database);
    // The model starts the in-memory verse index when the screen comes up; typing finds it ready.
    if (!verseIndexReady(*lib.database)) {
        state.SkipWithError("the verse index was not built");
        return;
    }
    searchScripture(model, state.range(0) == 1 ? QSet<QString> { kKjv } : QSet<QString> { kKjv, kVulgate });
    SearchResultsView view(&model, reader.get());
    view.resize(760, 640);
    view.show();
    QElapsedTimer clock;
    double firstMs = -1;
    double countMs = -1;
    QObject::connect(&model, &SearchModel::isSearchingChanged, [&] {
        if (model.isSearching())
            clock.start();
    });
    // Connected after the view, so the list has taken the new hits when this runs.
    QObject::connect(&model, &SearchModel::resultsChanged, [&] {
        view.viewport()->repaint();
        firstMs = double(clock.nsecsElapsed()) / 1e6;
        if (!model.isCounting())
            countMs = firstMs;
    });
    QObject::connect(&model, &SearchModel::countChanged, [&] { countMs = double(clock.nsecsElapsed()) / 1e6; });
    const QString query = kTyped[state.range(1)];
    static int round = 0;
    for (auto _ : state) {
        firstMs = countMs = -1;
        model.setQuery(round++ % 2 ? query : query + QLatin1Char(' '));
        model.schedule(*reader);
        if (!waitFor([&] { return firstMs >= 0 && countMs >= 0; }, 120000)) {
            state.SkipWithError("the search did not publish");
            return;
        }
        state.SetIterationTime(firstMs / 1000.0);
        state.counters["count_ms"] = countMs;
    }
    state.counters["verses"] = double(model.total());
    state.SetLabel(query.left(24).toStdString());
}

// From a new keystroke superseding a search that is deep inside SQLite to that search's query returning.
void BM_SupersededSearchStops(benchmark::State& state)
{
    auto reader = readerOrSkip(state);
    if (!reader)
        return;
    Library& lib = library();
    // Four common prefixes over two Bibles: FTS5 first merges each prefix's words (about 15 ms a prefix for the
    // KJV; a progress handler never hears of it, an interrupt stops it at its next page read), then ranks every
    // verse row by row.
    const QString heavy = QStringLiteral("th* OR a* OR s* OR w*");
    using Clock = std::chrono::steady_clock;
    auto returned = std::make_shared<std::atomic<qint64>>(0);
    SearchModel model(
        [repo = SearchRepository(lib.database, Canon::shared()), returned, heavy](const SearchModel::Request& request) {
            auto outcome = SearchModel::run(repo, request, true);
            if (request.query == heavy)
                returned->store(Clock::now().time_since_epoch().count());
            return outcome;
        });
    searchScripture(model, { kKjv, kVulgate });
    int interrupted = 0;
    for (auto _ : state) {
        returned->store(0);
        model.setQuery(heavy);
        model.schedule(*reader);
        waitFor([&] { return model.isSearching(); });
        // Well inside the query.
        QElapsedTimer inside;
        inside.start();
        waitFor([&] { return inside.elapsed() >= 100; });
        if (returned->load() != 0) {
            state.SkipWithError("the heavy search ended before it could be superseded");
            return;
        }
        const qint64 superseded = Clock::now().time_since_epoch().count();
        model.setQuery(QStringLiteral("x%1").arg(interrupted++));
        model.schedule(*reader);
        if (!waitFor([&] { return returned->load() != 0; }, 120000)) {
            state.SkipWithError("the superseded search did not return");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::duration(returned->load() - superseded)).count());
        waitFor([&] { return !model.isSearching(); });
    }
}

// A top-verse report while scrolling within a chapter, as a window handles it: the reader, the annotations that
// follow the chapter and the sidebar, with 100 favorites and 2,000 highlights in the book.
void BM_SidebarTopVerseReport(benchmark::State& state)
{
    NullPage* page = nullptr;
    auto reader = readerOrSkip(state, &page);
    if (!reader)
        return;
    reader->open(ReadingPosition { kKjv, QStringLiteral("PSA"), 119, std::nullopt });
    WindowState window(reader.get());
    AnnotationsController& annotations = *window.annotations();
    addAnnotations(annotations);
    SidebarView sidebar(reader.get(), &annotations);
    sidebar.resize(280, 800);
    sidebar.show();
    waitFor([&] { return annotations.favorites().size() >= 100; });
    QCoreApplication::processEvents();
    static int verse = 0;
    for (auto _ : state) {
        verse = verse % 176 + 1;
        QElapsedTimer clock;
        clock.start();
        page->post(QJsonObject { { QStringLiteral("type"), QStringLiteral("topVerse") },
            { QStringLiteral("ref"), QStringLiteral("PSA.119.%1").arg(verse) } });
        // Whatever the report asked to be rebuilt or drawn happens here.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["highlights"] = double(annotations.bookHighlights().size());
}

// One keystroke in the go-to field with the list's targetVersion for every row, twice (enabling and caption),
// as the rows do when they are made and drawn.
void BM_GoToKeystroke(benchmark::State& state)
{
    auto reader = readerOrSkip(state);
    if (!reader)
        return;
    // The Vulgate lacks the Apocrypha, so "to…" rows need other versions' books.
    reader->open(ReadingPosition { kVulgate, QStringLiteral("PSA"), 22, std::nullopt });
    QuickNavModel model(reader.get());
    const QStringList typed { QStringLiteral("t"), QStringLiteral("to"), QStringLiteral("tob"), QStringLiteral("tob 1"),
        QStringLiteral("j"), QStringLiteral("jn"), QStringLiteral("jn 3"), QStringLiteral("jn 3:16") };
    static int round = 0;
    int outside = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        model.setText(typed[round++ % typed.size()]);
        for (int draw = 0; draw < 2; ++draw) {
            for (const ReferenceSuggestion& suggestion : model.suggestions()) {
                auto target = model.targetVersion(suggestion);
                benchmark::DoNotOptimize(target);
                if (draw == 0 && !suggestion.inCurrentVersion)
                    ++outside;
            }
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["rows outside the open version"] = double(outside);
}

// Rebuilding the sidebar after a chapter change until repainted, with 100 favorites, 2,000 highlights in the
// book and the Psalms' grid open.
void BM_SidebarAfterChapterChange(benchmark::State& state)
{
    auto reader = readerOrSkip(state);
    if (!reader)
        return;
    reader->open(ReadingPosition { kKjv, QStringLiteral("PSA"), 1, std::nullopt });
    AnnotationsController annotations(reader.get());
    addAnnotations(annotations);
    SidebarView sidebar(reader.get(), &annotations);
    sidebar.resize(280, 800);
    sidebar.show();
    waitFor([&] { return annotations.favorites().size() >= 100 && !annotations.bookHighlights().isEmpty(); });
    QCoreApplication::processEvents();
    static int chapter = 1;
    for (auto _ : state) {
        chapter = chapter % 150 + 1;
        reader->open(ReadingPosition { kKjv, QStringLiteral("PSA"), chapter, std::nullopt });
        QElapsedTimer clock;
        clock.start();
        sidebar.rebuild();
        sidebar.places()->viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["favorites"] = double(annotations.favorites().size());
    state.counters["highlights"] = double(annotations.bookHighlights().size());
}

void searchArgs(benchmark::internal::Benchmark* b)
{
    for (int versions : { 1, 2 })
        for (int query : { 0, 1, 2 })
            b->Args({ versions, query });
    b->ArgNames({ "versions", "query" });
    BenchStatistics::timedRuns(b, 40);
}

void manyRounds(benchmark::internal::Benchmark* b)
{
    BenchStatistics::timedRuns(b, 40);
}

void firstScreenArgs(benchmark::internal::Benchmark* b)
{
    for (int versions : { 1, 2 })
        for (int query = 0; query < int(std::size(kTyped)); ++query)
            b->Args({ versions, query });
    b->ArgNames({ "versions", "query" });
    BenchStatistics::timedRuns(b, 20);
}

BENCHMARK(BM_SearchAsYouType)->Apply(searchArgs);
BENCHMARK(BM_SearchFirstScreen)->Apply(firstScreenArgs);
BENCHMARK(BM_SupersededSearchStops)->Apply(manyRounds);
BENCHMARK(BM_SidebarTopVerseReport)->Apply(manyRounds);
BENCHMARK(BM_ShowFiveHundredHits)->Apply(manyRounds);
BENCHMARK(BM_GoToKeystroke)->Apply(manyRounds);
BENCHMARK(BM_SidebarAfterChapterChange)->Apply(manyRounds);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return runBenchmarks<QApplication>(argc, argv);
}
