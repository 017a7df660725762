// Catalogue downloads over the loopback server of the tests: 50 MB streamed to disk (MB/s, progress reports a
// second, growth of the peak resident memory while it runs), how soon a cancel ends a stalled transfer, parsing the
// real public translation list, and one whole catalogue job (download and import of eng-kjv.epub) through the
// import center.
#include "BenchMain.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Library/Catalog.h"
#include "Features/Library/Downloader.h"
#include "Features/Library/ImportCenter.h"
#include "Support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");
const QString kList = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/catalog/translations.csv");
constexpr qint64 kBodyBytes = 50 * 1000 * 1000;

// Kilobytes of a line of /proc/self/status.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Starts the peak resident size afresh from the current size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The server answers on a thread of its own, so the download on this thread measures the client alone.
struct ServerThread
{
    QThread thread;
    LoopbackHttpServer* server = new LoopbackHttpServer;

    ServerThread()
    {
        server->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
        thread.start();
    }
    ~ServerThread()
    {
        thread.quit();
        thread.wait();
    }
    void route(const QByteArray& path, const LoopbackHttpServer::Response& response)
    {
        QMetaObject::invokeMethod(
            server, [=, this] { server->route(path, response); }, Qt::BlockingQueuedConnection);
    }
};

// The most reports that fell within any one second.
long mostInOneSecond(const std::vector<qint64>& reportTimesNs)
{
    long most = 0;
    size_t first = 0;
    for (size_t last = 0; last < reportTimesNs.size(); ++last) {
        while (reportTimesNs[last] - reportTimesNs[first] >= 1'000'000'000)
            ++first;
        most = std::max<long>(most, long(last - first + 1));
    }
    return most;
}

// Downloads the route `path` of `served` once per iteration and prints the figures under `label`.
void measureDownload(
    benchmark::State& state, ServerThread& served, const char* path, const char* label, const char* targets)
{
    QTemporaryDir dir;
    const QUrl url = served.server->url(QString::fromLatin1(path));
    double seconds = 0;
    long reports = 0;
    long mostPerSecond = 0;
    long peakGrowthKb = 0;
    for (auto _ : state) {
        resetPeak();
        const long before = statusKb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> times;
        const Status done = Downloader::download(
            url, dir.filePath(QStringLiteral("out.epub")), [&](double) { times.push_back(clock.nsecsElapsed()); });
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        if (!done) {
            state.SkipWithError(done.error().message.toStdString().c_str());
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        reports += long(times.size());
        mostPerSecond = std::max(mostPerSecond, mostInOneSecond(times));
        peakGrowthKb = std::max(peakGrowthKb, statusKb("VmHWM:") - before);
    }
    const double megabytes = double(kBodyBytes) / 1e6 * double(state.iterations());
    state.counters["MB_per_s"] = megabytes / seconds;
    state.counters["reports"] = double(reports) / double(state.iterations());
    state.counters["most_reports_in_1s"] = double(mostPerSecond);
    state.counters["peak_rss_growth_MB"] = double(peakGrowthKb) / 1024.0;
    std::printf("%s: %.0f MB/s, %.1f reports a download, at most %ld in any one second, peak RSS growth %.2f MB "
                "(targets: %s)\n",
        label, megabytes / seconds, double(reports) / double(state.iterations()), mostPerSecond,
        double(peakGrowthKb) / 1024.0, targets);
}

// As fast as loopback goes: speed and memory.
void BM_Download50MB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString body = dir.filePath(QStringLiteral("body.bin"));
    {
        QFile file(body);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the body");
            return;
        }
        QByteArray piece(1 << 20, 'v');
        for (qint64 written = 0; written < kBodyBytes; written += piece.size())
            file.write(piece.left(int(std::min<qint64>(piece.size(), kBodyBytes - written))));
    }
    ServerThread served;
    served.route("/body.epub", LoopbackHttpServer::Response::file(body));
    measureDownload(state, served, "/body.epub", "download", ">= 100 MB/s, <= 10 reports a second, < 8 MB");
}

// The same 50 MB paced over about three seconds, so the throttle of the reports shows.
void BM_Download50MBPaced(benchmark::State& state)
{
    constexpr int kPieces = 100;
    LoopbackHttpServer::Response paced;
    const QByteArray piece(int(kBodyBytes / kPieces), 'v'); // shared by every chunk
    for (int i = 0; i < kPieces; ++i)
        paced.chunks.append(piece);
    paced.chunkDelayMs = 30;
    ServerThread served;
    served.route("/paced.epub", paced);
    measureDownload(state, served, "/paced.epub", "paced download", "<= 10 reports a second");
}

void BM_ParsePublicList(benchmark::State& state)
{
    QFile file(kList);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("translations.csv missing");
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    qsizetype entries = 0;
    for (auto _ : state) {
        const QList<CatalogEntry> parsed = Catalog::parseEBibleCSV(text, Catalog::fallback().ebibleEpubUrlPattern);
        entries = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["entries"] = double(entries);
}

void BM_CatalogueJobKjv(benchmark::State& state)
{
    ServerThread served;
    served.route("/eng-kjv.epub", LoopbackHttpServer::Response::file(kKjv));
    CatalogEntry entry;
    entry.id = QStringLiteral("eng-kjv");
    entry.title = QStringLiteral("King James Version + Apocrypha");
    entry.abbrev = QStringLiteral("KJV");
    entry.source = QStringLiteral("ebible");
    entry.url = served.server->url(QStringLiteral("/eng-kjv.epub")).toString();
    entry.license = QStringLiteral("public domain");
    entry.versificationScheme = QStringLiteral("kjv");
    for (auto _ : state) {
        QTemporaryDir dir;
        const AppPaths paths(dir.filePath(QStringLiteral("lib")));
        auto database = AppDatabase::open(paths);
        if (!database) {
            state.SkipWithError("cannot open a library");
            return;
        }
        ImportCenter center(*database, paths);
        QElapsedTimer clock;
        clock.start();
        const std::optional<QUuid> id = center.download(entry);
        while (center.libraryRevision() == 0 && center.job(entry.id)
            && center.job(entry.id)->state == ImportCenter::Job::State::Running)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        if (!id || center.libraryRevision() != 1) {
            state.SkipWithError(center.job(entry.id) ? center.job(entry.id)->message.toStdString().c_str() : "no job");
            return;
        }
        state.SetIterationTime(elapsed);
    }
}

// A cancel of a transfer whose body never ends: the time from the flag turning true to the download returning,
// which is what a cancelled job's card waits on before its temporary file goes.
void BM_CancelStalledDownload(benchmark::State& state)
{
    LoopbackHttpServer::Response stalled;
    stalled.chunks = { QByteArray(256 * 1024, 'v') };
    stalled.declaredLength = 10 * 1024 * 1024;
    stalled.stall = true;
    ServerThread served;
    served.route("/stalled.epub", stalled);
    const QUrl url = served.server->url(QStringLiteral("/stalled.epub"));
    QTemporaryDir dir;
    double worstMs = 0;
    for (auto _ : state) {
        std::atomic_bool cancelled = false;
        QElapsedTimer sinceCancel;
        // Fires inside the download's own event loop, once the transfer is under way.
        QTimer::singleShot(200, [&] {
            sinceCancel.start();
            cancelled = true;
        });
        const Status done = Downloader::download(url, dir.filePath(QStringLiteral("out.epub")), {}, &cancelled);
        const double ms = double(sinceCancel.nsecsElapsed()) / 1e6;
        if (done.ok() || done.error().code != DownloadError::kCancelled || !sinceCancel.isValid()) {
            state.SkipWithError("the download did not end through the cancel");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        worstMs = std::max(worstMs, ms);
    }
    state.counters["worst_ms"] = worstMs;
    std::printf("cancel of a stalled download: at worst %.1f ms from the cancel to the return\n", worstMs);
}

} // namespace

BENCHMARK(BM_CancelStalledDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Download50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Download50MBPaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ParsePublicList)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CatalogueJobKjv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, true);
}
