// The self-test's checks on a library with eng-kjv.epub imported, offline, group by group (the network is not part
// of it): each group's run in milliseconds, with the chapter switch and scripture search figures beside their 100 ms
// and 200 ms bars. The page probes run in an off-screen web view on this thread.
#include "BenchLibrary.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/WebRenderer/WebProfile.h"
#include "WebBenchMain.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");

// The two timed checks' bars raised out of reach, so that a slow run still prints its figure beside the real bar
// rather than stopping at it.
SelfTestRunner::ProbeSetting measuring()
{
    SelfTestRunner::ProbeSetting setting;
    setting.chapterSwitchLimitMs = 1e9;
    setting.searchLimitMs = 1e9;
    return setting;
}

BenchLibrary& library()
{
    static BenchLibrary* shared
        = BenchLibrary::make([](const EPUBImporter& importer) { return BenchLibrary::import(importer, kKjv); });
    return *shared;
}

void runGroup(benchmark::State& state, const std::function<QList<SelfTestCheck>()>& build)
{
    if (!library().ready) {
        state.SkipWithError("no library");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const SelfTestReport report = SelfTestRunner::run(build());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!report.passed())
            state.SkipWithError(report.text().toStdString().c_str());
    }
}

void BM_CoreChecks(benchmark::State& state)
{
    runGroup(state, [] { return SelfTestRunner::coreChecks(library().database); });
}

void BM_CanonChecks(benchmark::State& state)
{
    runGroup(state, [] { return SelfTestRunner::canonChecks(); });
}

void BM_VersionChecks(benchmark::State& state)
{
    runGroup(state, [] { return SelfTestRunner::versionChecks(library().database); });
}

void BM_ScriptureSearchCheck(benchmark::State& state)
{
    double searchMs = 0;
    runGroup(state, [&] {
        return QList<SelfTestCheck> { { QString(), QString(),
            [&]() -> SelfTestOutcome {
                auto outcome = SelfTestRunner::searchCheck(library().database, measuring().searchLimitMs).run();
                if (outcome)
                    searchMs = outcome->section(u' ', 0, 0).toDouble();
                return outcome;
            } } };
    });
    state.counters["search_ms"] = searchMs;
    state.counters["search_bar_ms"] = SelfTestRunner::ProbeSetting {}.searchLimitMs;
}

void BM_ReaderChecks(benchmark::State& state)
{
    double worstMs = 0;
    runGroup(state, [&] {
        QList<SelfTestCheck> checks = SelfTestRunner::readerChecks(library().database, measuring()).mid(0, 3);
        // "worst 24.9 ms over 5 chapters"
        const auto timed = checks[2].run;
        checks[2].run = [&worstMs, timed]() -> SelfTestOutcome {
            auto outcome = timed();
            if (outcome)
                worstMs = outcome->section(u' ', 1, 1).toDouble();
            return outcome;
        };
        return checks;
    });
    state.counters["chapter_switch_worst_ms"] = worstMs;
    state.counters["chapter_switch_bar_ms"] = SelfTestRunner::ProbeSetting {}.chapterSwitchLimitMs;
}

void BM_UpdaterChecks(benchmark::State& state)
{
    static const QString feed = [] {
        const QString path = library().dir.filePath(QStringLiteral("latest.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"schema": 1})");
        return path;
    }();
    runGroup(state, [] {
        SelfTestRunner::UpdaterSetting setting = SelfTestRunner::UpdaterSetting::current();
        setting.environment.insert(QStringLiteral("VERDANTH_UPDATE_FEED"), feed);
        return SelfTestRunner::updaterChecks(setting);
    });
}

BENCHMARK(BM_CoreChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CanonChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VersionChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReaderChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScriptureSearchCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdaterChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return runWebBenchmarks(argc, argv);
}
