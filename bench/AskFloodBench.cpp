// A tool that floods the Ask panel with 50 MB of valid answer, then Stop, offscreen with the real viewer page.
// The tool is a small script that writes the answer as Claude Code's stream of text deltas (4 KB of Markdown a
// delta) and then waits to be stopped; Stop comes once the whole flood is in, or (argument 1000) a second after
// its first text showed. Figures in milliseconds unless named otherwise:
// - flood_ms: from Send until the model has taken in the whole answer;
// - echo_max_ms: the longest wait of an event posted to the main thread during the flood (what a keystroke
//   waits before it echoes);
// - shown_ms: from Stop until the panel is idle again (runningExchangeId cleared: Send shows);
// - page_ms: from Stop until the page shows the answer as stopped ("Stopped." under it);
// - stored_ms: from Stop until the store holds the exchange as cancelled with what was received;
// - idle_ms: from Stop until the start of the first half second in which the page's renderer used less than a
//   tenth of a core;
// - cpu_after_pct: the renderer's processor use, in percent of a core, over the 3 s after it went idle.
#include "BenchLibrary.h"
#include "BenchMain.h"
#include "BenchWait.h"
#include "Core/Store/AskRepository.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/WebTranscriptViewer.h"
#include "Features/Reader/ReaderController.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "WebBenchMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <optional>

#include <unistd.h>

namespace {

constexpr qint64 kAnswerBytes = 50LL * 1024 * 1024;
constexpr int kDeltaBytes = 4096;

// The renderer's processor time in clock ticks; -1 when it cannot be read.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Writes the flood (stream-json lines) and a tool that replays it and then waits to be stopped.
QString makeTool(const QString& folder)
{
    const QString text = QStringLiteral(
        "## The new birth\n\nJesus tells Nicodemus that a man must be **born again** ([[ref:JHN.3.3]]); the "
        "phrase can also be read *born from above*.\n\n- water and the Spirit\n- the wind that blows where it "
        "wishes\n\n> For God so loved the world, that he gave his only begotten Son.\n\n");
    QString delta;
    while (delta.size() < kDeltaBytes)
        delta += text;
    delta.truncate(kDeltaBytes);
    const QJsonObject event { { QStringLiteral("type"), QStringLiteral("stream_event") },
        { QStringLiteral("event"),
            QJsonObject { { QStringLiteral("type"), QStringLiteral("content_block_delta") },
                { QStringLiteral("index"), 0 },
                { QStringLiteral("delta"),
                    QJsonObject { { QStringLiteral("type"), QStringLiteral("text_delta") },
                        { QStringLiteral("text"), delta } } } } } };
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    QFile flood(QDir(folder).filePath(QStringLiteral("flood.jsonl")));
    if (!flood.open(QIODevice::WriteOnly))
        return {};
    for (qint64 written = 0; written < kAnswerBytes; written += kDeltaBytes)
        flood.write(line);
    flood.close();
    const QString tool = QDir(folder).filePath(QStringLiteral("claude"));
    QFile script(tool);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(QStringLiteral("#!/bin/sh\n"
                                "if [ \"$1\" = --version ]; then echo '2.0.0 (Claude Code)'; exit 0; fi\n"
                                "cat '%1'\n"
                                ": > '%1.done'\n"
                                "exec sleep 3600\n")
                     .arg(flood.fileName())
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return tool;
}

// Counts what the model hands the page, as the page would hold it.
class CountingViewer : public WebTranscriptViewer
{
public:
    CountingViewer(std::unique_ptr<ViewerController> controller, qint64* shown)
        : WebTranscriptViewer(std::move(controller))
        , m_shown(shown)
    {
    }
    void updateExchange(const QJsonObject& exchange, bool scrollToEnd, qsizetype answerFrom) override
    {
        // Beyond what the page can show only the length is sent.
        const QJsonValue length = exchange.value(QLatin1String("answerLength"));
        *m_shown = length.isDouble() ? qint64(length.toDouble())
                                     : answerFrom + exchange.value(QLatin1String("answer")).toString().size();
        WebTranscriptViewer::updateExchange(exchange, scrollToEnd, answerFrom);
    }

private:
    qint64* m_shown;
};

void BM_FloodThenStop(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString tool = makeTool(dir.path());
    if (tool.isEmpty()) {
        state.SkipWithError("cannot write the tool");
        return;
    }
    qputenv("VERDANTH_CLAUDE_CLI", tool.toUtf8());
    auto database = AppDatabase::open(AppPaths(dir.filePath(QStringLiteral("lib"))));
    if (!database.ok()) {
        state.SkipWithError("cannot open the library");
        return;
    }
    ReaderSettingsStore settings(*database);
    ReaderController reader(*database, &settings, std::make_unique<NullPage>());
    AnnotationsController annotations(&reader);
    ClaudeSettingsStore claude(*database);
    if (!BenchWait::until([&] { return claude.availability().kind == AIAvailability::Kind::ready; }, 60000)) {
        state.SkipWithError("the tool was not found");
        return;
    }
    auto* controller = new ViewerController(dir.filePath(QStringLiteral("lib")), WebProfile::shared());
    qint64 pushed = 0;
    AskModel::Options options;
    options.viewer = std::make_unique<CountingViewer>(std::unique_ptr<ViewerController>(controller), &pushed);
    options.workspaceRoot = dir.filePath(QStringLiteral("lib/claude-workspace"));
    AskModel model(&reader, &annotations, &claude, std::move(options));
    controller->setup(QStringLiteral("light"), false);
    controller->webView()->resize(600, 800);
    controller->webView()->show();
    if (!BenchWait::until([&] { return controller->isReady(); }, 60000)) {
        state.SkipWithError("viewer not ready");
        return;
    }

    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        model.setQuery(QStringLiteral("Flood me"));
        model.send();
        // A probe posted every 50 ms measures how long the main thread keeps an event waiting.
        qint64 echoMax = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 posted = clock.elapsed();
            QTimer::singleShot(0, [&echoMax, &clock, posted] { echoMax = std::max(echoMax, clock.elapsed() - posted); });
        });
        probe.start(50);
        // Stopped mid-flood: that long after the first text showed. Otherwise once the tool has written it all and
        // the model has taken it in: what it shows stops growing. (The text of the last burst waits for the next
        // delta or the end.)
        const qint64 stopAfterMs = state.range(0);
        const QString done = dir.filePath(QStringLiteral("flood.jsonl.done"));
        qint64 seen = -1;
        QElapsedTimer still;
        still.start();
        std::optional<qint64> firstText;
        const bool flooded = BenchWait::until(
            [&] {
                if (pushed > 0 && !firstText)
                    firstText = clock.elapsed();
                if (stopAfterMs > 0)
                    return firstText && clock.elapsed() - *firstText >= stopAfterMs;
                if (pushed != seen) {
                    seen = pushed;
                    still.restart();
                }
                return QFileInfo::exists(done) && still.elapsed() > 2000;
            },
            30 * 60 * 1000);
        probe.stop();
        const double floodMs = stopAfterMs > 0 ? 0 : double(clock.elapsed()) - 2000;
        if (!flooded || !model.runningExchangeId()) {
            state.SkipWithError("the flood did not arrive");
            return;
        }
        const QString id = *model.runningExchangeId();
        const qint64 renderer = controller->page()->renderProcessPid();

        clock.restart();
        model.stop();
        BenchWait::until([&] { return !model.runningExchangeId(); }, 10 * 60 * 1000);
        const double shownMs = double(clock.elapsed());
        // Then, side by side: the page answers a question only once it is free, so its answer says when it showed
        // the stop; the store is read until it holds the stopped answer; the renderer is idle once it used under a
        // tenth of a core over half a second.
        double pageMs = -1;
        double storedMs = -1;
        double idleMs = -1;
        bool asking = false;
        const AskRepository repo(*database);
        const long ticksPerSecond = sysconf(_SC_CLK_TCK);
        qint64 before = cpuTicks(renderer);
        QElapsedTimer window;
        window.start();
        BenchWait::until(
            [&] {
                if (pageMs < 0 && !asking) {
                    asking = true;
                    controller->page()->runJavaScript(
                        QStringLiteral("[...document.querySelectorAll('section.exchange .error')]"
                                       ".some((e) => e.textContent === 'Stopped.')"),
                        [&](const QVariant& shown) {
                            asking = false;
                            if (shown.toBool() && pageMs < 0)
                                pageMs = double(clock.elapsed());
                        });
                }
                if (storedMs < 0) {
                    const auto stored = repo.exchanges(model.session()->id);
                    if (stored && !stored->isEmpty() && stored->last().id == id
                        && stored->last().status == QStringLiteral("cancelled")
                        && stored->last().answerMarkdown.size() >= std::min<qint64>(pushed, kAnswerBytes))
                        storedMs = double(clock.elapsed());
                }
                if (idleMs < 0 && window.elapsed() >= 500) {
                    const qint64 now = cpuTicks(renderer);
                    const double share = double(now - before) / ticksPerSecond / (window.elapsed() / 1000.0);
                    if (share < 0.1)
                        idleMs = double(clock.elapsed() - window.elapsed());
                    before = now;
                    window.restart();
                }
                return pageMs >= 0 && storedMs >= 0 && idleMs >= 0;
            },
            10 * 60 * 1000);
        const qint64 idleTicks = cpuTicks(renderer);
        QElapsedTimer after;
        after.start();
        BenchWait::until([&] { return after.elapsed() >= 3000; }, 10000);
        const double cpuAfter = 100.0 * double(cpuTicks(renderer) - idleTicks) / ticksPerSecond / (after.elapsed() / 1000.0);

        state.SetIterationTime(shownMs / 1000.0);
        state.counters["flood_ms"] = floodMs;
        state.counters["echo_max_ms"] = double(echoMax);
        state.counters["shown_ms"] = shownMs;
        state.counters["page_ms"] = pageMs;
        state.counters["stored_ms"] = storedMs;
        state.counters["idle_ms"] = idleMs;
        state.counters["cpu_after_pct"] = cpuAfter;
        state.counters["answer_mb"] = double(pushed) / (1024 * 1024);
    }
}

// 0: Stop once the whole flood is in; 1000: Stop a second after its first text showed.
BENCHMARK(BM_FloodThenStop)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runWebBenchmarks(argc, argv, true);
}
