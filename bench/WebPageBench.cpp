// Round trips into the web pages, offscreen: renderChapter of a typical chapter (John 3) and of the longest
// (Psalm 119) from the imported KJV, until the call's result is back with the window's worth of the chapter
// laid out (whole_chapter_ms: until all of it is, after the first frame); and the
// viewer's updateExchange of a streamed answer of 2, 20 and 60 KB, until the page has rendered and laid it
// out. Each repetition is one call; the aggregates give the median and the 95th percentile.
//
// Each call comes after a pause, as a user's calls do: a reader turning pages quickly, the Ask model's
// streaming cadence. Without it every call would also pay for the frame and the collection of the call
// before it, which a page only owes when calls arrive back to back.
#include "BenchStatistics.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/Reader/ReaderWebPage.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "WebBenchMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kResources = QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources");
const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");

// A user's chapter turn follows the last one by at least this long; streamed updates come at most this often.
constexpr int kPageTurnPauseMs = 250;
constexpr int kStreamingPauseMs = 80;

// Runs the event loop, asleep between events as the program's is, until the condition holds.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    struct Call
    {
        QEventLoop loop;
        QVariant value;
        bool done = false;
    };
    // Shared with the callback, which may still come after a timeout.
    auto call = std::make_shared<Call>();
    page->runJavaScript(script, [call](const QVariant& result) {
        call->value = result;
        call->done = true;
        call->loop.quit();
    });
    QTimer::singleShot(20000, &call->loop, &QEventLoop::quit);
    if (!call->done)
        call->loop.exec();
    return call->value;
}

struct Pages
{
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ReaderWebPage> reader;
    std::unique_ptr<ViewerController> viewer;
    bool ready = false;
};

Pages& pages()
{
    static Pages* shared = [] {
        auto* p = new Pages;
        BenchRun::removeAtEnd(p->dir.path());
        BenchRun::atEnd([p] { delete p; });
        const AppPaths paths(p->dir.filePath(QStringLiteral("lib")));
        auto database = AppDatabase::open(paths);
        if (!database)
            return p;
        p->database = *database;
        const Canon canon = Canon::loadOrEmpty(kResources);
        const EPUBImporter importer(p->database, paths, canon, kResources);
        if (auto imported = importer.importEPUB(kKjv, {}); !imported) {
            std::fprintf(stderr, "import failed: %s\n", imported.error().message.toUtf8().constData());
            return p;
        }
        bool readerReady = false;
        p->reader = std::make_unique<ReaderWebPage>();
        QObject::connect(p->reader.get(), &ReaderPage::messageReceived, [&](const QJsonObject& m) {
            readerReady = readerReady || m.value(QLatin1String("type")) == QLatin1String("ready");
        });
        p->reader->view()->resize(900, 700);
        p->reader->view()->show();
        p->viewer = std::make_unique<ViewerController>(p->dir.path(), WebProfile::shared());
        p->viewer->webView()->resize(600, 700);
        p->viewer->webView()->show();
        p->ready = waitFor([&] { return readerReady && p->viewer->isReady(); });
        return p;
    }();
    return *shared;
}

void renderChapter(benchmark::State& state, const QString& bookId, int chapter)
{
    Pages& p = pages();
    if (!p.ready) {
        state.SkipWithError("pages not ready");
        return;
    }
    const ScriptureRepository repo(p.database);
    auto content = repo.chapter(QStringLiteral("eng-kjv"), bookId, chapter);
    if (!content || !content->has_value()) {
        state.SkipWithError("chapter missing");
        return;
    }
    const QJsonObject payload { { QStringLiteral("html"), (*content)->html }, { QStringLiteral("title"), bookId },
        { QStringLiteral("subtitle"), QStringLiteral("King James Version") }, { QStringLiteral("bookId"), bookId },
        { QStringLiteral("chapter"), chapter }, { QStringLiteral("flash"), false },
        { QStringLiteral("annotations"),
            QJsonObject { { QStringLiteral("highlights"), QJsonArray() }, { QStringLiteral("notes"), QJsonArray() } } },
        { QStringLiteral("studies"), QJsonArray() }, { QStringLiteral("retellings"), QJsonArray() } };
    const QString script
        = QStringLiteral("window.reader.renderChapter(") + WebBridge::literal(QJsonValue(payload)) + ')';
    // The page lays out what fills the window before it returns and the rest after that frame; the whole
    // chapter is laid out once its last verse has a box.
    const QString wholeChapterLaidOut
        = QStringLiteral("Array.from(document.querySelectorAll('#content span.v')).pop().getClientRects().length > 0");
    pause(kPageTurnPauseMs);
    double pageMs = 0;
    double wholeMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        pageMs = evaluate(p.reader->page(), script).toDouble();
        state.PauseTiming();
        waitFor([&] { return evaluate(p.reader->page(), wholeChapterLaidOut).toBool(); });
        wholeMs = double(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["page_ms"] = pageMs;
    state.counters["whole_chapter_ms"] = wholeMs;
    state.counters["html_kb"] = double((*content)->html.size()) / 1024.0;
}

// A streamed answer of about the given size: paragraphs with emphasis, lists, passage links and a table.
QString answer(int bytes)
{
    const QString block = QStringLiteral(
        "## The new birth\n\nJesus tells Nicodemus that a man must be **born again** ([[ref:JHN.3.3]]); the phrase "
        "can also be read *born from above*. Nicodemus hears it literally.\n\n- water and the Spirit "
        "([[ref:JHN.3.5]])\n- the wind that blows where it wills ([[ref:JHN.3.8]])\n- the serpent lifted up in the "
        "wilderness ([[ref:NUM.21.9]])\n\n> For God so loved the world, that he gave his only begotten Son.\n\n"
        "| Verse | Theme |\n|---|---|\n| 3:16 | love |\n| 3:19 | light |\n\n");
    QString text;
    while (text.size() < bytes)
        text += block;
    return text.left(bytes);
}

// One streamed update of an answer that has grown to the given size: the page gets the whole answer with a
// new tail each time, as the Ask model sends it. With a non-zero second argument the answer is shown from
// scratch instead (the first showing of a finished answer).
void updateExchange(benchmark::State& state)
{
    Pages& p = pages();
    if (!p.ready) {
        state.SkipWithError("pages not ready");
        return;
    }
    const bool fromScratch = state.range(1) != 0;
    const QString text = answer(int(state.range(0)) * 1024);
    static int round = 0;
    QJsonObject exchange { { QStringLiteral("id"), QStringLiteral("e1") },
        { QStringLiteral("question"), QStringLiteral("What does born again mean?") },
        { QStringLiteral("context"), QStringLiteral("John 3") }, { QStringLiteral("streaming"), true },
        { QStringLiteral("answer"), fromScratch ? QString() : text } };
    p.viewer->renderTranscript(QJsonArray { exchange }, std::nullopt, true, std::nullopt);
    evaluate(p.viewer->page(), QStringLiteral("0")); // the transcript is shown before the timed update
    pause(kStreamingPauseMs);
    exchange.insert(QStringLiteral("answer"),
        QString(text + QStringLiteral(" and the next words of the answer, number %1.").arg(++round)));
    const QString script = QStringLiteral("(() => { const started = performance.now(); window.viewer.updateExchange(")
        + WebBridge::literal(QJsonValue(exchange))
        + QStringLiteral(
            ", {\"scrollToEnd\":true}); document.body.offsetHeight; return performance.now() - started; })()");
    double inPage = 0;
    for (auto _ : state) {
        inPage = evaluate(p.viewer->page(), script).toDouble();
    }
    state.counters["page_ms"] = inPage;
}

void BM_RenderChapterJohn3(benchmark::State& state)
{
    renderChapter(state, QStringLiteral("JHN"), 3);
}
void BM_RenderChapterPsalm119(benchmark::State& state)
{
    renderChapter(state, QStringLiteral("PSA"), 119);
}
void BM_UpdateExchange(benchmark::State& state)
{
    updateExchange(state);
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(60);
    b->ComputeStatistics("p95", BenchStatistics::percentile95)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_RenderChapterJohn3)->Apply(configure);
BENCHMARK(BM_RenderChapterPsalm119)->Apply(configure);
BENCHMARK(BM_UpdateExchange)
    ->ArgsProduct({ { 2, 20, 60 }, { 0, 1 } })
    ->ArgNames({ "kb", "from_scratch" })
    ->Apply(configure);

} // namespace

int main(int argc, char** argv)
{
    return runWebBenchmarks(argc, argv);
}
