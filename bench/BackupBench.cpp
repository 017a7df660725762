// Backup and restore of a full library (both real Bibles, 1,000 notes, 100 Studies, 20 MB of saved images), each
// step on its own: the backup, the validation and staging of a restore, and the swap at the next start. Also
// filtering the real public translation list once per keystroke.
#include "BackupLibrary.h"
#include "BenchMain.h"
#include "Core/Backup/BackupService.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Library/CatalogBrowserModel.h"
#include "Features/Library/ImportCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// The macro must be a string literal, because it is joined to "/testdata" at compile time.
const QString kShared = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata");

// The library every backup is made from, built once.
struct Source
{
    // Declared first because paths is built from it, and because members are destroyed in reverse
    // order: the database reference goes before the folder is removed.
    QTemporaryDir dir;
    AppPaths paths { dir.filePath(QStringLiteral("source")) };
    std::shared_ptr<AppDatabase> database;
    // Empty means the library is complete. Benchmarks must check it before using database, which
    // stays null when opening failed.
    QString problem;

    // Built on the first call and kept until the process exits, so the costly import is paid once,
    // and not at all when only the filter benchmark is selected.
    static Source& shared()
    {
        static Source source;
        return source;
    }

private:
    Source()
    {
        auto opened = AppDatabase::open(paths);
        if (!opened) {
            problem = opened.error().message;
            return;
        }
        database = *opened;
        Status made = BackupLibrary::importBibles(database, paths,
            { kShared + QStringLiteral("/epub/ebible/eng-kjv.epub"),
                kShared + QStringLiteral("/epub/gutenberg/pg10-images-3.epub") });
        // Annotations are added only when the import worked. The result goes into the same
        // variable, so the check below reports whichever step failed first.
        if (made)
            made = BackupLibrary::addAnnotations(database, paths, { 1000, 100, 200, 20 * 1000 * 1000 });
        if (!made)
            problem = made.error().message;
    }
};

// SetIterationTime takes seconds: 1,500,000,000 ns becomes 1.5.
double seconds(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

void BM_Backup(benchmark::State& state)
{
    Source& source = Source::shared();
    if (!source.problem.isEmpty()) {
        state.SkipWithError(source.problem.toStdString().c_str());
        return;
    }
    QTemporaryDir out;
    double total = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString target = out.filePath(QStringLiteral("backup.zip"));
        QElapsedTimer clock;
        clock.start();
        Status made = BackupService(source.database, source.paths).backup(target);
        // Read before the error check and the file size query, so that only the backup itself is
        // counted.
        const double elapsed = seconds(clock);
        if (!made) {
            state.SkipWithError(made.error().message.toStdString().c_str());
            return;
        }
        // With UseManualTime this value is what the library reports in place of its own clock.
        state.SetIterationTime(elapsed);
        total += elapsed;
        bytes = QFileInfo(target).size();
    }
    // Prints the mean over the iterations: five backups taking 3 s together print 600 ms. The
    // target is only printed; missing it does not fail the run.
    std::printf("backup: %.0f ms for a %.1f MB archive (target < 1000 ms)\n", total * 1000 / double(state.iterations()),
        double(bytes) / 1e6);
}

void BM_Restore(benchmark::State& state)
{
    Source& source = Source::shared();
    if (!source.problem.isEmpty()) {
        state.SkipWithError(source.problem.toStdString().c_str());
        return;
    }
    QTemporaryDir out;
    // One archive, made before the loop, serves all iterations, so its cost stays out of the
    // restore figures.
    const QString archive = out.filePath(QStringLiteral("backup.zip"));
    if (Status made = BackupService(source.database, source.paths).backup(archive); !made) {
        state.SkipWithError(made.error().message.toStdString().c_str());
        return;
    }
    double staging = 0;
    double swapping = 0;
    for (auto _ : state) {
        // A new, empty library for each iteration, so that no restore starts from the result of
        // the one before.
        QTemporaryDir live;
        const AppPaths paths(live.filePath(QStringLiteral("live")));
        auto database = AppDatabase::open(paths);
        if (!database) {
            state.SkipWithError("cannot open a library");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        Status staged = BackupService(*database, paths).restore(archive);
        const double stageTime = seconds(clock);
        // Gives up this function's hold on the database before the swap, as at a real start, where
        // the library is not open yet. It stands between the two measurements, so closing counts
        // towards neither.
        database->reset();
        clock.restart();
        auto swapped = BackupService::completePendingRestore(paths);
        const double swapTime = seconds(clock);
        // Both results are checked after both clock readings. A staging error is reported first,
        // since a failed swap may only follow from it.
        if (!staged || !swapped) {
            state.SkipWithError(
                !staged ? staged.error().message.toStdString().c_str() : swapped.error().message.toStdString().c_str());
            return;
        }
        state.SetIterationTime(stageTime + swapTime);
        staging += stageTime;
        swapping += swapTime;
    }
    const double n = double(state.iterations());
    state.counters["stage_ms"] = staging * 1000 / n;
    state.counters["swap_ms"] = swapping * 1000 / n;
    std::printf("restore: validate and stage %.0f ms, swap %.1f ms, together %.0f ms (target < 1500 ms)\n",
        staging * 1000 / n, swapping * 1000 / n, (staging + swapping) * 1000 / n);
}

void BM_FilterPublicListPerKeystroke(benchmark::State& state)
{
    QTemporaryDir dir;
    const AppPaths paths(dir.filePath(QStringLiteral("lib")));
    auto database = AppDatabase::open(paths);
    if (!database) {
        state.SkipWithError("cannot open a library");
        return;
    }
    // A fresh cache, so the list is read and parsed without a network.
    QDir().mkpath(paths.catalogCacheDir());
    // QFile::copy does not create folders, so the cache folder has to exist by now.
    QFile::copy(kShared + QStringLiteral("/catalog/translations.csv"),
        paths.catalogCacheDir() + QStringLiteral("/translations.csv"));
    ImportCenter center(*database, paths);
    CatalogBrowserModel model(center, *database, paths, Catalog::bundled());
    QEventLoop loop;
    // Connected before setMode starts the load, so the signal cannot be missed. There is no
    // timeout: exec() returns only on loadFinished.
    QObject::connect(&model, &CatalogBrowserModel::loadFinished, &loop, &QEventLoop::quit);
    model.setMode(CatalogBrowserModel::Mode::EBible);
    loop.exec();
    // The exact row count of the test file. New test data needs this number and the one in the
    // printed line changed together.
    if (model.ebible().size() != 1035) {
        state.SkipWithError("the list did not load");
        return;
    }
    model.setLanguage(QStringLiteral("all"));
    const QString typed = QStringLiteral("king james version");
    double total = 0;
    qint64 keystrokes = 0;
    for (auto _ : state) {
        // Each iteration types the 18 characters one by one as growing prefixes, "k", "ki", "kin"
        // and so on, which makes 360 measured keystrokes over 20 iterations.
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            QElapsedTimer clock;
            clock.start();
            model.setQuery(typed.left(n));
            // Inside the clock together with setQuery, so the figure holds whichever of the two
            // calls does the filtering.
            const QList<CatalogEntry> rows = model.filtered();
            benchmark::DoNotOptimize(rows);
            total += seconds(clock);
            ++keystrokes;
        }
        // Empties the query outside the clock, so each iteration starts alike. The library's own
        // time includes this step, ms_per_keystroke does not.
        model.setQuery(QString());
    }
    state.counters["ms_per_keystroke"] = total * 1000 / double(keystrokes);
    std::printf("filter: %.3f ms per keystroke over 1035 rows (target < 5 ms)\n", total * 1000 / double(keystrokes));
}

} // namespace

BENCHMARK(BM_Backup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Restore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FilterPublicListPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    // The true asks for a private data root, which runBenchmarks sets before it creates the
    // application object.
    return runBenchmarks(argc, argv, true);
}
