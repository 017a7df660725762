// Importing eng-kjv.epub: the parse (read, open, parse every book) and the save (one transaction writing every
// book, chapter and verse with its full-text entry) on their own, and the whole headless import as a separate
// process, with its wall time and peak memory, beside the sqlite3 shell loading the same verses and beside each
// of the hostile EPUBs of the tests. The process benchmarks run the verdanth binary built next to the bench
// folder.
#include "Core/Canon/Canon.h"
#include "Core/Canon/Versification.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

#include "Core/EPUB/HostileEpubs.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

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
    // User and system time of the process and its threads: steadier than the wall time on a busy machine.
    double cpuSeconds = 0;
};

// Starts a program with the environment of this process plus `extra`, standard output to /dev/null and standard
// input from `input` when given, and waits for it.
ProcessRun spawnAndWait(
    const std::vector<QByteArray>& arguments, const QByteArray& extra = {}, const QByteArray& input = {})
{
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    const QByteArray name = extra.left(extra.indexOf('=') + 1);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (name.isEmpty() || !QByteArrayView(*e).startsWith(name))
            env.push_back(*e);
    }
    if (!extra.isEmpty())
        env.push_back(const_cast<char*>(extra.constData()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!input.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 0, input.constData(), O_RDONLY, 0);

    ProcessRun run;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        run.started = true;
        int status = 0;
        rusage usage {};
        wait4(pid, &status, 0, &usage);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
        run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

ProcessRun importInto(const QString& dataRoot, const QString& path)
{
    return spawnAndWait({ QFile::encodeName(g_binary), "--import", QFile::encodeName(path) },
        "VERDANTH_DATA_DIR=" + QFile::encodeName(dataRoot));
}

// The library is made and removed outside the timing: removing a fresh KJV library alone takes some 25 ms, which
// no user of the import waits for.
ProcessRun runImport(benchmark::State& state, const QString& path)
{
    state.PauseTiming();
    auto dir = std::make_unique<QTemporaryDir>();
    state.ResumeTiming();
    const ProcessRun run = importInto(dir->filePath(QStringLiteral("lib")), path);
    state.PauseTiming();
    dir.reset();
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

// One INSERT per row of `table` as an SQL literal each, in rowid order.
Status dumpRows(SqliteConnection& connection, const char* table, const QStringList& columns, QFile& out)
{
    QStringList literals;
    for (const QString& column : columns)
        literals << QStringLiteral("quote(") + column + QStringLiteral(")");
    auto statement = connection.prepare(QStringLiteral("SELECT 'INSERT INTO %1(%2) VALUES (' || %3 || ');' FROM %1 "
                                                       "ORDER BY rowid")
                                            .arg(QLatin1String(table), columns.join(QStringLiteral(", ")),
                                                literals.join(QStringLiteral(" || ', ' || "))));
    if (!statement)
        return fail(statement.error());
    return statement->forEachRow([&]() -> Status {
        out.write(statement->blob(0));
        out.write("\n");
        return {};
    });
}

// What the sqlite3 shell is given: an empty library (the schema with its full-text triggers, made as the
// application makes it) and the KJV's version row and verses as SQL in one transaction, taken from a real import.
struct ShellLoad
{
    QTemporaryDir dir;
    QString emptyLibrary;
    QString script;
    QString error;
};

const ShellLoad& shellLoad()
{
    static ShellLoad load = [] {
        ShellLoad made;
        const QString source = made.dir.filePath(QStringLiteral("source"));
        if (importInto(source, kKjv).exitCode != 0) {
            made.error = QStringLiteral("verdanth --import failed");
            return made;
        }
        {
            auto empty = AppDatabase::open(AppPaths(made.dir.filePath(QStringLiteral("empty"))));
            if (!empty) {
                made.error = empty.error().message;
                return made;
            }
        }
        made.emptyLibrary = made.dir.filePath(QStringLiteral("empty/library.sqlite"));
        made.script = made.dir.filePath(QStringLiteral("verses.sql"));
        QFile out(made.script);
        auto connection = SqliteConnection::open(source + QStringLiteral("/library.sqlite"));
        if (!out.open(QIODevice::WriteOnly) || !connection) {
            made.error = QStringLiteral("could not write the SQL");
            return made;
        }
        // The application's connection setting, so that both write alike.
        out.write("PRAGMA synchronous = NORMAL;\nBEGIN;\n");
        Status dumped = dumpRows(**connection, "version",
            QStringLiteral("id title abbrev language source sourceId license versificationScheme verseLevel epubPath "
                           "contentHash importedAt parserVersion importReport kind")
                .split(QLatin1Char(' ')),
            out);
        if (dumped)
            dumped = dumpRows(**connection, "verse",
                QStringLiteral("versionId bookId chapter verse nativeChapter nativeVerse text").split(QLatin1Char(' ')),
                out);
        out.write("COMMIT;\n");
        if (!dumped)
            made.error = dumped.error().message;
        return made;
    }();
    return load;
}

// The whole headless import beside the sqlite3 shell loading the same verses into the same schema, its triggers
// indexing each row: the wall time of each (means over the iterations), their ratio, and the processor time of
// each.
void BM_HeadlessImportBesideSqliteShell(benchmark::State& state)
{
    if (!QFileInfo(g_binary).isExecutable()) {
        state.SkipWithError("build the verdanth target first");
        return;
    }
    const ShellLoad& load = shellLoad();
    if (!load.error.isEmpty()) {
        state.SkipWithError(load.error.toUtf8().constData());
        return;
    }
    double importSeconds = 0;
    double shellSeconds = 0;
    double importCpu = 0;
    double shellCpu = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString shellLibrary = dir.filePath(QStringLiteral("shell.sqlite"));
        QFile::copy(load.emptyLibrary, shellLibrary);
        QElapsedTimer clock;
        clock.start();
        const ProcessRun shell
            = spawnAndWait({ "sqlite3", QFile::encodeName(shellLibrary) }, {}, QFile::encodeName(load.script));
        const double shellTime = double(clock.nsecsElapsed()) / 1e9;
        if (!shell.started || shell.exitCode != 0) {
            state.SkipWithError("sqlite3 failed; it comes with the packages of packages.txt");
            return;
        }
        clock.restart();
        const ProcessRun import = importInto(dir.filePath(QStringLiteral("lib")), kKjv);
        const double importTime = double(clock.nsecsElapsed()) / 1e9;
        if (!import.started || import.exitCode != 0) {
            state.SkipWithError("verdanth --import failed");
            return;
        }
        state.SetIterationTime(importTime);
        importSeconds += importTime;
        shellSeconds += shellTime;
        importCpu += import.cpuSeconds;
        shellCpu += shell.cpuSeconds;
    }
    state.counters["import_ms"] = importSeconds * 1000 / double(state.iterations());
    state.counters["sqlite3_ms"] = shellSeconds * 1000 / double(state.iterations());
    state.counters["ratio"] = importSeconds / shellSeconds;
    state.counters["import_cpu_ms"] = importCpu * 1000 / double(state.iterations());
    state.counters["sqlite3_cpu_ms"] = shellCpu * 1000 / double(state.iterations());
}
BENCHMARK(BM_HeadlessImportBesideSqliteShell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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

// The hostile structures the parser must get through in linear time, in this process: a spine naming one
// book 3,000 times, 3,000 entries of one name and 6,000 contents entries into one file, parsed; then contents
// nested 20,000 deep (as NCX points and as nav lists), opened. Each once took over 30 seconds.
Result<ParsedVersion, EPUBError> parseHostile(const QByteArray& bytes)
{
    auto package = EPUBPackage::open(bytes);
    if (!package)
        return fail(package.error());
    static const Canon canon = Canon::loadOrEmpty(kResources);
    return EPUBParser(canon, Versification::kjv()).parse(*package);
}

void BM_ParseRepeatedBooks(benchmark::State& state)
{
    const QList<QByteArray> inputs { HostileEpubs::repeatedSpine(3000), HostileEpubs::duplicateEntryNames(3000),
        HostileEpubs::tocIntoOneFile(6000) };
    for (auto _ : state) {
        for (const QByteArray& bytes : inputs) {
            if (!parseHostile(bytes)) {
                state.SkipWithError("a hostile EPUB did not parse");
                return;
            }
        }
    }
}
BENCHMARK(BM_ParseRepeatedBooks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenNestedContents(benchmark::State& state)
{
    const QList<QByteArray> inputs { HostileEpubs::nestedNavPoints(20000), HostileEpubs::nestedNavLists(20000) };
    for (auto _ : state) {
        for (const QByteArray& bytes : inputs) {
            auto package = EPUBPackage::open(bytes);
            if (!package || package->toc().size() != 20000) {
                state.SkipWithError("nested contents did not open");
                return;
            }
        }
    }
}
BENCHMARK(BM_OpenNestedContents)->Unit(benchmark::kMillisecond)->UseRealTime();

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
