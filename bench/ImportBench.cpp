// Importing eng-kjv.epub: the parse (read, open, parse every book) and the save (one transaction writing every
// book, chapter and verse with its full-text entry) on their own, and the whole headless import as a separate
// process, with its wall time and peak memory. The process benchmark runs the verdanth binary built next to the
// bench folder.
#include "Core/Canon/Canon.h"
#include "Core/Canon/Versification.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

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
BENCHMARK(BM_ParseKjv)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_SaveKjv)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole import as the user runs it: a new process, a fresh library, one file.
void BM_HeadlessImportKjv(benchmark::State& state)
{
    if (!QFileInfo(g_binary).isExecutable()) {
        state.SkipWithError("build the verdanth target first");
        return;
    }
    double peakMegabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QByteArray dataDir = "VERDANTH_DATA_DIR=" + QFile::encodeName(dir.filePath(QStringLiteral("lib")));
        const QByteArray binary = QFile::encodeName(g_binary);
        const QByteArray file = QFile::encodeName(kKjv);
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

        pid_t pid = 0;
        if (posix_spawn(&pid, binary.constData(), &actions, nullptr, argv.data(), env.data()) != 0) {
            state.SkipWithError("could not start verdanth");
            return;
        }
        int status = 0;
        rusage usage {};
        wait4(pid, &status, 0, &usage);

        state.PauseTiming();
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("verdanth --import failed");
            return;
        }
        peakMegabytes = std::max(peakMegabytes, double(usage.ru_maxrss) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMegabytes;
}
BENCHMARK(BM_HeadlessImportKjv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
