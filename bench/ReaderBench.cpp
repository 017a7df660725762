// Opening chapters in the reader from the library (eng-kjv.epub imported): through the chapter cache when it
// misses (cold) and when it hits (warm), for a typical chapter and for Psalm 119, the largest; the whole open
// (history, recent places, payload for the page); and stepping to the next chapter 100 times through the
// Psalms at a reader's pace, with the share of steps served from the cache. Figures are in microseconds.
#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");

using Library = BenchLibrary;

Library& library()
{
    static Library* shared
        = Library::make([](const EPUBImporter& importer) { return Library::import(importer, kKjv); });
    return *shared;
}

std::unique_ptr<ReaderController> makeReader()
{
    auto page = std::make_unique<NullPage>();
    NullPage* raw = page.get();
    auto reader = std::make_unique<ReaderController>(library().database, library().settings.get(), std::move(page));
    raw->ready();
    reader->reloadVersions();
    return reader;
}

ReadingPosition kjv(const char* book, qint64 chapter)
{
    return ReadingPosition { QStringLiteral("eng-kjv"), QLatin1String(book), chapter, std::nullopt };
}

void settle()
{
    ReaderController::prefetchPool().waitForDone();
    QCoreApplication::processEvents();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

void report(benchmark::State& state, const std::vector<double>& micros)
{
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p95_us"] = percentile(micros, 0.95);
}

template <typename F> double timed(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// One chapter lookup as rendering does it; cold empties the cache first.
void chapterLookup(benchmark::State& state, const char* book, bool warm)
{
    if (!library().ready) {
        state.SkipWithError("library not imported");
        return;
    }
    auto reader = makeReader();
    std::vector<double> micros;
    int chapter = 0;
    for (auto _ : state) {
        // Psalms 1 to 150 in turn for a typical chapter; the named chapter alone otherwise.
        const int number = book[3] == ':' ? QByteArray(book + 4).toInt() : 1 + (chapter++ % 150);
        const QString bookId = QString::fromLatin1(book, 3);
        if (!warm)
            reader->cache().removeAll();
        else
            (void)reader->content(QStringLiteral("eng-kjv"), bookId, number);
        double elapsed = 0;
        elapsed = timed([&] { benchmark::DoNotOptimize(reader->content(QStringLiteral("eng-kjv"), bookId, number)); });
        state.SetIterationTime(elapsed / 1e6);
        micros.push_back(elapsed);
    }
    report(state, micros);
}

void BM_ChapterCold(benchmark::State& state)
{
    chapterLookup(state, "PSA", false);
}
void BM_ChapterWarm(benchmark::State& state)
{
    chapterLookup(state, "PSA", true);
}
void BM_Psalm119Cold(benchmark::State& state)
{
    chapterLookup(state, "PSA:119", false);
}
void BM_Psalm119Warm(benchmark::State& state)
{
    chapterLookup(state, "PSA:119", true);
}

// The whole open of a chapter that is not cached: history, recent places (read, merged, written), the payload.
void BM_OpenCold(benchmark::State& state)
{
    if (!library().ready) {
        state.SkipWithError("library not imported");
        return;
    }
    auto reader = makeReader();
    std::vector<double> micros;
    int chapter = 0;
    for (auto _ : state) {
        settle();
        reader->cache().removeAll();
        const ReadingPosition place = kjv("PSA", 1 + (chapter++ % 150));
        const double elapsed = timed([&] { reader->open(place); });
        state.SetIterationTime(elapsed / 1e6);
        micros.push_back(elapsed);
    }
    settle();
    report(state, micros);
}

// Next chapter ×100 through the Psalms, the read-ahead finishing between steps as it does at reading pace.
void BM_StepNext100(benchmark::State& state)
{
    if (!library().ready) {
        state.SkipWithError("library not imported");
        return;
    }
    std::vector<double> micros;
    double hitRate = 0;
    for (auto _ : state) {
        auto reader = makeReader();
        reader->open(kjv("PSA", 1));
        settle();
        const ReaderController::CacheStats before = reader->cacheStats();
        double total = 0;
        for (int step = 0; step < 100; ++step) {
            const double elapsed = timed([&] { reader->stepChapter(1); });
            micros.push_back(elapsed);
            total += elapsed;
            settle();
        }
        const ReaderController::CacheStats after = reader->cacheStats();
        const double lookups = double(after.hits - before.hits + after.misses - before.misses);
        hitRate = lookups > 0 ? double(after.hits - before.hits) / lookups : 0;
        state.SetIterationTime(total / 1e6);
        if (reader->position()->chapter != 101)
            state.SkipWithError("stepping did not reach Psalm 101");
    }
    report(state, micros);
    state.counters["hit_rate_pct"] = hitRate * 100;
}

BENCHMARK(BM_ChapterCold)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ChapterWarm)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_Psalm119Cold)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_Psalm119Warm)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_OpenCold)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_StepNext100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The page's settings name installed font families, which only a GUI application can list.
int main(int argc, char** argv)
{
    return runBenchmarks<QGuiApplication>(argc, argv);
}
