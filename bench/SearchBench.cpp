// Full-text search latency over one and two installed Bibles (eng-kjv.epub, then pg10-images-3.epub): a prefix
// word, a rare word, a phrase, and the count of a very common prefix. Each repetition is one search; the
// aggregates give the median and the 95th percentile.
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/SearchRepository.h"

#include "BenchMain.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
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

QStringList versions(int count)
{
    return QStringList { QStringLiteral("eng-kjv"), QStringLiteral("pg10-images-3") }.mid(0, count);
}

double percentile95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t index = std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95));
    return sorted[index];
}

void searchScripture(benchmark::State& state, const QString& text)
{
    Library& lib = library();
    if (!lib.ready) {
        state.SkipWithError("library not imported");
        return;
    }
    const SearchRepository search(lib.database, lib.canon);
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
    b->ComputeStatistics("p95", percentile95)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_SearchShepherdPrefix)->Apply(configure);
BENCHMARK(BM_SearchRareWord)->Apply(configure);
BENCHMARK(BM_SearchPhrase)->Apply(configure);
BENCHMARK(BM_CountCommonPrefix)->Apply(configure);

} // namespace

BENCHMARK_MAIN();
