// Importing eng-kjv.epub: the parse (read, open, parse every book) and the save (one transaction writing every
// book, chapter and verse with its full-text entry) on their own, and the whole headless import as a separate
// process, with its wall time and peak memory, beside the same for each of the hostile EPUBs of the tests. The
// process benchmarks run the verdanth binary built next to the bench folder.
#include "Core/Canon/Canon.h"
#include "Core/Canon/Versification.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

#include "Core/EPUB/HostileEpubs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

const QString kResources = QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources");
const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");
QString g_binary;

QByteArray readKjv()
{
    QFile file(kKjv);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Result<ParsedVersion, EPUBError> parseKjv(const QByteArray& bytes)
{
    auto package = EPUBPackage::open(bytes);
    if (!package)
        return fail(package.error());
    static const Canon canon = Canon::loadOrEmpty(kResources);
    return EPUBParser(canon, Versification::load(QStringLiteral("kjv"), kResources)).parse(*package);
}

VersionRecord kjvRecord()
{
    VersionRecord record;
    record.id = QStringLiteral("eng-kjv");
    record.title = QStringLiteral("King James Version + Apocrypha");
    record.abbrev = QStringLiteral("KJV");
    record.source = QStringLiteral("ebible");
    record.parserVersion = 1;
    return record;
}

void BM_ParseKjv(benchmark::State& state)
{
    for (auto _ : state) {
        const QByteArray bytes = readKjv();
        auto parsed = parseKjv(bytes);
        if (!parsed) {
            state.SkipWithError(parsed.error().description().toUtf8().constData());
            return;
        }
        benchmark::DoNotOptimize(parsed);
    }
}

void BM_SaveKjv(benchmark::State& state)
{
    auto parsed = parseKjv(readKjv());
    if (!parsed) {
        state.SkipWithError(parsed.error().description().toUtf8().constData());
        return;
    }
    qint64 verses = 0;
    for (const ParsedBook& book : parsed->books) {
        for (const ParsedChapter& chapter : book.chapters)
            verses += chapter.verses.size();
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto database = AppDatabase::open(AppPaths(dir.filePath(QStringLiteral("lib"))));
        state.ResumeTiming();
        const Status saved = ScriptureRepository(*database).save(kjvRecord(), *parsed);
        if (!saved) {
            state.SkipWithError(saved.error().message.toUtf8().constData());
            return;
        }
    }
    state.counters["verses"] = double(verses);
}

// One headless import in a new process with a fresh library: its exit status and peak resident memory.
struct ProcessRun
{
    bool started = false;
    int exitCode = -1;
    double peakMegabytes = 0;
};

ProcessRun runImport(benchmark::State& state, const QString& path)
{
    state.PauseTiming();
    QTemporaryDir dir;
    const QByteArray dataDir = "VERDANTH_DATA_DIR=" + QFile::encodeName(dir.filePath(QStringLiteral("lib")));
    const QByteArray binary = QFile::encodeName(g_binary);
    const QByteArray file = QFile::encodeName(path);
    std::vector<char*> argv { const_cast<char*>(binary.constData()), const_cast<char*>("--import"),
        const_cast<char*>(file.constData()), nullptr };
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (qstrncmp(*e, "VERDANTH_DATA_DIR=", 18) != 0)
            env.push_back(*e);
    }
    env.push_back(const_cast<char*>(dataDir.constData()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    state.ResumeTiming();

    ProcessRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.constData(), &actions, nullptr, argv.data(), env.data()) == 0) {
        run.started = true;
        int status = 0;
        rusage usage {};
        wait4(pid, &status, 0, &usage);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    }
    state.PauseTiming();
    posix_spawn_file_actions_destroy(&actions);
    state.ResumeTiming();
    return run;
}

// The whole import as the user runs it: a new process, a fresh library, one file.
void BM_HeadlessImportKjv(benchmark::State& state)
{
    if (!QFileInfo(g_binary).isExecutable()) {
        state.SkipWithError("build the verdanth target first");
        return;
    }
    double peakMegabytes = 0;
    for (auto _ : state) {
        const ProcessRun run = runImport(state, kKjv);
        if (!run.started || run.exitCode != 0) {
            state.SkipWithError("verdanth --import failed");
            return;
        }
        peakMegabytes = std::max(peakMegabytes, run.peakMegabytes);
    }
    state.counters["peak_MB"] = peakMegabytes;
}
BENCHMARK(BM_HeadlessImportKjv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The EPUBs built to exhaust the import, each written once to a temporary folder: every one must end quickly, as
// a failure (imported=0) or an import (imported=1), with its peak memory beside the real Bible's.
const QList<HostileEpubs::Case>& hostileCases()
{
    static const QList<HostileEpubs::Case> cases = [] {
        QList<HostileEpubs::Case> all = HostileEpubs::all();
        // Four books of dense markup, each over half the parse budget, so parsed one at a time; then each just
        // under the entry limit, 60 MB in all.
        all.append(
            { QStringLiteral("books-over-half-the-budget"), [] { return HostileEpubs::fourLargeBooks(9000000); } });
        all.append({ QStringLiteral("books-at-the-limits"), [] { return HostileEpubs::fourLargeBooks(15000000); } });
        return all;
    }();
    return cases;
}

QString hostileFile(qsizetype index)
{
    static QTemporaryDir dir;
    const HostileEpubs::Case& c = hostileCases()[index];
    const QString path = dir.filePath(c.name + QStringLiteral(".epub"));
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(c.make());
    }
    return path;
}

void BM_HeadlessImportHostile(benchmark::State& state)
{
    if (!QFileInfo(g_binary).isExecutable()) {
        state.SkipWithError("build the verdanth target first");
        return;
    }
    const qsizetype index = qsizetype(state.range(0));
    state.SetLabel(hostileCases()[index].name.toStdString());
    const QString path = hostileFile(index);
    double peakMegabytes = 0;
    int exitCode = -1;
    for (auto _ : state) {
        const ProcessRun run = runImport(state, path);
        if (!run.started) {
            state.SkipWithError("could not start verdanth");
            return;
        }
        exitCode = run.exitCode;
        peakMegabytes = std::max(peakMegabytes, run.peakMegabytes);
    }
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["imported"] = exitCode == 0 ? 1 : 0;
}
BENCHMARK(BM_HeadlessImportHostile)
    ->DenseRange(0, 11)
    ->ArgName("case")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// After the process benchmarks: a spawned child starts with the high-water mark of this process, which these
// raise.
BENCHMARK(BM_ParseKjv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveKjv)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    g_binary
        = QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/../verdanth"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
