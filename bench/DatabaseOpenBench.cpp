// Opening the library: a fresh data root (folders, file, every migration) and an existing one.
#include "Core/Store/AppDatabase.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// Times AppDatabase::open against two states of the data root. One benchmark gives each iteration
// a new temporary folder; the other creates a library once, untimed, then reopens that same root
// in every iteration. A failed open marks the run as skipped with the database's own message.
static void BM_OpenFreshRoot(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        state.ResumeTiming();
        auto database = AppDatabase::open(AppPaths(dir.filePath(QStringLiteral("lib"))));
        if (!database)
            state.SkipWithError(database.error().message.toUtf8().constData());
        benchmark::DoNotOptimize(database);
    }
}
BENCHMARK(BM_OpenFreshRoot)->Unit(benchmark::kMillisecond);

static void BM_OpenExistingRoot(benchmark::State& state)
{
    QTemporaryDir dir;
    const AppPaths paths(dir.filePath(QStringLiteral("lib")));
    {
        // The inner scope destroys this result before the loop starts, so no timed open runs
        // beside it.
        auto first = AppDatabase::open(paths);
    }
    for (auto _ : state) {
        auto database = AppDatabase::open(paths);
        if (!database)
            state.SkipWithError(database.error().message.toUtf8().constData());
        benchmark::DoNotOptimize(database);
    }
}
BENCHMARK(BM_OpenExistingRoot)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
