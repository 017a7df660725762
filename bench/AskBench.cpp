// The Ask model's main-thread work, offscreen, over a library with one conversation of 200 answered exchanges.
// Figures in milliseconds, p50 and p95 over the repetitions:
// - one streaming push of an answer growing to 60 KB: the transcript entry the model builds for the running
//   exchange (the same entry pushStreaming sends) handed to the viewer; "model" with a viewer that drops it,
//   "with page" handed to the real viewer page, with page_ms until the page has laid it out;
// - opening the conversation of 200 exchanges: load() until the transcript is sent (the call returns), end_ms
//   until the page shows the last answer at the end, and shown_ms until it has rendered all 200;
// - one keystroke in the Ask panel's question editor holding 5,000 characters with @-mentions, until the panel
//   has followed it and painted.
#include "BenchLibrary.h"
#include "Core/Store/AskRepository.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/AskPanelView.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/TranscriptViewer.h"
#include "Features/Ask/WebTranscriptViewer.h"
#include "Features/Reader/ReaderController.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "Features/Window/WindowState.h"
#include "WebBenchMain.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

// Used both to fill the store and in the page query that decides when the conversation is
// complete, so the two cannot drift apart.
constexpr int kExchanges = 200;
// Compared with a count of characters; the sample text is plain ASCII, so a character is a byte.
constexpr int kAnswerBytes = 60 * 1024;

// Turns the event loop until the condition holds or the time is up. A condition that already holds
// returns at once without handling any event. The condition may itself wait in a nested loop, as
// the page queries do.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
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
    // The loop is the timer's context object, so a timeout still pending when this function
    // returns is dropped with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more, so the result tells success from timeout whichever of the two ended the
    // loop.
    return condition();
}

QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    // The answer arrives later through a callback, possibly after the wait has given up. The
    // shared pointer keeps the place it writes to alive beyond this function.
    auto done = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [done](const QVariant& result) { *done = result; });
    waitFor([done] { return done->has_value(); }, 20000);
    // A script that does not answer in time gives an invalid QVariant.
    return done->value_or(QVariant());
}

// Sorts its own copy and needs at least one value. Of 20 values, a share of 0.5 gives index 10,
// the 11th smallest. The clamp matters for a share of 1, which would point one past the end.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}
// The statistics hook accepts a function of the samples alone, so each share needs its own
// wrapper.
double p50(const std::vector<double>& v)
{
    return percentile(v, 0.5);
}
double p95(const std::vector<double>& v)
{
    return percentile(v, 0.95);
}

// Takes the page out of the measurement: what remains is the model's cost of building the entry
// and handing it over.
class NullViewer : public TranscriptViewer
{
public:
    void setHandlers(Handlers) override { }
    void renderTranscript(const QJsonArray&, const std::optional<QUrl>&, bool, const std::optional<QString>&) override
    {
    }
    void updateExchange(const QJsonObject& exchange, bool, qsizetype) override { m_size = exchange.size(); }
    // Calls back at once with nothing, so a caller waiting for the HTML is not left hanging.
    void html(const QString&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
    qsizetype m_size = 0;
};

// Repeats a block of mixed Markdown, with headings, links, lists, a quote and a table, and cuts it
// to the exact length. The cut may fall inside a link or table row, as it can in an answer still
// streaming in.
QString answer(int bytes)
{
    const QString block = QStringLiteral(
        "## The new birth\n\nJesus tells Nicodemus that a man must be **born again** ([[ref:JHN.3.3]]); the phrase "
        "can also be read *born from above*.\n\n- water and the Spirit ([[ref:JHN.3.5]])\n- the wind "
        "([[ref:JHN.3.8]])\n\n> For God so loved the world.\n\n| Verse | Theme |\n|---|---|\n| 3:16 | love |\n\n");
    QString text;
    while (text.size() < bytes)
        text += block;
    return text.left(bytes);
}

// Members are destroyed from last to first, and the order relies on it: the panel goes before its
// model and window, these before the settings store, and the models before the annotations and the
// reader they point to.
struct World
{
    BenchLibrary* library = nullptr;
    std::unique_ptr<ReaderController> reader;
    std::unique_ptr<AnnotationsController> annotations;
    std::unique_ptr<AskModel> model; // with the real page
    std::unique_ptr<AskModel> bare; // with a viewer that drops what it gets
    // Not owned here: the transcript viewer inside model holds it, so it is valid as long as model
    // is.
    ViewerController* viewer = nullptr;
    AskSession session;
    // Stays false when the library cannot be made or the page does not load in time; the
    // benchmarks then skip.
    bool ready = false;
    std::unique_ptr<ClaudeSettingsStore> claude;
    std::unique_ptr<WindowState> window;
    std::unique_ptr<AskModel> composing; // the panel's, with a viewer that drops what it gets
    std::unique_ptr<AskPanelView> panel;
};

// Built on the first call and shared by the benchmarks, so the store is filled and the page loaded
// just once.
World& world()
{
    static World* shared = [] {
        auto* w = new World;
        // Registered straight after the allocation, so the early return below is covered too.
        BenchRun::atEnd([w] { delete w; });
        // Nothing is imported: the Ask panel's figures need the store but no Bible text.
        w->library = BenchLibrary::make([](const EPUBImporter&) { return true; });
        if (!w->library->ready)
            return w;
        const AskRepository repo(w->library->database);
        w->session = *repo.createSession(QStringLiteral("Bench"));
        for (int i = 0; i < kExchanges; ++i) {
            // Each exchange is stored in two steps, first the question, then a finished answer of
            // 1,500 characters.
            auto added = repo.addExchange(w->session.id, QStringLiteral("Question %1 about John 3?").arg(i), {});
            repo.updateExchange(added->id, answer(1500), AskExchange::Status::done).ok();
        }
        w->reader = std::make_unique<ReaderController>(
            w->library->database, w->library->settings.get(), std::make_unique<NullPage>());
        w->annotations = std::make_unique<AnnotationsController>(w->reader.get());
        w->viewer = new ViewerController(w->library->dir.path(), WebProfile::shared());
        // A fixed size gives the same line breaks, and so the same layout work, in each run.
        w->viewer->webView()->resize(600, 800);
        w->viewer->webView()->show();
        AskModel::Options options;
        // From here the viewer belongs to the model's options and then to the model; w->viewer
        // stays as a plain pointer for querying the page.
        options.viewer = std::make_unique<WebTranscriptViewer>(std::unique_ptr<ViewerController>(w->viewer));
        options.workspaceRoot = w->library->dir.filePath(QStringLiteral("ws"));
        w->model = std::make_unique<AskModel>(w->reader.get(), w->annotations.get(), nullptr, std::move(options));
        AskModel::Options bare;
        bare.viewer = std::make_unique<NullViewer>();
        bare.workspaceRoot = w->library->dir.filePath(QStringLiteral("ws"));
        w->bare = std::make_unique<AskModel>(w->reader.get(), w->annotations.get(), nullptr, std::move(bare));
        w->claude = std::make_unique<ClaudeSettingsStore>(w->library->database);
        w->window = std::make_unique<WindowState>(w->reader.get(), w->claude.get());
        AskModel::Options composing;
        composing.viewer = std::make_unique<NullViewer>();
        composing.workspaceRoot = w->library->dir.filePath(QStringLiteral("ws"));
        w->composing
            = std::make_unique<AskModel>(w->reader.get(), w->annotations.get(), w->claude.get(), std::move(composing));
        // Comes last, since the page loads while the event loop turns. Up to 30 seconds are
        // allowed.
        w->ready = waitFor([w] { return w->viewer->isReady(); });
        return w;
    }();
    return *shared;
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Pushes of one answer growing by 1 KB to 60 KB; each repetition is one push at its size.
void BM_StreamingPush(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("viewer not ready");
        return;
    }
    // The benchmark's argument: 0 drops the entry in the null viewer, 1 hands it to the page.
    const bool withPage = state.range(0) != 0;
    AskModel& model = withPage ? *w.model : *w.bare;
    const QString text = answer(kAnswerBytes);
    // Static because the function is called anew for each repetition. The first call pushes 1 KB
    // and the 60th 60 KB, after which it starts over, so the 60 repetitions of each argument cover
    // the sizes once.
    static int round = 0;
    const int size = 1024 * (1 + round++ % 60);
    AskExchange exchange;
    exchange.id = QStringLiteral("streaming");
    exchange.question = QStringLiteral("What does born again mean?");
    exchange.answerMarkdown = text.left(size);
    double pageMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Building the entry is part of the timing. The last two arguments ask for no scrolling
        // and say that the answer is sent from its first character.
        model.viewer().updateExchange(model.exchangeDict(exchange), false, 0);
        state.SetIterationTime(since(start) / 1000.0);
        if (withPage) {
            const auto sent = std::chrono::steady_clock::now();
            // Reading offsetHeight forces the page to lay out what it holds, so the reply comes
            // after the layout. The figure includes the trip to the page and back.
            evaluate(w.viewer->page(), QStringLiteral("document.body.offsetHeight"));
            pageMs = since(sent);
        }
    }
    state.counters["kb"] = size / 1024;
    state.counters["page_ms"] = pageMs;
}

void BM_Open200Exchanges(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("viewer not ready");
        return;
    }
    // Without emptying the page first, the 200 sections of the previous repetition would satisfy
    // the query below before anything was loaded.
    w.model->newConversation();
    waitFor([&] {
        return evaluate(w.viewer->page(), QStringLiteral("document.querySelectorAll('section.exchange').length"))
                   .toInt()
            == 0;
    });
    // At the end: all sections there and the last one's answer shown; all shown: no older answer still waits.
    const QString atEnd = QStringLiteral("document.querySelectorAll('section.exchange').length === %1 && "
                                         "document.querySelector('section.exchange:last-child > .answer')"
                                         ".childElementCount > 0")
                              .arg(kExchanges);
    const QString allShown = atEnd
        + QStringLiteral(" && Array.from(document.querySelectorAll('section.exchange'))"
                         ".every((s) => !s.verdanthPending)");
    double endMs = 0;
    double shownMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.model->load(w.session);
        // Taken right after load() returns, so the waiting below does not count towards the
        // iteration time.
        state.SetIterationTime(since(start) / 1000.0);
        // Each check is a round trip to the page. Both later figures run from the same start, so
        // shown_ms includes end_ms.
        waitFor([&] { return evaluate(w.viewer->page(), atEnd).toBool(); });
        endMs = since(start);
        waitFor([&] { return evaluate(w.viewer->page(), allShown).toBool(); });
        shownMs = since(start);
    }
    state.counters["end_ms"] = endMs;
    state.counters["shown_ms"] = shownMs;
}

void BM_ComposerKeystroke(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("library not ready");
        return;
    }
    // Built by the first repetition and kept in the shared world, so creating and filling the
    // panel is never timed.
    if (!w.panel) {
        w.panel = std::make_unique<AskPanelView>(w.composing.get(), w.window.get(), w.library->settings.get());
        w.panel->resize(460, 720);
        w.panel->show();
        QString question;
        const QStringList mentions { QStringLiteral("@Rom 5:1-11"), QStringLiteral("@Jn 3:16"),
            QStringLiteral("@1 Kings 3"), QStringLiteral("@Ps 23") };
        // The four mentions take turns until the text is long enough; it is then cut to exactly
        // 5,000 characters.
        for (int i = 0; question.size() < 5000; ++i)
            question += QStringLiteral("How does this passage speak of grace and faith, compared with ")
                + mentions[i % mentions.size()] + QStringLiteral("? ");
        w.composing->setQuery(question.left(5000));
        w.panel->editor()->setFocus();
        // Keys are typed at the end of the text, where Backspace removes the letter the repetition
        // before it added.
        w.panel->editor()->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
    }
    QPlainTextEdit* editor = w.panel->editor();
    static int round = 0;
    // Repetitions alternate between typing a letter and deleting it, so the text goes from 5,000
    // to 5,001 characters and back instead of growing over the run.
    const Qt::Key key = round++ % 2 ? Qt::Key_Backspace : Qt::Key_A;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Sends the press and the release directly to the editor, and returns when both are
        // handled.
        QTest::keyClick(editor, key);
        // The updates the keystroke asked for are painted from the event loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        state.SetIterationTime(since(start) / 1000.0);
    }
    // Read from the model rather than the editor, so it shows that the keystroke reached the
    // model.
    state.counters["chars"] = double(w.composing->query().size());
}

// One iteration per repetition makes each repetition a sample of its own. With more, the library
// would average them before the percentiles are taken and hide the slow ones. Only the aggregates
// are printed.
void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    b->ComputeStatistics("p50", p50)->ComputeStatistics("p95", p95)->ReportAggregatesOnly(true);
}

// Runs 60 repetitions for each of the two arguments, one for each size from 1 to 60 KB.
BENCHMARK(BM_StreamingPush)->Arg(0)->Arg(1)->ArgName("with_page")->Apply(configure)->Repetitions(60);
BENCHMARK(BM_Open200Exchanges)->Apply(configure)->Repetitions(20);
// An even number of repetitions, so each typed letter is deleted again.
BENCHMARK(BM_ComposerKeystroke)->Apply(configure)->Repetitions(60);

} // namespace

int main(int argc, char** argv)
{
    return runWebBenchmarks(argc, argv, true);
}
