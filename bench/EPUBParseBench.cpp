// Parsing a whole EPUB Bible, from the archive's bytes to a ParsedVersion: one worker thread, then every core.
// Prints wall-clock milliseconds per parse and the process's peak resident memory.
#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBParser.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <thread>

namespace {

// Reads the archive on the first call and keeps it, so both thread counts parse the same bytes
// without reading the disk again. A file that cannot be opened gives an empty array, which the
// benchmark turns into a skip.
QByteArray epubBytes()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// The kernel keeps this as a high-water mark that never falls, so a later run's figure includes
// the peak of the runs before it.
double peakResidentMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void BM_ParseKingJamesVersion(benchmark::State& state)
{
    const Canon canon = Canon::loadOrEmpty(QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources"));
    const QByteArray bytes = epubBytes();
    if (bytes.isEmpty() || canon.books().isEmpty()) {
        state.SkipWithError("eng-kjv.epub or the canon is missing");
        return;
    }
    EPUBParser parser(canon, Versification::kjv());
    parser.setThreadCount(int(state.range(0)));
    qsizetype verses = 0;
    for (auto _ : state) {
        // Opening the package is inside the timed loop, so its cost counts along with the parse.
        auto package = EPUBPackage::open(bytes);
        if (!package) {
            state.SkipWithError(package.error().description().toUtf8().constData());
            return;
        }
        auto parsed = parser.parse(package.value());
        if (!parsed) {
            state.SkipWithError(parsed.error().description().toUtf8().constData());
            return;
        }
        // Reset each time, so the counter reports the verses of one parse and not a sum over the
        // iterations.
        verses = 0;
        for (const ParsedBook& book : parsed->books) {
            for (const ParsedChapter& chapter : book.chapters)
                verses += chapter.verses.size();
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["verses"] = double(verses);
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

} // namespace

// hardware_concurrency() may return 0 when the count is unknown; max turns that into 1 thread.
// Real time is used because the main thread's processor time would leave out work done on other
// threads.
BENCHMARK(BM_ParseKingJamesVersion)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
